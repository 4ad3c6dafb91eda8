/*
 * Checks the text of a form schema document and reports each fault with its JSON path. A SAX pass
 * through DuplicateMemberFinder records repeated object members and stops at the first syntax
 * error. Only if that pass succeeds is the text parsed into a DOM and given to
 * detail::readFormSchema, which adds its own faults. The declared country and typeCode are then
 * compared with what the caller expects and with the certificate catalogue. checkSchemaFile works
 * out those expectations from the file's path and turns each fault into a "file: path: message"
 * line.
 */
#include "quorvel/certificates/schema-check.h"

#include "quorvel/certificates/certificate-types.h"
#include "schema-reader.h"

#include <nlohmann/json.hpp>

#include <set>

namespace quorvel::certificates {

namespace {

using nlohmann::json;

// Wraps the text in double quotes as it stands; inner quotes are not escaped.
std::string inQuotes(std::string_view text) {
    return "\"" + std::string(text) + "\"";
}

// Finds object members written twice (the JSON parser would silently keep the last one) and reports
// syntax errors with their line and column.
class DuplicateMemberFinder : public nlohmann::json_sax<json> {
  public:
    // Keeps a reference to the caller's fault list, so that list must outlive the finder.
    explicit DuplicateMemberFinder(std::vector<SchemaFault>& faults) : m_faults(faults) {}

    // Every scalar callback goes through value(), so the position counter of an enclosing list
    // moves past the element.
    bool null() override { return value(); }
    bool boolean(bool) override { return value(); }
    bool number_integer(number_integer_t) override { return value(); }
    bool number_unsigned(number_unsigned_t) override { return value(); }
    bool number_float(number_float_t, const string_t&) override { return value(); }
    bool string(string_t&) override { return value(); }
    bool binary(binary_t&) override { return value(); }
    // The new frame's path is taken from the parent's lastKey or index before the push, so the
    // frame knows where it sits.
    bool start_object(std::size_t) override { return push(true); }
    bool start_array(std::size_t) override { return push(false); }
    bool end_object() override { return pop(); }
    bool end_array() override { return pop(); }
    // Runs only inside an object, so the stack is never empty here. Every repeat after the first
    // is reported, with the path of the enclosing object.
    bool key(string_t& name) override {
        Frame& f = m_stack.back();
        if (!f.keys.insert(name).second)
            m_faults.push_back({f.path, "duplicate JSON member " + inQuotes(name)});
        f.lastKey = name;
        return true;
    }
    // Returning false stops the SAX parse, so sax_parse returns false and checkSchemaText reports
    // nothing else.
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) override {
        std::string what = ex.what();
        // Drop the library's "[json.exception.parse_error.101] " prefix; keep "parse error at line L, column
        // C: ...".
        if (auto close = what.find("] "); what.rfind("[json.exception", 0) == 0 && close != std::string::npos)
            what = what.substr(close + 2);
        m_faults.push_back({"", "not valid JSON: " + what});
        return false;
    }

  private:
    // One open object or list. For a list, index counts the elements already finished, which is
    // also the position of the element being read.
    struct Frame {
        bool object = false;
        std::set<std::string> keys;
        std::string lastKey;
        std::size_t index = 0;
        std::string path;
    };

    // Gives the path of the value about to start. For example, inside the list "steps" after two
    // elements it gives "steps[2]", and inside that element after the key "fields" it gives
    // "steps[2].fields". At the root it gives "".
    std::string childPath() const {
        if (m_stack.empty()) return {};
        const Frame& f = m_stack.back();
        if (f.object) return f.path.empty() ? f.lastKey : f.path + "." + f.lastKey;
        return f.path + "[" + std::to_string(f.index) + "]";
    }
    bool value() {
        if (!m_stack.empty() && !m_stack.back().object) ++m_stack.back().index;
        return true;
    }
    bool push(bool object) {
        Frame f;
        f.object = object;
        f.path = childPath();
        m_stack.push_back(std::move(f));
        return true;
    }
    // Once closed, a container counts as one finished element of its parent, so the parent list's
    // index moves on here.
    bool pop() {
        m_stack.pop_back();
        return value();
    }

