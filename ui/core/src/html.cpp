/*
 * Builds HTML markup as strings. Text is escaped on the way in, and tag and attribute names are
 * checked against a narrow character set. Every el overload goes through one template that writes
 * the opening tag, stops there for void tags, and otherwise appends the children and a closing
 * tag.
 */
#include "quorvel/core/html.h"

#include <algorithm>
#include <array>
#include <stdexcept>

namespace quorvel::core {

std::string escapeHtml(std::string_view text) {
    std::string out;
    // Adds an eighth as room for entity growth; longer output still grows the string.
    out.reserve(text.size() + text.size() / 8);
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&#39;"; break;
        default: out += c;
        }
    }
    return out;
}

namespace {

// Names come from this code base, never from users; a bad one is a programming error.
void checkName(std::string_view name) {
    // Only lowercase letters, digits, '-', ':' and '_' pass, so "Div" or "data.x" throws.
    bool ok = !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == ':' || c == '_';
    });
    if (!ok) throw std::logic_error("invalid markup name: " + std::string(name));
}

bool isVoid(std::string_view tag) {
    static constexpr std::array<std::string_view, 8> kVoid{"br", "img", "input", "meta", "link", "hr", "source", "col"};
    return std::find(kVoid.begin(), kVoid.end(), tag) != kVoid.end();
}

template <class Children> Html build(std::string_view tag, const Attrs& attrs, const Children& children) {
    checkName(tag);
    std::string m = "<";
    m += tag;
    for (const auto& a : attrs) {
        // Attributes marked absent are dropped, and one without a value is written as a bare name,
        // as in `<input required>`.
        if (!a.present) continue;
        checkName(a.name);
        m += ' ';
        m += a.name;
        if (a.hasValue) {
            m += "=\"";
            m += escapeHtml(a.value);
            m += '"';
        }
    }
    m += '>';
    // Void elements end at '>' with no closing tag, and any children passed in are dropped.
    if (isVoid(tag)) return Html::trusted(std::move(m));
    // Children go in unescaped because each one is already Html.
    for (const auto& c : children) m += c.str();
    m += "</";
    m += tag;
    m += '>';
    return Html::trusted(std::move(m));
}

} // namespace

Html el(std::string_view tag, const Attrs& attrs, std::initializer_list<Html> children) {
    return build(tag, attrs, children);
}
Html el(std::string_view tag, const Attrs& attrs, const std::vector<Html>& children) {
    return build(tag, attrs, children);
}
Html el(std::string_view tag, std::initializer_list<Html> children) { return build(tag, {}, children); }

Html join(const std::vector<Html>& parts) {
    Html out;
    for (const auto& p : parts) out += p;
    return out;
}

} // namespace quorvel::core
