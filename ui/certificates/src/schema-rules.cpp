/*
 * Works with form data held as nlohmann::json. Dotted paths such as "items.0.name" read and write
 * values through objects and lists. Display conditions and checklist items test values with a
 * small set of operators. Warnings compare numbers, either once or for each element of a list.
 * Title templates fill {name} placeholders from a list element. Default form data is built from a
 * schema's steps. Numbers are read from numeric values or decimal strings, and dates use the form
 * YYYY-MM-DD.
 */
#include "quorvel/certificates/schema-rules.h"

#include "text.h"

#include "quorvel/certificates/certificate-types.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <stdexcept>

namespace quorvel::certificates {

namespace {

using nlohmann::json;

// Splits "a.b.c" into its steps without allocating.
class PathSteps {
  public:
    // An empty path yields one empty step, and "a..b" yields "a", "" and "b".
    explicit PathSteps(std::string_view path) : m_rest(path), m_done(false) {}
    bool next(std::string_view& step) {
        if (m_done) return false;
        auto dot = m_rest.find('.');
        step = m_rest.substr(0, dot);
        if (dot == std::string_view::npos)
            m_done = true;
        else
            m_rest.remove_prefix(dot + 1);
        return true;
    }
    // True once the final step has been handed out.
    bool last() const { return m_done; }

  private:
    std::string_view m_rest;
    bool m_done;
};

// A list position written the canonical way ("0", "12"; not "01", "-1" or "1e2").
std::optional<std::size_t> listIndex(std::string_view step) {
    // Leading zeros are refused here. from_chars into an unsigned type refuses a sign, and it
    // reports an error on overflow.
    if (step.empty() || (step.size() > 1 && step[0] == '0')) return std::nullopt;
    std::size_t n = 0;
    auto [end, ec] = std::from_chars(step.data(), step.data() + step.size(), n);
    if (ec != std::errc() || end != step.data() + step.size()) return std::nullopt;
    return n;
}

using text::isSpace;
using text::trim;

// The sign is handled by hand because from_chars does not accept '+'. Requiring a digit or point
// after it rejects "--5", "inf" and "nan". For example, " -2.5 " gives -2.5, and "1e3" gives 1000.
std::optional<double> parseDecimal(std::string_view text) {
    text = trim(text);
    if (text.empty()) return std::nullopt;
    bool negative = false;
    if (text[0] == '+' || text[0] == '-') {
        negative = text[0] == '-';
        text.remove_prefix(1);
    }
    // Digits or a leading point only: no "inf", "nan" or hexadecimal forms.
    if (text.empty() || !((text[0] >= '0' && text[0] <= '9') || text[0] == '.')) return std::nullopt;
    double value = 0;
    auto [end, ec] =
        std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::general);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return negative ? -value : value;
}

// Text of a number the way people expect it: 3 not 3.000000, 0.15 not 0.15000000000000002.
std::string numberText(double v) {
    // Whole values below 1e15 in size print as integers, so 3.0 becomes "3". Other values use the
    // shortest text that reads back as the same double. A failed conversion gives "".
    if (std::isfinite(v) && v == std::floor(v) && std::fabs(v) < 1e15) return std::to_string((long long)v);
    char buf[64];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
    return ec == std::errc() ? std::string(buf, end) : std::string();
}

// The types must match, so the string "3" never equals the number 3. Numbers compare as doubles,
// so 3 equals 3.0.
bool sameValue(const json& value, const ConditionValue& comparand) {
    return std::visit(
        [&](const auto& c) -> bool {
            using T = std::decay_t<decltype(c)>;
            if constexpr (std::is_same_v<T, std::string>)
                return value.is_string() && value.get_ref<const std::string&>() == c;
            else if constexpr (std::is_same_v<T, bool>)
                return value.is_boolean() && value.get<bool>() == c;
            else if constexpr (std::is_same_v<T, double>)
                return value.is_number() && value.get<double>() == c;
            else
                return false; // a list is never equal to a value
        },
        comparand);
}

std::string itemText(const json* value) {
    if (!value) return {};
    if (value->is_string()) return value->get<std::string>();
    if (value->is_boolean()) return value->get<bool>() ? "true" : "false";
    if (value->is_number()) return numberText(value->get<double>());
    return {}; // null, lists and objects have no sensible text in a title
}

// An operator not listed here never fires.
bool compares(double value, std::string_view op, double comparand) {
    if (op == "gt") return value > comparand;
    if (op == "lt") return value < comparand;
    if (op == "gte") return value >= comparand;
    if (op == "lte") return value <= comparand;
    return false;
}

// The value and any compareField are read relative to scope, which is either the whole form or one
// list element. compareField takes precedence over the fixed value, and both sides must read as
// numbers or no warning fires.
std::optional<FiredWarning> evaluateWarning(const WarningRule& rule, const json& scope, std::string context) {
    auto value = readNumber(getPath(scope, rule.field));
    if (!value) return std::nullopt;
    std::optional<double> comparand;
    if (rule.compareField) {
        comparand = readNumber(getPath(scope, *rule.compareField));
        if (!comparand) return std::nullopt;
    } else {
        comparand = rule.value;
    }
    if (!comparand || !compares(*value, rule.op, *comparand)) return std::nullopt;
    return FiredWarning{rule.message, std::move(context)};
}

json itemFrom(const ItemValues& values) {
    json item = json::object();
    for (const auto& [key, value] : values)
        item[key] = toJson(value);
    return item;
}

} // namespace