    std::vector<SchemaFault>& m_faults;
    std::vector<Frame> m_stack;
};

} // namespace

// Repeated members do not stop the SAX pass. A syntax error returns the faults found up to that
// point, ending with the parse error.
std::vector<SchemaFault> checkSchemaText(std::string_view text, std::string_view expectedCountry,
                                         std::string_view expectedCode) {
    std::vector<SchemaFault> faults;
    DuplicateMemberFinder finder(faults);
    if (!json::sax_parse(text.begin(), text.end(), &finder)) return faults;
    // Passing allow_exceptions as false makes a failed parse yield a discarded value instead of
    // throwing.
    json doc = json::parse(text.begin(), text.end(), nullptr, false);
    if (doc.is_discarded()) { // cannot happen after a successful SAX pass; kept for safety
        faults.push_back({"", "not valid JSON"});
        return faults;
    }
    FormSchema schema = detail::readFormSchema(doc, faults);
    // An empty expectation or an empty declared value skips this comparison, and the same holds
    // for typeCode below.
    if (!expectedCountry.empty() && !schema.country.empty() && schema.country != expectedCountry)
        faults.push_back({"country", "is " + inQuotes(schema.country) + " but the file is in the folder of " +
                                         inQuotes(expectedCountry)});
    if (!expectedCode.empty() && !schema.typeCode.empty() && schema.typeCode != expectedCode)
        faults.push_back({"typeCode", "is " + inQuotes(schema.typeCode) + " but the file is named after " +
                                          inQuotes(expectedCode)});
    // A country for which the catalogue lists no types is not checked, so only codes of known
    // countries can be flagged as missing.
    if (!schema.country.empty() && !schema.typeCode.empty() && !getCertificateTypes(schema.country).empty() &&
        !findCertificateType(schema.country, schema.typeCode))
        faults.push_back({"typeCode", "the catalogue has no type " + schema.country + "/" + schema.typeCode});
    return faults;
}

// The path part is left out when empty, as for JSON syntax faults. For example: "x.json: country:
// is ...".
std::string formatSchemaFault(std::string_view file, const SchemaFault& fault) {
    std::string line(file);
    line += ": ";
    if (!fault.path.empty()) line += fault.path + ": ";
    return line + fault.message;
}

// For "schemas/gb/GS-01.json" the folder "gb" becomes "GB", and the file name "GS-01" is kept as
// written. Both become expectations only if the folder has two letters and getCountries lists that
// code. A path with no '/' or no ".json" ending gets no expectations.
std::vector<std::string> checkSchemaFile(std::string_view displayPath, std::string_view text) {
    // ".../<country>/<CODE>.json" fixes what the document must say about itself.
    std::string expectedCountry, expectedCode;
    std::string_view p = displayPath;
    auto slash = p.find_last_of('/');
    if (slash != std::string_view::npos && p.size() > 5 && p.substr(p.size() - 5) == ".json") {
        std::string_view file = p.substr(slash + 1, p.size() - slash - 6);
        std::string_view dir = p.substr(0, slash);
        auto dirSlash = dir.find_last_of('/');
        std::string_view folder = dirSlash == std::string_view::npos ? dir : dir.substr(dirSlash + 1);
        std::string upper;
        for (char c : folder)
            upper += char(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
        for (const Country& c : getCountries())
            if (folder.size() == 2 && c.code == upper) {
                expectedCountry = upper;
                expectedCode = std::string(file);
            }
    }
    std::vector<std::string> messages;
    for (const SchemaFault& f : checkSchemaText(text, expectedCountry, expectedCode))
        messages.push_back(formatSchemaFault(displayPath, f));
    return messages;
}

} // namespace quorvel::certificates
