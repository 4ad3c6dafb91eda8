/*
 * Reads a form-schema JSON document into a FormSchema while checking it, and records each problem
 * as a fault with a path such as steps[0].content[2].fields[1].key. parseFormSchema parses the
 * text, refuses duplicate members, runs a Reader and reports only the first fault. The Reader
 * reads the top-level values and the steps first, building an item key map for each repeating
 * group. registerKeys then builds the form-wide key maps that the review, PDF, checklist and
 * warnings readers consult. References that cannot be checked yet are queued as PendingRef and
 * checked at the very end, once every key is known.
 */
#include "quorvel/certificates/form-schema.h"

#include "schema-reader.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <initializer_list>
#include <map>
#include <regex>
#include <set>

namespace quorvel::certificates {

namespace {

using nlohmann::json;

// Two-way table behind fieldTypeName and fieldTypeFromName; a new FieldType needs an entry here
// and a larger array size.
constexpr std::array<std::pair<FieldType, std::string_view>, 10> kFieldTypeNames{{
    {FieldType::Text, "text"},
    {FieldType::Textarea, "textarea"},
    {FieldType::Number, "number"},
    {FieldType::Date, "date"},
    {FieldType::Select, "select"},
    {FieldType::RadioGroup, "radio-group"},
    {FieldType::Checkbox, "checkbox"},
    {FieldType::Signature, "signature"},
    {FieldType::Info, "info"},
    {FieldType::Heading, "heading"},
}};

// Operators accepted in conditions: truthy and falsy take no value, in and notIn take a list of
// texts, and lte and gte take a number.
constexpr std::array<std::string_view, 8> kConditionOps{"eq",     "neq",   "in",  "notIn",
                                                        "truthy", "falsy", "lte", "gte"};
constexpr std::array<std::string_view, 4> kWarningOps{"gt", "lt", "gte", "lte"};
// Review and PDF layouts accept different format names; format() picks the list by the layout the
// field belongs to.
constexpr std::array<std::string_view, 4> kReviewFormats{"date", "enum", "boolean", "signature"};
constexpr std::array<std::string_view, 6> kPdfFormats{"date", "enum", "boolean", "dB", "%", "ppm"};
// The countries a schema may declare, checked in read.
constexpr std::array<std::string_view, 4> kCountries{"GB", "IE", "AU", "US"};
// Placeholders that stand for the item position and so need no field of the group.
constexpr std::array<std::string_view, 3> kIndexPlaceholders{"index", "_index", "n"};

template <class Range> bool among(const Range& range, std::string_view value) {
    return std::find(range.begin(), range.end(), value) != range.end();
}

std::string inQuotes(std::string_view text) {
    return "\"" + std::string(text) + "\"";
}

// Names a value's kind for fault messages; every number kind, whether integer, unsigned or
// floating, falls to the default.
std::string kindOf(const json& j) {
    switch (j.type()) {
    case json::value_t::null:
        return "null";
    case json::value_t::boolean:
        return "a boolean";
    case json::value_t::string:
        return "text";
    case json::value_t::array:
        return "a list";
    case json::value_t::object:
        return "an object";
    default:
        return "a number";
    }
}

// Checks the shape first, then the calendar: "2024-02-29" passes, while "2023-02-29" and
// "2024-13-01" fail ok(). std::stoi only ever sees digits here.
bool isIsoDate(std::string_view text) {
    if (text.size() != 10 || text[4] != '-' || text[7] != '-') return false;
    for (std::size_t i : {0, 1, 2, 3, 5, 6, 8, 9})
        if (text[i] < '0' || text[i] > '9') return false;
    auto num = [&](std::size_t at, std::size_t n) { return std::stoi(std::string(text.substr(at, n))); };
    std::chrono::year_month_day date{std::chrono::year{num(0, 4)}, std::chrono::month(unsigned(num(5, 2))),
                                     std::chrono::day(unsigned(num(8, 2)))};
    return date.ok();
}

// Used for keys that would read as list positions and for the item number of a path; empty text
// gives false.
bool isDigits(std::string_view text) {
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The placeholders ({name}) of a title template, in order.
std::vector<std::string> placeholdersOf(const std::string& tmpl) {
    // \w+ allows only letters, digits and underscores, so {a-b} is not treated as a placeholder
    // and is never checked.
    static const std::regex placeholder(R"(\{(\w+)\})");
    std::vector<std::string> names;
    for (auto it = std::sregex_iterator(tmpl.begin(), tmpl.end(), placeholder); it != std::sregex_iterator();
         ++it)
        names.push_back((*it)[1].str());
    return names;
}

// Builds fault paths: a key is joined with a full stop (an empty path and "steps" give "steps"),
// and an index goes in brackets ("steps" and 0 give "steps[0]").
std::string at(const std::string& path, std::string_view key) {
    return path.empty() ? std::string(key) : path + "." + std::string(key);
}
std::string at(const std::string& path, std::size_t index) {
    return path + "[" + std::to_string(index) + "]";
}

// What is known about a key that holds a value, for reference checks.
struct KeyInfo {
    // Meaningful only when isGroup is false; groups are stored with Text.
    FieldType type = FieldType::Text;
    // Set for repeating groups in m_top; checkRef lets a path continue only past such a key.
    bool isGroup = false;
    // Points into the steps of the schema that read is building.
    const RepeatingGroup* group = nullptr; // set once the groups are final
    std::string path;                      // where it was declared
};

using KeyMap = std::map<std::string, KeyInfo, std::less<>>;

// A reference to check once all keys are known: a path (condition, checklist, warning) or a plain key.
struct PendingRef {
    std::string jsonPath; // where the reference is written
    std::string ref;      // the path or key referred to
    std::string groupKey; // scope: empty for the top level, else the group whose item keys apply
};

// One Reader reads one document. Its key maps and queued references accumulate, so readFormSchema
// makes a fresh Reader for each call. A fault does not stop reading, so every problem in the
// document is collected.
class Reader {
  public:
    explicit Reader(std::vector<SchemaFault>& faults) : m_faults(faults) {}

    FormSchema read(const json& doc);

  private:
    // Faults are appended in the order they are found; parseFormSchema reports the first one.
    void fault(std::string path, std::string message) {
        m_faults.push_back({std::move(path), std::move(message)});
    }

    bool expectObject(const json& j, const std::string& path) {
        if (j.is_object()) return true;
        fault(path, "must be an object, found " + kindOf(j));
        return false;
    }

    // Each key outside the allowed list is reported at its own path, for example steps[0].colour.
    void allowKeys(const json& obj, const std::string& path,
                   std::initializer_list<std::string_view> allowed) {
        for (auto it = obj.begin(); it != obj.end(); ++it)
            if (!among(allowed, it.key())) fault(at(path, it.key()), "unknown key " + inQuotes(it.key()));
    }

    // A missing required key is reported at the path of the containing object; other faults are
    // reported at the key's own path.
    const json* member(const json& obj, const std::string& path, std::string_view key, bool required) {
        auto it = obj.find(key);
        if (it == obj.end()) {
            if (required) fault(path, "missing required key " + inQuotes(key));
            return nullptr;
        }
        return &*it;
    }

    // A value of the wrong kind is reported and then treated as absent.
    std::optional<std::string> optText(const json& obj, const std::string& path, std::string_view key,
                                       bool required = false) {
        const json* v = member(obj, path, key, required);
        if (!v) return std::nullopt;
        if (!v->is_string()) {
            fault(at(path, key), "must be text, found " + kindOf(*v));
            return std::nullopt;
        }
        return v->get<std::string>();
    }

    // Returns empty text on any fault, and callers skip follow-up checks on empty text so that one
    // key does not produce a second fault.
    std::string text(const json& obj, const std::string& path, std::string_view key) {
        return optText(obj, path, key, true).value_or("");
    }

    // A key of the form data or of a layout: non-empty, no full stop (paths split on it), not a number.
    std::string keyText(const json& obj, const std::string& path, std::string_view name = "key") {
        auto value = optText(obj, path, name, true);
        if (!value) return {};
        if (value->empty())
            fault(at(path, name), "must not be empty");
        else if (value->find('.') != std::string::npos)
            fault(at(path, name), "must not contain \".\"");
        else if (isDigits(*value))
            fault(at(path, name), "must not be a number");
        return *value;
    }

    // Integers are accepted and read as doubles.
    std::optional<double> optNumber(const json& obj, const std::string& path, std::string_view key,
                                    bool required = false) {
        const json* v = member(obj, path, key, required);
        if (!v) return std::nullopt;
        if (!v->is_number()) {
            fault(at(path, key), "must be a number, found " + kindOf(*v));
            return std::nullopt;
        }
        return v->get<double>();
    }

    // Only JSON integers pass, so 2.0 is refused. The bounds are inclusive and are checked on a
    // long long before the value is narrowed to int.
    std::optional<int> optInt(const json& obj, const std::string& path, std::string_view key, int min,
                              int max, bool required = false) {
        const json* v = member(obj, path, key, required);
        if (!v) return std::nullopt;
        if (!v->is_number_integer()) {
            fault(at(path, key), "must be a whole number, found " + kindOf(*v));
            return std::nullopt;
        }
        auto n = v->get<long long>();
        if (n < min || n > max) {
            fault(at(path, key), "must be between " + std::to_string(min) + " and " + std::to_string(max) +
                                     ", found " + std::to_string(n));
            return std::nullopt;
        }
        return int(n);
    }

    // Never required; callers supply the default, such as true for collapsible.
    std::optional<bool> optBool(const json& obj, const std::string& path, std::string_view key) {
        const json* v = member(obj, path, key, false);
        if (!v) return std::nullopt;
        if (!v->is_boolean()) {
            fault(at(path, key), "must be true or false, found " + kindOf(*v));
            return std::nullopt;
        }
        return v->get<bool>();
    }

    const json* list(const json& obj, const std::string& path, std::string_view key, bool required) {
        const json* v = member(obj, path, key, required);
        if (!v) return nullptr;
        if (!v->is_array()) {
            fault(at(path, key), "must be a list, found " + kindOf(*v));
            return nullptr;
        }
        return v;
    }

    // Every number becomes a double here; lists, objects and null are refused.
    std::optional<SchemaScalar> scalar(const json& v, const std::string& path) {
        if (v.is_string()) return SchemaScalar{v.get<std::string>()};
        if (v.is_boolean()) return SchemaScalar{v.get<bool>()};
        if (v.is_number()) return SchemaScalar{v.get<double>()};
        fault(path, "must be text, a number or a boolean, found " + kindOf(v));
        return std::nullopt;
    }

    std::optional<FieldCondition> condition(const json& obj, const std::string& path, bool withField,
                                            const std::string& groupKey);
    FormField field(const json& j, const std::string& path, bool inGroup);
    FormSection section(const json& j, const std::string& path, bool inGroup);
    RepeatingGroup group(const json& j, const std::string& path);
    void checkItemPreset(const json& j, const std::string& path, const RepeatingGroup& g, bool requireAll,
                         ItemValues& out);
    void registerKeys(const FormSchema& schema);
    void checkTemplate(const std::string& tmpl, const std::string& path, const RepeatingGroup* g);
    void checkRef(const PendingRef& ref);
    // The key is queued, not checked, because it may be declared later in the document.
    void refKey(const std::string& jsonPath, const std::string& key, const std::string& groupKey = {}) {
        m_refs.push_back({jsonPath, key, groupKey});
    }
    // Reads the text and queues it as a reference; the returned value has not been checked yet.
    std::optional<std::string> keyRef(const json& obj, const std::string& path, std::string_view name,
                                      bool required, const std::string& groupKey = {}) {
        auto value = optText(obj, path, name, required);
        if (value) refKey(at(path, name), *value, groupKey);
        return value;
    }
    std::string format(const json& obj, const std::string& path, bool review);
    ReviewLayout review(const json& j, const std::string& path);
    ReviewSection reviewSection(const json& j, const std::string& path, const std::string& groupKey,
                                bool allowKind);
    PdfLayout pdf(const json& j, const std::string& path);
    std::vector<PdfColumn> pdfColumns(const json& obj, const std::string& path, const std::string& groupKey,
                                      bool withFormat);
    std::optional<ComplianceChecklist> checklist(const json& j, const std::string& path);
    std::vector<WarningRule> warnings(const json& j, const std::string& path);

    std::vector<SchemaFault>& m_faults;
    KeyMap m_top;                                               // top-level keys that hold values, and groups
    std::map<std::string, KeyMap, std::less<>> m_items;         // item keys per group
    std::map<std::string, std::string, std::less<>> m_infoKeys; // top-level info/heading keys
    std::vector<PendingRef> m_refs;
    std::string m_currentGroup; // while reading a group's sections: its key (conditions are item-relative)
};

// withField is false for checklist expectations, whose value comes from the checklist item's
// field. An unknown operator is reported once, and the condition is still returned without the
// value checks that need a known operator. A value given to truthy or falsy is reported and left
// out; for in and notIn, non-text members are reported and dropped.
std::optional<FieldCondition> Reader::condition(const json& obj, const std::string& path, bool withField,
                                                const std::string& groupKey) {
    if (!expectObject(obj, path)) return std::nullopt;
    if (withField)
        allowKeys(obj, path, {"field", "op", "value"});
    else
        allowKeys(obj, path, {"op", "value"});
    FieldCondition c;
    if (withField) {
        c.field = text(obj, path, "field");
        if (!c.field.empty()) refKey(at(path, "field"), c.field, groupKey);
    } else if (obj.contains("field")) {
        // reported as unknown key above
    }
    c.op = text(obj, path, "op");
    if (!c.op.empty() && !among(kConditionOps, c.op))
        fault(at(path, "op"), "unknown operator " + inQuotes(c.op));
    auto v = obj.find("value");
    // Unknown operators count as needing a value, but a missing value is reported only for known
    // operators.
    bool needsValue = c.op != "truthy" && c.op != "falsy";
    if (v == obj.end()) {
        if (needsValue && among(kConditionOps, c.op))
            fault(path, "operator " + inQuotes(c.op) + " needs a \"value\"");
        return c;
    }
    std::string vpath = at(path, "value");
    if (!needsValue) {
        fault(vpath, "operator " + inQuotes(c.op) + " takes no value");
    } else if (c.op == "in" || c.op == "notIn") {
        if (!v->is_array()) {
            fault(vpath, "operator " + inQuotes(c.op) + " needs a list of texts, found " + kindOf(*v));
        } else {
            std::vector<std::string> items;
            for (std::size_t i = 0; i < v->size(); ++i) {
                if ((*v)[i].is_string())
                    items.push_back((*v)[i].get<std::string>());
                else
                    fault(at(vpath, i), "must be text, found " + kindOf((*v)[i]));
            }
            c.value = std::move(items);
        }
    } else if (c.op == "lte" || c.op == "gte") {
        if (v->is_number())
            c.value = v->get<double>();
        else
            fault(vpath, "operator " + inQuotes(c.op) + " needs a number, found " + kindOf(*v));
    } else if (auto s = scalar(*v, vpath)) {
        // eq, neq and unknown operators keep the scalar in its own alternative.
        std::visit([&](auto&& x) { c.value = x; }, *s);
    }
    return c;
}

// The type is read before validation, options and defaultValue, which all depend on it, and
// options are read before defaultValue, which must be one of them. A missing or unknown type
// leaves f.type as constructed.
FormField Reader::field(const json& j, const std::string& path, bool inGroup) {
    FormField f;
    if (!expectObject(j, path)) return f;
    allowKeys(j, path,
              {"key", "type", "label", "validation", "options", "suffix", "helpText", "colSpan",
               "placeholder", "defaultValue", "visibleWhen"});
    f.key = keyText(j, path);
    std::string typeName = text(j, path, "type");
    if (auto t = fieldTypeFromName(typeName))
        f.type = *t;
    else if (!typeName.empty())
        fault(at(path, "type"), "unknown field type " + inQuotes(typeName));
    f.label = text(j, path, "label");
    f.suffix = optText(j, path, "suffix");
    f.helpText = optText(j, path, "helpText");
    f.placeholder = optText(j, path, "placeholder");
    f.colSpan = optInt(j, path, "colSpan", 1, 3);
    // inGroup is passed from group through section; top-level sections pass false.
    if (inGroup && f.type == FieldType::Signature)
        fault(path, "signature fields cannot be inside a repeating group");

    if (auto v = j.find("validation"); v != j.end()) {
        std::string vpath = at(path, "validation");
        if (expectObject(*v, vpath)) {
            allowKeys(*v, vpath, {"required", "min", "max", "pattern", "minLength", "maxLength"});
            FieldValidation val;
            val.required = optBool(*v, vpath, "required");
            val.min = optNumber(*v, vpath, "min");
            val.max = optNumber(*v, vpath, "max");
            // Lengths range from 0 to 1 << 20, that is 1,048,576.
            val.minLength = optInt(*v, vpath, "minLength", 0, 1 << 20);
            val.maxLength = optInt(*v, vpath, "maxLength", 0, 1 << 20);
            if (val.min && val.max && *val.min > *val.max) fault(vpath, "min is greater than max");
            if (val.minLength && val.maxLength && *val.minLength > *val.maxLength)
                fault(vpath, "minLength is greater than maxLength");
            if ((val.min || val.max) && f.type != FieldType::Number)
                fault(vpath, "min and max apply to number fields only");
            if (auto p = v->find("pattern"); p != v->end()) {
                std::string ppath = at(vpath, "pattern");
                if (expectObject(*p, ppath)) {
                    allowKeys(*p, ppath, {"regex", "message"});
                    PatternRule rule{text(*p, ppath, "regex"), text(*p, ppath, "message")};
                    // The pattern is compiled only to check its syntax under the ECMAScript
                    // grammar; the rule is kept even when it does not compile.
                    try {
                        std::regex compiled(rule.regex, std::regex::ECMAScript);
                    } catch (const std::regex_error& e) {
                        fault(at(ppath, "regex"), "not a valid regular expression: " + std::string(e.what()));
                    }
                    val.pattern = std::move(rule);
                }
            }
            f.validation = std::move(val);
        }
    }

    // options is required for select and radio-group fields and refused on every other type.
    bool choice = f.type == FieldType::Select || f.type == FieldType::RadioGroup;
    if (const json* opts = list(j, path, "options", choice)) {
        std::string opath = at(path, "options");
        if (!choice) fault(opath, "options are used by select and radio-group fields only");
        if (opts->empty()) fault(opath, "must hold at least one option");
        std::set<std::string> seen;
        for (std::size_t i = 0; i < opts->size(); ++i) {
            const json& o = (*opts)[i];
            std::string ip = at(opath, i);
            if (!expectObject(o, ip)) continue;
            allowKeys(o, ip, {"value", "label"});
            FieldOption option{text(o, ip, "value"), text(o, ip, "label")};
            // Only text values take part in the duplicate check; a non-text value has already been
            // reported by text().
            if (o.contains("value") && o["value"].is_string()) {
                if (option.value.empty())
                    fault(at(ip, "value"), "must not be empty");
                else if (!seen.insert(option.value).second)
                    fault(at(ip, "value"), "duplicate option value " + inQuotes(option.value));
            }
            f.options.push_back(std::move(option));
        }
    }

    // defaultValue is stored before it is checked, and the else-if chain reports at most one
    // problem. A date default must be "today" or a real ISO date, a checkbox default a boolean,
    // and a choice default text that is empty or an option value. Other value-holding types take
    // any scalar.
    if (auto d = j.find("defaultValue"); d != j.end()) {
        std::string dpath = at(path, "defaultValue");
        if (!holdsValue(f.type))
            fault(dpath, std::string(fieldTypeName(f.type)) + " fields hold no value");
        else if (auto s = scalar(*d, dpath)) {
            f.defaultValue = *s;
            const std::string* str = std::get_if<std::string>(&*s);
            if (f.type == FieldType::Date && (!str || (*str != "today" && !isIsoDate(*str))))
                fault(dpath, "a date default must be \"today\" or a date YYYY-MM-DD");
            else if (f.type == FieldType::Checkbox && !std::holds_alternative<bool>(*s))
                fault(dpath, "a checkbox default must be true or false");
            else if (choice && str && !str->empty() &&
                     std::none_of(f.options.begin(), f.options.end(),
                                  [&](auto& o) { return o.value == *str; }))
                fault(dpath, "default " + inQuotes(*str) + " is not one of the options");
            else if (choice && !str)
                fault(dpath, "a choice default must be text");
        }
    }
    // m_currentGroup is empty outside a group, so a top-level condition's field is checked among
    // top-level keys, and an item field's condition among its group's item keys.
    if (auto c = j.find("visibleWhen"); c != j.end())
        f.visibleWhen = condition(*c, at(path, "visibleWhen"), true, m_currentGroup);
    return f;
}

// kind is optional here. At step level, read has already required it, while inside a group it may
// be left out; if present, it must be "section". columns defaults to 1.
FormSection Reader::section(const json& j, const std::string& path, bool inGroup) {
    FormSection s;
    if (!expectObject(j, path)) return s;
    allowKeys(j, path, {"kind", "key", "title", "columns", "visibleWhen", "fields"});
    if (auto kind = optText(j, path, "kind"); kind && *kind != "section")
        fault(at(path, "kind"), "a section's kind must be \"section\"");
    s.key = keyText(j, path);
    s.title = optText(j, path, "title");
    s.columns = optInt(j, path, "columns", 1, 3).value_or(1);
    if (auto c = j.find("visibleWhen"); c != j.end())
        s.visibleWhen = condition(*c, at(path, "visibleWhen"), true, m_currentGroup);
    if (const json* fields = list(j, path, "fields", true)) {
        std::string fpath = at(path, "fields");
        for (std::size_t i = 0; i < fields->size(); ++i)
            s.fields.push_back(field((*fields)[i], at(fpath, i), inGroup));
    }
    return s;
}

// The caller has already checked that j is an object. The group's own visibleWhen is scoped to the
// top level. Conditions inside its sections are item-relative through m_currentGroup, which is set
// only while the sections are read.
RepeatingGroup Reader::group(const json& j, const std::string& path) {
    RepeatingGroup g;
    allowKeys(j, path,
              {"kind", "key", "titleTemplate", "itemLabel", "minItems", "maxItems", "collapsible",
               "defaultItem", "initialItems", "sections", "visibleWhen"});
    g.key = keyText(j, path);
    g.titleTemplate = text(j, path, "titleTemplate");
    g.itemLabel = text(j, path, "itemLabel");
    // minItems defaults to 0 and maxItems to none; a maxItems below minItems is reported.
    g.minItems = optInt(j, path, "minItems", 0, 100000).value_or(0);
    g.maxItems = optInt(j, path, "maxItems", 1, 100000);
    if (g.maxItems && *g.maxItems < g.minItems) fault(at(path, "maxItems"), "is below minItems");
    g.collapsible = optBool(j, path, "collapsible").value_or(true);
    if (auto c = j.find("visibleWhen"); c != j.end())
        g.visibleWhen = condition(*c, at(path, "visibleWhen"), true, "");

    m_currentGroup = g.key;
    // Section keys are unique within this group only; top-level section keys are checked in read.
    std::set<std::string> sectionKeys;
    if (const json* secs = list(j, path, "sections", true)) {
        std::string spath = at(path, "sections");
        if (secs->empty()) fault(spath, "must hold at least one section");
        for (std::size_t i = 0; i < secs->size(); ++i) {
            std::string ip = at(spath, i);
            g.sections.push_back(section((*secs)[i], ip, true));
            const std::string& key = g.sections.back().key;
            if (!key.empty() && !sectionKeys.insert(key).second)
                fault(at(ip, "key"),
                      "duplicate section key " + inQuotes(key) + " in group " + inQuotes(g.key));
        }
    }
    m_currentGroup.clear();

    // Item keys must be unique within the group.
    KeyMap items;
    // Info and heading fields take part too, so their keys cannot repeat either. The first use
    // wins, and each later use is reported with the first one's path.
    for (std::size_t s = 0; s < g.sections.size(); ++s)
        for (std::size_t f = 0; f < g.sections[s].fields.size(); ++f) {
            const FormField& fld = g.sections[s].fields[f];
            std::string fpath = at(at(at(path, "sections"), s), "fields") + "[" + std::to_string(f) + "]";
            if (fld.key.empty()) continue;
            auto [it, inserted] = items.try_emplace(fld.key, KeyInfo{fld.type, false, nullptr, fpath});
            if (!inserted)
                fault(fpath,
                      "duplicate key " + inQuotes(fld.key) + " (first used at " + it->second.path + ")");
        }
    // Stored before defaultItem, initialItems and the title template are checked, since all of
    // them look it up. A later group with the same key replaces this map.
    m_items[g.key] = items;

    // defaultItem is required and must give every value-holding item key (requireAll); each
    // initialItems entry may give a subset.
    if (const json* d = member(j, path, "defaultItem", true))
        checkItemPreset(*d, at(path, "defaultItem"), g, true, g.defaultItem);
    if (const json* init = list(j, path, "initialItems", false)) {
        std::string ipath = at(path, "initialItems");
        // More initial items than maxItems is reported, but all of them are kept.
        if (g.maxItems && int(init->size()) > *g.maxItems)
            fault(ipath, "holds " + std::to_string(init->size()) + " items, more than maxItems " +
                             std::to_string(*g.maxItems));
        for (std::size_t i = 0; i < init->size(); ++i) {
            ItemValues values;
            checkItemPreset((*init)[i], at(ipath, i), g, false, values);
            g.initialItems.push_back(std::move(values));
        }
    }
    checkTemplate(g.titleTemplate, at(path, "titleTemplate"), &g);
    return g;
}

// A key that names no value-holding field of the group, or a value that is not a scalar, is
// reported and left out of out. Other faulty values are reported but still kept. out follows the
// object's key order, which nlohmann::json keeps sorted.
void Reader::checkItemPreset(const json& j, const std::string& path, const RepeatingGroup& g, bool requireAll,
                             ItemValues& out) {
    if (!expectObject(j, path)) return;
    const KeyMap& items = m_items[g.key];
    for (auto it = j.begin(); it != j.end(); ++it) {
        std::string vpath = at(path, it.key());
        auto info = items.find(it.key());
        if (info == items.end() || !holdsValue(info->second.type)) {
            fault(vpath,
                  "no field of group " + inQuotes(g.key) + " holds a value under key " + inQuotes(it.key()));
            continue;
        }
        auto s = scalar(it.value(), vpath);
        if (!s) continue;
        if (info->second.type == FieldType::Checkbox && !std::holds_alternative<bool>(*s))
            fault(vpath, "a checkbox value must be true or false");
        // Empty text passes the option check.
        if (info->second.type == FieldType::Select || info->second.type == FieldType::RadioGroup) {
            const std::string* str = std::get_if<std::string>(&*s);
            const FormField* fld = nullptr;
            for (const FormSection& sec : g.sections)
                for (const FormField& f : sec.fields)
                    if (f.key == it.key()) fld = &f;
            if (!str)
                fault(vpath, "a choice value must be text");
            else if (fld && !str->empty() &&
                     std::none_of(fld->options.begin(), fld->options.end(),
                                  [&](auto& o) { return o.value == *str; }))
                fault(vpath, inQuotes(*str) + " is not one of the options of " + inQuotes(it.key()));
        }
        out.emplace_back(it.key(), std::move(*s));
    }
    if (requireAll)
        for (const auto& [key, info] : items)
            if (holdsValue(info.type) && !j.contains(key)) fault(path, "missing item key " + inQuotes(key));
}

// A null group (a review entry whose group is unknown) is skipped, since it has already been
// reported. For example, "{make} #{n}" needs an item key make, while {n} needs none.
void Reader::checkTemplate(const std::string& tmpl, const std::string& path, const RepeatingGroup* g) {
    if (!g) return;
    const KeyMap& items = m_items[g->key];
    for (const std::string& name : placeholdersOf(tmpl))
        if (!among(kIndexPlaceholders, name) && !items.count(name))
            fault(path, "placeholder {" + name + "} names no field of group " + inQuotes(g->key));
}

// Runs after every step is read, so every group's item map exists, and before review, pdf,
// checklist and warnings, which look keys up in m_top. Field and group keys from all steps share
// one namespace: value fields and groups go into m_top, and info and heading fields into
// m_infoKeys. The first use of a key wins, and later uses are reported with its path.
void Reader::registerKeys(const FormSchema& schema) {
    for (std::size_t s = 0; s < schema.steps.size(); ++s) {
        const FormStep& step = schema.steps[s];
        std::string stepPath = "steps[" + std::to_string(s) + "]";
        for (std::size_t c = 0; c < step.content.size(); ++c) {
            std::string cpath = stepPath + ".content[" + std::to_string(c) + "]";
            if (const auto* sec = std::get_if<FormSection>(&step.content[c])) {
                for (std::size_t f = 0; f < sec->fields.size(); ++f) {
                    const FormField& fld = sec->fields[f];
                    if (fld.key.empty()) continue;
                    std::string fpath = cpath + ".fields[" + std::to_string(f) + "]";
                    auto first = m_top.find(fld.key);
                    auto firstInfo = m_infoKeys.find(fld.key);
                    if (first != m_top.end() || firstInfo != m_infoKeys.end()) {
                        const std::string& where =
                            first != m_top.end() ? first->second.path : firstInfo->second;
                        fault(fpath, "duplicate key " + inQuotes(fld.key) + " (first used at " + where + ")");
                        continue;
                    }
                    if (holdsValue(fld.type))
                        m_top.emplace(fld.key, KeyInfo{fld.type, false, nullptr, fpath});
                    else
                        m_infoKeys.emplace(fld.key, fpath);
                }
            } else {
                const auto& g = std::get<RepeatingGroup>(step.content[c]);
                if (g.key.empty()) continue;
                auto first = m_top.find(g.key);
                if (first != m_top.end() || m_infoKeys.count(g.key)) {
                    std::string where = first != m_top.end() ? first->second.path : m_infoKeys[g.key];
                    fault(cpath, "duplicate key " + inQuotes(g.key) + " (first used at " + where + ")");
                    continue;
                }
                // Groups are stored with isGroup set and a pointer into the schema; their type is
                // a placeholder.
                m_top.emplace(g.key, KeyInfo{FieldType::Text, true, &g, cpath});
            }
        }
    }
    // A date inside a group must not share its key with a top-level field.
    for (const auto& [groupKey, items] : m_items)
        for (const auto& [key, info] : items)
            if (info.type == FieldType::Date && m_top.count(key))
                fault(info.path, "date field " + inQuotes(key) + " of group " + inQuotes(groupKey) +
                                     " has the key of a top-level field");
}

// Accepts three shapes: "key", "group.N" and "group.N.itemKey". Tracing "appliances.2.make" at the
// top level: appliances is a group in m_top, 2 is digits, make is in m_items["appliances"] and
// nothing follows, so there is no fault; "appliances.x" fails at the item number. With a group
// scope the first segment is an item key, which is never a group, so any further segment is
// reported as going inside a single value.
void Reader::checkRef(const PendingRef& ref) {
    std::string_view rest = ref.ref;
    auto next = [&]() {
        auto dot = rest.find('.');
        std::string_view seg = rest.substr(0, dot);
        rest = dot == std::string_view::npos ? std::string_view{} : rest.substr(dot + 1);
        return seg;
    };
    auto segment = next();
    // Decided on the whole reference, so "a." counts as going further even though the rest is
    // empty.
    bool more = ref.ref.find('.') != std::string::npos;
    const KeyMap* scope = &m_top;
    std::string scopeName = "the form";
    if (!ref.groupKey.empty()) {
        auto it = m_items.find(ref.groupKey);
        if (it == m_items.end()) return; // the group itself is reported elsewhere
        scope = &it->second;
        scopeName = "group " + inQuotes(ref.groupKey);
    }
    auto info = scope->find(segment);
    if (info == scope->end()) {
        // Info and heading keys get their own message, but only at the top level.
        if (ref.groupKey.empty() && m_infoKeys.count(segment))
            fault(ref.jsonPath, inQuotes(segment) + " is an info or heading field, which holds no value");
        else
            fault(ref.jsonPath, "no field of " + scopeName + " has the key " + inQuotes(segment));
        return;
    }
    if (!more) return;
    if (!info->second.isGroup) {
        fault(ref.jsonPath,
              inQuotes(ref.ref) + " goes inside " + inQuotes(segment) + ", which holds a single value");
        return;
    }
    auto index = next();
    if (!isDigits(index)) {
        fault(ref.jsonPath,
              inQuotes(ref.ref) + ": after the group " + inQuotes(segment) + " comes an item number");
        return;
    }
    // A group and an item number alone, such as "appliances.2", is a complete reference.
    if (rest.empty()) return;
    auto itemKey = next();
    const KeyMap& items = m_items[std::string(segment)];
    if (!items.count(itemKey)) {
        fault(ref.jsonPath, "no field of group " + inQuotes(segment) + " has the key " + inQuotes(itemKey));
        return;
    }
    if (!rest.empty())
        fault(ref.jsonPath,
              inQuotes(ref.ref) + " goes inside " + inQuotes(itemKey) + ", which holds a single value");
}

// An absent format gives empty text; an unknown format is reported and still kept.
std::string Reader::format(const json& obj, const std::string& path, bool isReview) {
    auto f = optText(obj, path, "format");
    if (!f) return {};
    bool known = isReview ? among(kReviewFormats, *f) : among(kPdfFormats, *f);
    if (!known) fault(at(path, "format"), "unknown format " + inQuotes(*f));
    return *f;
}

// groupKey scopes the field keys: it is empty for a top-level section, and the group key (or "?")
// for a section under a repeating entry. Only top-level sections may carry kind, and its value is
// not read.
ReviewSection Reader::reviewSection(const json& j, const std::string& path, const std::string& groupKey,
                                    bool allowKind) {
    ReviewSection s;
    if (!expectObject(j, path)) return s;
    if (allowKind)
        allowKeys(j, path, {"kind", "title", "columns", "fields"});
    else
        allowKeys(j, path, {"title", "columns", "fields"});
    s.title = text(j, path, "title");
    s.columns = optInt(j, path, "columns", 1, 3);
    if (const json* fields = list(j, path, "fields", true)) {
        std::string fpath = at(path, "fields");
        for (std::size_t i = 0; i < fields->size(); ++i) {
            const json& f = (*fields)[i];
            std::string ip = at(fpath, i);
            if (!expectObject(f, ip)) continue;
            allowKeys(f, ip, {"key", "label", "format"});
            ReviewField rf;
            rf.key = keyRef(f, ip, "key", true, groupKey).value_or("");
            rf.label = text(f, ip, "label");
            rf.format = format(f, ip, true);
            s.fields.push_back(std::move(rf));
        }
    }
    return s;
}

// An entry with both key and titleTemplate is a repeating entry; anything else is a plain section.
// The group is looked up in m_top directly, so this relies on registerKeys having run.
ReviewLayout Reader::review(const json& j, const std::string& path) {
    ReviewLayout layout;
    if (!expectObject(j, path)) return layout;
    allowKeys(j, path, {"sections"});
    const json* secs = list(j, path, "sections", true);
    if (!secs) return layout;
    std::string spath = at(path, "sections");
    for (std::size_t i = 0; i < secs->size(); ++i) {
        const json& e = (*secs)[i];
        std::string ip = at(spath, i);
        if (!expectObject(e, ip)) continue;
        if (e.contains("key") && e.contains("titleTemplate")) {
            allowKeys(e, ip, {"kind", "key", "titleTemplate", "sections"});
            ReviewRepeating r;
            r.key = text(e, ip, "key");
            r.titleTemplate = text(e, ip, "titleTemplate");
            const RepeatingGroup* g = nullptr;
            auto info = m_top.find(r.key);
            if (info == m_top.end() || !info->second.isGroup)
                fault(at(ip, "key"), "no repeating group has the key " + inQuotes(r.key));
            else
                g = info->second.group;
            checkTemplate(r.titleTemplate, at(ip, "titleTemplate"), g);
            if (const json* subs = list(e, ip, "sections", true)) {
                std::string sub = at(ip, "sections");
                // An empty key is passed as "?", because an empty groupKey would check the item
                // keys as top-level keys. "?" has no item map, so checkRef skips those references.
                for (std::size_t k = 0; k < subs->size(); ++k)
                    // An unknown group is reported once above; its item keys are then not checked.
                    r.sections.push_back(
                        reviewSection((*subs)[k], at(sub, k), r.key.empty() ? "?" : r.key, false));
            }
            layout.sections.emplace_back(std::move(r));
        } else {
            layout.sections.emplace_back(reviewSection(e, ip, "", true));
        }
    }
    return layout;
}

// Column keys are queued against the group only when groupKey is non-empty, that is, when groupOf
// accepted the group; "_index" and "_makeModel" are never checked. Only repeating sections read a
// format for each column.
std::vector<PdfColumn> Reader::pdfColumns(const json& obj, const std::string& path,
                                          const std::string& groupKey, bool withFormat) {
    std::vector<PdfColumn> columns;
    const json* cols = list(obj, path, "columns", true);
    if (!cols) return columns;
    std::string cpath = at(path, "columns");
    for (std::size_t i = 0; i < cols->size(); ++i) {
        const json& c = (*cols)[i];
        std::string ip = at(cpath, i);
        if (!expectObject(c, ip)) continue;
        if (withFormat)
            allowKeys(c, ip, {"key", "header", "width", "format"});
        else
            allowKeys(c, ip, {"key", "header", "width"});
        PdfColumn col;
        col.key = text(c, ip, "key");
        if (!col.key.empty() && col.key != "_index" && col.key != "_makeModel" && !groupKey.empty())
            refKey(at(ip, "key"), col.key, groupKey);
        col.header = text(c, ip, "header");
        col.width = optNumber(c, ip, "width");
        if (col.width && *col.width <= 0) fault(at(ip, "width"), "must be above 0");
        if (withFormat) col.format = format(c, ip, false);
        columns.push_back(std::move(col));
    }
    return columns;
}

// The two date fields are checked at once against m_top and must be top-level date fields; each
// value is stored even when it is reported. Sections are read by kind: a missing kind is reported
// by text() and the entry is dropped, and an unknown kind is reported.
PdfLayout Reader::pdf(const json& j, const std::string& path) {
    PdfLayout layout;
    if (!expectObject(j, path)) return layout;
    allowKeys(j, path,
              {"title", "subtitle", "certRefField", "issueDateField", "expiryDateField", "sections"});
    layout.title = text(j, path, "title");
    layout.subtitle = optText(j, path, "subtitle");
    layout.certRefField = keyRef(j, path, "certRefField", false);
    for (std::string_view dateKey : {"issueDateField", "expiryDateField"}) {
        auto value = optText(j, path, dateKey);
        if (!value) continue;
        auto info = m_top.find(*value);
        if (info == m_top.end() || info->second.type != FieldType::Date || info->second.isGroup)
            fault(at(path, dateKey), inQuotes(*value) + " is not a top-level date field");
        (dateKey == "issueDateField" ? layout.issueDateField : layout.expiryDateField) = value;
    }
    const json* secs = list(j, path, "sections", true);
    if (!secs) return layout;
    std::string spath = at(path, "sections");
    // Keys in cover and table fields are queued as top-level references.
    auto fieldList = [&](const json& obj, const std::string& ip, std::string_view name) {
        std::vector<PdfField> out;
        const json* fields = list(obj, ip, name, true);
        if (!fields) return out;
        std::string fpath = at(ip, name);
        for (std::size_t k = 0; k < fields->size(); ++k) {
            const json& f = (*fields)[k];
            std::string kp = at(fpath, k);
            if (!expectObject(f, kp)) continue;
            allowKeys(f, kp, {"key", "label", "format"});
            PdfField pf;
            pf.key = keyRef(f, kp, "key", true).value_or("");
            pf.label = text(f, kp, "label");
            pf.format = format(f, kp, false);
            out.push_back(std::move(pf));
        }
        return out;
    };
    // Gives empty text for an unknown group, so its columns are not checked against another scope.
    auto groupOf = [&](const json& obj, const std::string& ip) -> std::string {
        std::string key = text(obj, ip, "key");
        auto info = m_top.find(key);
        if (!key.empty() && (info == m_top.end() || !info->second.isGroup)) {
            fault(at(ip, "key"), "no repeating group has the key " + inQuotes(key));
            return {};
        }
        return key;
    };
    for (std::size_t i = 0; i < secs->size(); ++i) {
        const json& s = (*secs)[i];
        std::string ip = at(spath, i);
        if (!expectObject(s, ip)) continue;
        std::string kind = text(s, ip, "kind");
        if (kind == "cover") {
            allowKeys(s, ip, {"kind", "fields", "disclaimer", "title", "subtitle"});
            // Checked by index, so entries before it count even when they were not objects.
            if (i != 0) fault(ip, "a cover section must come first");
            PdfCover cover;
            cover.fields = fieldList(s, ip, "fields");
            cover.disclaimer = optText(s, ip, "disclaimer");
            cover.title = optText(s, ip, "title");
            cover.subtitle = optText(s, ip, "subtitle");
            layout.sections.emplace_back(std::move(cover));
        } else if (kind == "table") {
            allowKeys(s, ip, {"kind", "title", "rows", "labelWidth"});
            PdfTable table;
            table.title = text(s, ip, "title");
            table.rows = fieldList(s, ip, "rows");
            table.labelWidth = optNumber(s, ip, "labelWidth");
            if (table.labelWidth && *table.labelWidth <= 0) fault(at(ip, "labelWidth"), "must be above 0");
            layout.sections.emplace_back(std::move(table));
        } else if (kind == "repeating" || kind == "checklist") {
            allowKeys(s, ip, {"kind", "key", "title", "columns"});
            std::string key = groupOf(s, ip);
            std::string title = text(s, ip, "title");
            auto columns = pdfColumns(s, ip, key, kind == "repeating");
            // The layout keeps the written key even when groupOf refused it.
            if (kind == "repeating")
                layout.sections.emplace_back(
                    PdfRepeating{text(s, ip, "key"), std::move(title), std::move(columns)});
            else
                layout.sections.emplace_back(
                    PdfChecklist{text(s, ip, "key"), std::move(title), std::move(columns)});
        } else if (kind == "signatures") {
            allowKeys(s, ip, {"kind", "title", "signatures"});
            PdfSignatures sigs;
            sigs.title = text(s, ip, "title");
            if (const json* entries = list(s, ip, "signatures", true)) {
                std::string epath = at(ip, "signatures");
                for (std::size_t k = 0; k < entries->size(); ++k) {
                    const json& e = (*entries)[k];
                    std::string kp = at(epath, k);
                    if (!expectObject(e, kp)) continue;
                    allowKeys(e, kp, {"label", "signatureKey", "nameKey", "dateKey", "additionalInfo"});
                    PdfSignature sig;
                    sig.label = text(e, kp, "label");
                    sig.signatureKey = text(e, kp, "signatureKey");
                    // signatureKey is checked at once and must be a top-level signature field;
                    // nameKey (optional) and dateKey (required) are queued as top-level
                    // references.
                    if (!sig.signatureKey.empty()) {
                        auto info = m_top.find(sig.signatureKey);
                        if (info == m_top.end() || info->second.isGroup ||
                            info->second.type != FieldType::Signature)
                            fault(at(kp, "signatureKey"),
                                  inQuotes(sig.signatureKey) + " is not a signature field");
                    }
                    sig.nameKey = keyRef(e, kp, "nameKey", false);
                    sig.dateKey = keyRef(e, kp, "dateKey", true).value_or("");
                    if (const json* extra = list(e, kp, "additionalInfo", false)) {
                        std::string xpath = at(kp, "additionalInfo");
                        for (std::size_t x = 0; x < extra->size(); ++x) {
                            const json& a = (*extra)[x];
                            std::string xp = at(xpath, x);
                            if (!expectObject(a, xp)) continue;
                            allowKeys(a, xp, {"key", "label"});
                            PdfSignatureInfo info;
                            info.key = keyRef(a, xp, "key", true).value_or("");
                            info.label = text(a, xp, "label");
                            sig.additionalInfo.push_back(std::move(info));
                        }
                    }
                    sigs.signatures.push_back(std::move(sig));
                }
            }
            layout.sections.emplace_back(std::move(sigs));
        } else if (kind == "page-break") {
            allowKeys(s, ip, {"kind"});
            layout.sections.emplace_back(PdfPageBreak{});
        } else if (!kind.empty()) {
            fault(at(ip, "kind"), "unknown PDF section kind " + inQuotes(kind));
        }
    }
    return layout;
}

// Each item's field is a top-level reference, and its expect condition takes no field of its own.
// A severity other than "advisory" leaves item.severity as constructed, and anything besides
// "required" is reported.
std::optional<ComplianceChecklist> Reader::checklist(const json& j, const std::string& path) {
    if (!expectObject(j, path)) return std::nullopt;
    allowKeys(j, path, {"title", "items"});
    ComplianceChecklist c;
    c.title = text(j, path, "title");
    if (const json* items = list(j, path, "items", true)) {
        std::string ipath = at(path, "items");
        for (std::size_t i = 0; i < items->size(); ++i) {
            const json& e = (*items)[i];
            std::string ip = at(ipath, i);
            if (!expectObject(e, ip)) continue;
            allowKeys(e, ip, {"label", "field", "expect", "severity", "helpText"});
            ChecklistItem item;
            item.label = text(e, ip, "label");
            item.field = keyRef(e, ip, "field", true).value_or("");
            if (auto x = e.find("expect"); x != e.end())
                item.expect = condition(*x, at(ip, "expect"), false, "");
            if (auto sev = optText(e, ip, "severity")) {
                if (*sev == "advisory")
                    item.severity = Severity::Advisory;
                else if (*sev != "required")
                    fault(at(ip, "severity"), "must be \"required\" or \"advisory\"");
            }
            item.helpText = optText(e, ip, "helpText");
            c.items.push_back(std::move(item));
        }
    }
    return c;
}

// An unknown repeatKey is reported and sets checkRefs to false, so field and compareField are not
// checked in the wrong scope. With a known repeatKey, they are item keys of that group. A rule
// needs value or compareField and may have both.
std::vector<WarningRule> Reader::warnings(const json& j, const std::string& path) {
    std::vector<WarningRule> rules;
    if (!j.is_array()) {
        fault(path, "must be a list, found " + kindOf(j));
        return rules;
    }
    for (std::size_t i = 0; i < j.size(); ++i) {
        const json& e = j[i];
        std::string ip = at(path, i);
        if (!expectObject(e, ip)) continue;
        allowKeys(e, ip, {"field", "op", "value", "compareField", "repeatKey", "message"});
        WarningRule r;
        r.repeatKey = optText(e, ip, "repeatKey");
        std::string scope;
        if (r.repeatKey) {
            auto info = m_top.find(*r.repeatKey);
            if (info == m_top.end() || !info->second.isGroup)
                fault(at(ip, "repeatKey"), "no repeating group has the key " + inQuotes(*r.repeatKey));
            else
                scope = *r.repeatKey;
        }
        bool checkRefs = !r.repeatKey || !scope.empty();
        r.field = text(e, ip, "field");
        if (!r.field.empty() && checkRefs) refKey(at(ip, "field"), r.field, scope);
        r.op = text(e, ip, "op");
        if (!r.op.empty() && !among(kWarningOps, r.op))
            fault(at(ip, "op"), "unknown operator " + inQuotes(r.op));
        r.value = optNumber(e, ip, "value");
        r.compareField = optText(e, ip, "compareField");
        if (r.compareField && checkRefs) refKey(at(ip, "compareField"), *r.compareField, scope);
        if (!r.value && !r.compareField) fault(ip, "needs a \"value\" or a \"compareField\"");
        r.message = text(e, ip, "message");
        rules.push_back(std::move(r));
    }
    return rules;
}

// The order matters: top-level values, then the steps with their groups, then registerKeys and the
// issue date field. Review, pdf, checklist and warnings come next because they read m_top, and the
// queued references are checked last.
FormSchema Reader::read(const json& doc) {
    FormSchema schema;
    if (!expectObject(doc, "")) return schema;
    allowKeys(doc, "",
              {"typeCode", "country", "title", "version", "defaultValidityMonths", "issueDateField", "steps",
               "review", "pdf", "complianceChecklist", "warnings"});
    schema.typeCode = text(doc, "", "typeCode");
    // typeCode must look like "GS-01"; "gs-01" and "GS-1" are reported.
    if (!schema.typeCode.empty() && !std::regex_match(schema.typeCode, std::regex("[A-Z]{2}-[0-9]{2}")))
        fault("typeCode",
              "must be two capital letters, a hyphen and two digits, found " + inQuotes(schema.typeCode));
    schema.country = text(doc, "", "country");
    if (!schema.country.empty() && !among(kCountries, schema.country))
        fault("country", "must be \"GB\", \"IE\", \"AU\" or \"US\", found " + inQuotes(schema.country));
    schema.title = text(doc, "", "title");
    // version is required; a missing or out-of-range value is reported and 1 is used instead.
    schema.version = optInt(doc, "", "version", 1, 1000, true).value_or(1);
    // A null defaultValidityMonths counts as absent and leaves no default validity; any other
    // value must be a whole number from 1 to 1200.
    if (auto v = doc.find("defaultValidityMonths"); v != doc.end() && !v->is_null())
        schema.defaultValidityMonths = optInt(doc, "", "defaultValidityMonths", 1, 1200);
    schema.issueDateField = text(doc, "", "issueDateField");

    if (const json* steps = list(doc, "", "steps", true)) {
        if (steps->empty()) fault("steps", "must hold at least one step");
        // Step keys must be unique, and top-level section keys must be unique across all steps;
        // section keys inside groups are checked group by group.
        std::map<std::string, std::string> stepKeys, sectionKeys;
        for (std::size_t i = 0; i < steps->size(); ++i) {
            const json& s = (*steps)[i];
            std::string sp = at(std::string("steps"), i);
            if (!expectObject(s, sp)) continue;
            allowKeys(s, sp, {"key", "label", "title", "content"});
            FormStep step;
            step.key = keyText(s, sp);
            // After a failed emplace the map still holds the first path, which the message quotes.
            if (!step.key.empty() && !stepKeys.emplace(step.key, sp).second)
                fault(at(sp, "key"), "duplicate step key " + inQuotes(step.key) + " (first used at " +
                                         stepKeys[step.key] + ")");
            step.label = text(s, sp, "label");
            step.title = text(s, sp, "title");
            if (const json* content = list(s, sp, "content", true)) {
                for (std::size_t c = 0; c < content->size(); ++c) {
                    const json& item = (*content)[c];
                    std::string cp = at(at(sp, "content"), c);
                    if (!expectObject(item, cp)) continue;
                    // Each content entry needs a kind; when it is missing, that is reported and
                    // the entry is dropped.
                    auto kind = optText(item, cp, "kind", true);
                    if (kind == "section") {
                        step.content.emplace_back(section(item, cp, false));
                        const std::string& key = std::get<FormSection>(step.content.back()).key;
                        if (!key.empty() && !sectionKeys.emplace(key, cp).second)
                            fault(at(cp, "key"), "duplicate section key " + inQuotes(key) +
                                                     " (first used at " + sectionKeys[key] + ")");
                    } else if (kind == "repeating") {
                        step.content.emplace_back(group(item, cp));
                    } else if (kind) {
                        fault(at(cp, "kind"),
                              "must be \"section\" or \"repeating\", found " + inQuotes(*kind));
                    }
                }
            }
            schema.steps.push_back(std::move(step));
        }
    }
    // Needs every step read, and must come before the lookups below.
    registerKeys(schema);

    // issueDateField is required text; a non-empty value must name a top-level date field.
    if (!schema.issueDateField.empty()) {
        auto info = m_top.find(schema.issueDateField);
        if (info == m_top.end() || info->second.isGroup || info->second.type != FieldType::Date)
            fault("issueDateField", inQuotes(schema.issueDateField) + " is not a top-level date field");
    }
    // review, pdf and complianceChecklist are required; warnings is optional.
    if (const json* r = member(doc, "", "review", true)) schema.review = review(*r, "review");
    if (const json* p = member(doc, "", "pdf", true)) schema.pdf = pdf(*p, "pdf");
    if (const json* c = member(doc, "", "complianceChecklist", true))
        schema.complianceChecklist = checklist(*c, "complianceChecklist");
    if (auto w = doc.find("warnings"); w != doc.end()) schema.warnings = warnings(*w, "warnings");

    // Runs last, so every key and group from any part of the document is known.
    for (const PendingRef& ref : m_refs)
        checkRef(ref);
    return schema;
}

} // namespace

// A type missing from the table falls back to "text".
std::string_view fieldTypeName(FieldType type) {
    for (const auto& [t, name] : kFieldTypeNames)
        if (t == type) return name;
    return "text";
}

std::optional<FieldType> fieldTypeFromName(std::string_view name) {
    for (const auto& [t, n] : kFieldTypeNames)
        if (n == name) return t;
    return std::nullopt;
}

namespace detail {
FormSchema readFormSchema(const json& document, std::vector<SchemaFault>& faults) {
    return Reader(faults).read(document);
}
} // namespace detail

// The parse callback keeps one set of member names for each open object, so the same name in
// sibling objects is allowed. Only the first duplicate is kept: {"a":1,"a":2} gives duplicate JSON
// member "a". Parsing without exceptions turns invalid JSON into a discarded value instead of a
// throw. Of the Reader's faults only the first is returned, prefixed with its path unless the path
// is empty.
Result<FormSchema> parseFormSchema(std::string_view jsonText) {
    // Members written twice would silently keep the last value; refuse them in the same pass.
    std::vector<std::set<std::string>> memberKeys;
    std::string duplicate;
    auto watch = [&](int, json::parse_event_t event, json& parsed) {
        if (event == json::parse_event_t::object_start)
            memberKeys.emplace_back();
        else if (event == json::parse_event_t::object_end)
            memberKeys.pop_back();
        else if (event == json::parse_event_t::key &&
                 !memberKeys.back().insert(parsed.get<std::string>()).second && duplicate.empty())
            duplicate = parsed.get<std::string>();
        // Returning true keeps every parsed value.
        return true;
    };
    json doc = json::parse(jsonText.begin(), jsonText.end(), watch, false);
    if (doc.is_discarded()) return makeError("The schema is not valid JSON", "schema_invalid");
    if (!duplicate.empty())
        return makeError("duplicate JSON member " + inQuotes(duplicate), "schema_invalid");
    std::vector<SchemaFault> faults;
    FormSchema schema = detail::readFormSchema(doc, faults);
    if (!faults.empty()) {
        const SchemaFault& f = faults.front();
        return makeError((f.path.empty() ? std::string() : f.path + ": ") + f.message, "schema_invalid");
    }
    return schema;
}

// Searches the sections of all steps in order, info and heading fields included, and returns the
// first match; group item fields are not searched.
const FormField* findTopLevelField(const FormSchema& schema, std::string_view key) {
    for (const FormStep& step : schema.steps)
        for (const StepContent& c : step.content)
            if (const auto* sec = std::get_if<FormSection>(&c))
                for (const FormField& f : sec->fields)
                    if (f.key == key) return &f;
    return nullptr;
}

// Returns the first group with the key in step order, or null when there is none.
const RepeatingGroup* findRepeatingGroup(const FormSchema& schema, std::string_view key) {
    for (const FormStep& step : schema.steps)
        for (const StepContent& c : step.content)
            if (const auto* g = std::get_if<RepeatingGroup>(&c))
                if (g->key == key) return g;
    return nullptr;
}

} // namespace quorvel::certificates