// Objects are entered by key and lists by a canonical index; any step that reaches a scalar or a
// missing member gives nullptr. For example, "a.0.b" finds 1 in {"a":[{"b":1}]}, but "a.00.b" does
// not. An empty path is looked up as the key "", not as data itself.
const json* getPath(const json& data, std::string_view path) {
    const json* current = &data;
    PathSteps steps(path);
    std::string_view step;
    while (steps.next(step)) {
        if (current->is_object()) {
            auto it = current->find(step);
            if (it == current->end()) return nullptr;
            current = &*it;
        } else if (current->is_array()) {
            auto index = listIndex(step);
            if (!index || *index >= current->size()) return nullptr;
            current = &(*current)[*index];
        } else {
            return nullptr;
        }
    }
    return current;
}

// Works on its own copy of data and returns it. Null nodes on the way become a list if the step is
// an index and an object otherwise, and short lists are padded with nulls. For example,
// setPath({}, "items.2.name", "x") gives {"items":[null,null,{"name":"x"}]}. An object takes "0"
// as a plain key. A non-index step into a list, or a step through a scalar, throws
// std::invalid_argument.
json setPath(json data, std::string_view path, json value) {
    json* current = &data;
    PathSteps steps(path);
    std::string_view step;
    while (steps.next(step)) {
        auto index = listIndex(step);
        if (current->is_null()) *current = index ? json::array() : json::object();
        json* next = nullptr;
        if (current->is_object()) {
            next = &(*current)[std::string(step)];
        } else if (current->is_array()) {
            if (!index)
                throw std::invalid_argument("setPath: \"" + std::string(path) +
                                            "\" names a list member by \"" + std::string(step) + "\"");
            while (current->size() <= *index)
                current->push_back(nullptr);
            next = &(*current)[*index];
        } else {
            throw std::invalid_argument("setPath: \"" + std::string(path) +
                                        "\" runs through a single value at \"" + std::string(step) + "\"");
        }
        current = next;
        if (steps.last()) *current = std::move(value);
    }
    return data;
}

// A missing value, null, false, "", 0 and NaN are false. Lists and objects are true even when
// empty.
bool isTruthy(const json* value) {
    if (!value) return false;
    switch (value->type()) {
    case json::value_t::null:
        return false;
    case json::value_t::boolean:
        return value->get<bool>();
    case json::value_t::string:
        return !value->get_ref<const std::string&>().empty();
    case json::value_t::number_integer:
    case json::value_t::number_unsigned:
    case json::value_t::number_float: {
        double d = value->get<double>();
        return d != 0 && !std::isnan(d);
    }
    default:
        return true; // lists and objects, even empty ones
    }
}

// Booleans, null and containers are not numbers, and neither is NaN.
std::optional<double> readNumber(const json* value) {
    if (!value) return std::nullopt;
    if (value->is_number()) {
        double d = value->get<double>();
        if (std::isnan(d)) return std::nullopt;
        return d;
    }
    if (value->is_string()) return parseDecimal(value->get_ref<const std::string&>());
    return std::nullopt;
}

