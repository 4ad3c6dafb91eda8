#pragma once
// Rules shared by the form engine, the read-only display and the PDF: dotted paths into form data,
// conditions and truthiness, title templates, checklist and warning evaluation, and initial form data.
// Pure functions over the form data (a JSON object) and the schema.

#include "quorvel/certificates/form-schema.h"

#include <nlohmann/json_fwd.hpp>

#include <chrono>
#include <cstddef>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel::certificates {

// The value at a dotted path ("appliances.2.make": keys and 0-based list positions), or nullptr as
// soon as a step meets a missing value or a value that is neither an object nor a list.
const nlohmann::json* getPath(const nlohmann::json& data, std::string_view path);

// The data with `value` written at `path`; the input is left as it was (pass it by std::move when the
// old data is no longer needed, so nothing is copied). A missing or null step before a numeric position
// becomes a list (padded with nulls up to the position), any other missing step an empty object.
// Throws std::invalid_argument when the path runs through a text, number or boolean, or names a list
// member by a non-numeric key: such a path does not fit the data and writing it would lose a value.
nlohmann::json setPath(nlohmann::json data, std::string_view path, nlohmann::json value);

// Truthy unless missing, null, false, the number 0 or empty text. "0", " ", [] and {} are truthy.
bool isTruthy(const nlohmann::json* value);

// A value read as a number: numbers unchanged, text parsed as a decimal number after trimming spaces.
// Missing values, empty text, text that is not a number and other kinds give none.
std::optional<double> readNumber(const nlohmann::json* value);

// The operator table of conditions on one value: eq/neq compare kind and content; in/notIn need a list
// comparand; truthy/falsy; lte/gte need a number comparand and a value readable as a number. Unknown
// operators hold.
bool conditionMatches(const nlohmann::json* value, std::string_view op,
                      const std::optional<ConditionValue>& comparand);

// Evaluates a condition on form data; a missing condition holds. `itemPrefix` (e.g. "appliances.2")
// makes the condition's path relative to that repeating item.
bool evaluateCondition(const std::optional<FieldCondition>& condition, const nlohmann::json& data,
                       std::string_view itemPrefix = {});

// Replaces {index}, {_index} and {n} by the 1-based item position and every other {key} by the item's
// value as text (empty when missing), then trims. Callers supply a fallback for an empty result.
std::string renderTitleTemplate(std::string_view titleTemplate, const nlohmann::json& item,
                                std::size_t itemIndex);

// Fields of advisory checklist items the user acknowledged.
using OverrideSet = std::set<std::string, std::less<>>;

struct ChecklistResult {
    std::string label;
    bool met = false;
    std::string field;
    Severity severity = Severity::Required;
};

// Every item in order with whether its condition holds on the data.
std::vector<ChecklistResult> evaluateChecklist(const ComplianceChecklist& checklist,
                                               const nlohmann::json& data);

// Satisfied when every item is met or is advisory with its field in the override set.
bool isChecklistSatisfied(std::span<const ChecklistResult> results, const OverrideSet& overrides);

struct FiredWarning {
    std::string message;
    std::string context; // "Item 3" for rules over a repeating group, else empty
};

// The warnings that fire, rule by rule (per item, in item order, for rules with a repeatKey).
std::vector<FiredWarning> evaluateWarnings(std::span<const WarningRule> rules, const nlohmann::json& data);

// The validity of certificates made from this form: the schema's defaultValidityMonths when it is a
// number, else the catalogue's for the schema's country and type code; none means no expiry date.
std::optional<int> effectiveValidityMonths(const FormSchema& schema);

// A schema scalar as form-data JSON (whole numbers become JSON integers).
nlohmann::json toJson(const SchemaScalar& value);

// A new item of the group: a copy of its defaultItem.
nlohmann::json newRepeatingItem(const RepeatingGroup& group);

// The initial form data of a schema: every value-holding field of every step section gets its default
// ("today" on a date field: `today` as YYYY-MM-DD), else false (checkbox) or empty text; every group gets
// its initialItems over defaultItem, else minItems copies of defaultItem, else one copy.
nlohmann::json buildFormDefaults(const FormSchema& schema, std::chrono::year_month_day today);

// As above with today's UTC date.
nlohmann::json buildFormDefaults(const FormSchema& schema);

// The current UTC calendar date.
std::chrono::year_month_day todayUtc();

// YYYY-MM-DD, and back (none unless the text is exactly a valid date of that form).
std::string formatIsoDate(std::chrono::year_month_day date);
std::optional<std::chrono::year_month_day> parseIsoDate(std::string_view text);

} // namespace quorvel::certificates
