#pragma once
// The one way markup is made: text is escaped unless it is already `Html`, attribute values are escaped,
// and tag and attribute names are checked against a strict pattern. Nothing from a user reaches a page
// without passing through here.

#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quorvel::core {

// Escapes & < > " ' for use in text and double-quoted attribute values.
std::string escapeHtml(std::string_view text);

// A fragment of markup that is safe to place in a page as it is.
class Html {
  public:
    Html() = default;
    // Escaped text.
    Html(std::string_view text) : m_markup(escapeHtml(text)) {}
    Html(const char* text) : Html(std::string_view(text)) {}
    Html(const std::string& text) : Html(std::string_view(text)) {}

    // Markup taken as it is. Only for constants of this code base (icons, the document skeleton).
    static Html trusted(std::string markup) {
        Html h;
        h.m_markup = std::move(markup);
        return h;
    }

    const std::string& str() const { return m_markup; }
    bool empty() const { return m_markup.empty(); }

    Html& operator+=(const Html& other) {
        m_markup += other.m_markup;
        return *this;
    }
    friend Html operator+(Html a, const Html& b) { return a += b; }

  private:
    std::string m_markup;
};

// One attribute. A boolean attribute (`disabled`) has no value; `present` false leaves it out.
struct Attr {
    std::string name;
    std::string value;
    bool hasValue = true;
    bool present = true;
};

inline Attr attr(std::string name, std::string value) { return {std::move(name), std::move(value), true, true}; }
inline Attr flag(std::string name, bool on = true) { return {std::move(name), {}, false, on}; }

using Attrs = std::vector<Attr>;

// <tag attrs...>children...</tag>; void elements (br, img, input, meta, link, hr) take no children.
Html el(std::string_view tag, const Attrs& attrs, std::initializer_list<Html> children = {});
Html el(std::string_view tag, const Attrs& attrs, const std::vector<Html>& children);
Html el(std::string_view tag, std::initializer_list<Html> children = {});

// Joins fragments.
Html join(const std::vector<Html>& parts);

} // namespace quorvel::core