// "neq" is the exact negation of "eq", so a missing value or comparand counts as not equal. "in"
// and "notIn" both give false unless the comparand is a string list. A value that is not a string
// is never found, so "notIn" holds for it. "lte" and "gte" need a number comparand and a readable
// number.
bool conditionMatches(const json* value, std::string_view op,
                      const std::optional<ConditionValue>& comparand) {
    if (op == "eq") return value && comparand && sameValue(*value, *comparand);
    if (op == "neq") return !(value && comparand && sameValue(*value, *comparand));
    if (op == "in" || op == "notIn") {
        const auto* list = comparand ? std::get_if<std::vector<std::string>>(&*comparand) : nullptr;
        if (!list) return false;
        bool found =
            value && value->is_string() &&
            std::find(list->begin(), list->end(), value->get_ref<const std::string&>()) != list->end();
        return op == "in" ? found : !found;
    }
    if (op == "truthy") return isTruthy(value);
    if (op == "falsy") return !isTruthy(value);
    if (op == "lte" || op == "gte") {
        const double* limit = comparand ? std::get_if<double>(&*comparand) : nullptr;
        auto number = readNumber(value);
        if (!limit || !number) return false;
        return op == "lte" ? *number <= *limit : *number >= *limit;
    }
    return true; // unknown operators never hide anything
}

// With no condition the answer is true. With a prefix, the field is read within one list element,
// so the prefix "items.2" and the field "kind" read "items.2.kind".
bool evaluateCondition(const std::optional<FieldCondition>& condition, const json& data,
                       std::string_view itemPrefix) {
    if (!condition) return true;
    const json* value = nullptr;
    if (itemPrefix.empty()) {
        value = getPath(data, condition->field);
    } else {
        std::string path(itemPrefix);
        path += '.';
        path += condition->field;
        value = getPath(data, path);
    }
    return conditionMatches(value, condition->op, condition->value);
}

// A placeholder is a brace, one or more letters, digits or underscores, and a closing brace.
// "index", "_index" and "n" give the 1-based position, and any other name reads that member of the
// item. Anything else, such as "{}" or an unclosed brace, is copied as is. For example, "{n}.
// {type}" with {"type":"Boiler"} at index 0 gives "1. Boiler". The result is trimmed, so missing
// values at the ends leave no stray spaces.
std::string renderTitleTemplate(std::string_view tmpl, const json& item, std::size_t itemIndex) {
    std::string out;
    out.reserve(tmpl.size() + 16);
    std::size_t i = 0;
    while (i < tmpl.size()) {
        if (tmpl[i] == '{') {
            std::size_t j = i + 1;
            while (j < tmpl.size() && (std::isalnum(static_cast<unsigned char>(tmpl[j])) || tmpl[j] == '_'))
                ++j;
            if (j > i + 1 && j < tmpl.size() && tmpl[j] == '}') {
                std::string_view name = tmpl.substr(i + 1, j - i - 1);
                if (name == "index" || name == "_index" || name == "n")
                    out += std::to_string(itemIndex + 1);
                else
                    out += itemText(item.is_object() ? getPath(item, name) : nullptr);
                i = j + 1;
                continue;
            }
        }
        out += tmpl[i++];
    }
    return std::string(trim(out));
}

// An item without expect passes when its value is truthy. Results keep the checklist's order.
std::vector<ChecklistResult> evaluateChecklist(const ComplianceChecklist& checklist, const json& data) {
    std::vector<ChecklistResult> results;
    results.reserve(checklist.items.size());
    for (const ChecklistItem& item : checklist.items) {
        const json* value = getPath(data, item.field);
        bool met =
            item.expect ? conditionMatches(value, item.expect->op, item.expect->value) : isTruthy(value);
        results.push_back({item.label, met, item.field, item.severity});
    }
    return results;
}

// Any unmet item blocks, unless it is Advisory and its field is in overrides. An empty result list
// is satisfied.
bool isChecklistSatisfied(std::span<const ChecklistResult> results, const OverrideSet& overrides) {
    for (const ChecklistResult& r : results)
        if (!r.met && !(r.severity == Severity::Advisory && overrides.count(r.field))) return false;
    return true;
}

// A rule without repeatKey is tested once on the whole form with no context. A repeating rule is
// tested on each element of that list, with context "Item 1", "Item 2" and so on. A missing list,
// or a value that is not a list, gives no warnings.
std::vector<FiredWarning> evaluateWarnings(std::span<const WarningRule> rules, const json& data) {
    std::vector<FiredWarning> fired;
    for (const WarningRule& rule : rules) {
        if (!rule.repeatKey) {
            if (auto w = evaluateWarning(rule, data, {})) fired.push_back(std::move(*w));
            continue;
        }
        const json* items = getPath(data, *rule.repeatKey);
        if (!items || !items->is_array()) continue;
        for (std::size_t i = 0; i < items->size(); ++i)
            if (auto w = evaluateWarning(rule, (*items)[i], "Item " + std::to_string(i + 1)))
                fired.push_back(std::move(*w));
    }
    return fired;
}

std::optional<int> effectiveValidityMonths(const FormSchema& schema) {
    // The schema's own value wins; next comes the catalogue default for its type, and if there is
    // neither, none.
    if (schema.defaultValidityMonths) return schema.defaultValidityMonths;
    const CertificateType* type = findCertificateType(schema.country, schema.typeCode);
    return type ? type->defaultValidityMonths : std::nullopt;
}

json toJson(const SchemaScalar& value) {
    return std::visit(
        [](const auto& v) -> json {
            using T = std::decay_t<decltype(v)>;
            // Whole values below 9e15 in size are stored as integers, so 2.0 is written as 2 and
            // not 2.0.
            if constexpr (std::is_same_v<T, double>) {
                if (std::isfinite(v) && v == std::floor(v) && std::fabs(v) < 9e15)
                    return json(static_cast<long long>(v));
                return json(v);
            } else {
                return json(v);
            }
        },
        value);
}

json newRepeatingItem(const RepeatingGroup& group) {
    return itemFrom(group.defaultItem);
}

// Each value-holding field in a section gets its default. The text "today" on a Date field becomes
// today's date. A field with no default gets false if it is a Checkbox and "" otherwise. A later
// field with the same key replaces an earlier one. A repeating group gets one item per
// initialItems entry, each laid over the group's default item; without entries it gets minItems
// copies of the default item, and at least one.
json buildFormDefaults(const FormSchema& schema, std::chrono::year_month_day today) {
    json data = json::object();
    const std::string todayText = formatIsoDate(today);
    for (const FormStep& step : schema.steps) {
        for (const StepContent& content : step.content) {
            if (const auto* section = std::get_if<FormSection>(&content)) {
                for (const FormField& field : section->fields) {
                    if (!holdsValue(field.type)) continue;
                    json value;
                    if (field.defaultValue) {
                        const auto* text = std::get_if<std::string>(&*field.defaultValue);
                        value = field.type == FieldType::Date && text && *text == "today"
                                    ? json(todayText)
                                    : toJson(*field.defaultValue);
                    } else {
                        value = field.type == FieldType::Checkbox ? json(false) : json("");
                    }
                    data[field.key] = std::move(value);
                }
                continue;
            }
            const auto& group = std::get<RepeatingGroup>(content);
            json items = json::array();
            const json base = newRepeatingItem(group);
            if (!group.initialItems.empty()) {
                for (const ItemValues& preset : group.initialItems) {
                    json item = base;
                    for (const auto& [key, value] : preset)
                        item[key] = toJson(value);
                    items.push_back(std::move(item));
                }
            } else {
                int count = group.minItems > 0 ? group.minItems : 1;
                for (int i = 0; i < count; ++i)
                    items.push_back(base);
            }
            data[group.key] = std::move(items);
        }
    }
    return data;
}

json buildFormDefaults(const FormSchema& schema) {
    return buildFormDefaults(schema, todayUtc());
}

// system_clock counts from the Unix epoch, so flooring to days gives the current UTC date.
std::chrono::year_month_day todayUtc() {
    return std::chrono::year_month_day{
        std::chrono::floor<std::chrono::days>(std::chrono::system_clock::now())};
}

// Year, month and day are zero-padded to four, two and two digits.
std::string formatIsoDate(std::chrono::year_month_day date) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", int(date.year()), unsigned(date.month()),
                  unsigned(date.day()));
    return buf;
}

// Needs exactly ten characters, with dashes at positions 4 and 7 and digits elsewhere. date.ok()
// then rejects impossible dates such as month 13 or day 30 of February.
std::optional<std::chrono::year_month_day> parseIsoDate(std::string_view text) {
    if (text.size() != 10 || text[4] != '-' || text[7] != '-') return std::nullopt;
    auto part = [&](std::size_t at, std::size_t n) -> std::optional<int> {
        int v = 0;
        for (std::size_t i = at; i < at + n; ++i) {
            if (text[i] < '0' || text[i] > '9') return std::nullopt;
            v = v * 10 + (text[i] - '0');
        }
        return v;
    };
    auto y = part(0, 4), m = part(5, 2), d = part(8, 2);
    if (!y || !m || !d) return std::nullopt;
    std::chrono::year_month_day date{std::chrono::year{*y}, std::chrono::month(unsigned(*m)),
                                     std::chrono::day(unsigned(*d))};
    if (!date.ok()) return std::nullopt;
    return date;
}

} // namespace quorvel::certificates
