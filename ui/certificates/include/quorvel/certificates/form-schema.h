#pragma once
// FormSchema: the declarative description of one certificate type's form, review, checklist, warnings
// and PDF layout. Schemas are data (JSON documents under schemas/<country>/<CODE>.json); this is their
// in-memory model. Keys that are optional in the document are std::optional here (or empty lists).

#include "quorvel/result.h"

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace quorvel::certificates {

// A value written in a schema: a field default, a preset of a new repeating item.
using SchemaScalar = std::variant<std::string, double, bool>;

// The comparand of a condition: text, number, boolean or a list of texts (for "in"/"notIn").
using ConditionValue = std::variant<std::string, double, bool, std::vector<std::string>>;

// Visibility rule or checklist expectation. `field` is a dotted path; inside a repeating group it is
// relative to the item. Known operators: eq, neq, in, notIn, truthy, falsy, lte, gte; any other holds.
struct FieldCondition {
    std::string field;
    std::string op;
    std::optional<ConditionValue> value;
};

enum class FieldType { Text, Textarea, Number, Date, Select, RadioGroup, Checkbox, Signature, Info, Heading };

// The document's name of a field type ("radio-group"), and back (nullopt for an unknown name).
std::string_view fieldTypeName(FieldType type);
std::optional<FieldType> fieldTypeFromName(std::string_view name);

// Whether fields of this type hold a value in the form data ("info" and "heading" do not).
constexpr bool holdsValue(FieldType type) {
    return type != FieldType::Info && type != FieldType::Heading;
}

struct FieldOption {
    std::string value;
    std::string label;
};

struct PatternRule {
    std::string regex; // ECMAScript syntax
    std::string message;
};

struct FieldValidation {
    std::optional<bool> required;
    std::optional<double> min; // "number" fields only
    std::optional<double> max;
    std::optional<PatternRule> pattern;
    std::optional<int> minLength;
    std::optional<int> maxLength;
    bool isRequired() const { return required.value_or(false); }
};

struct FormField {
    std::string key;
    FieldType type = FieldType::Text;
    std::string label;
    std::optional<FieldValidation> validation;
    std::vector<FieldOption> options; // "select" and "radio-group"
    std::optional<std::string> suffix;
    std::optional<std::string> helpText;
    std::optional<int> colSpan;
    std::optional<std::string> placeholder;
    std::optional<SchemaScalar> defaultValue; // top-level fields only; "today" on a date field
    std::optional<FieldCondition> visibleWhen;
};

struct FormSection {
    std::string key;
    std::optional<std::string> title;
    int columns = 1;
    std::optional<FieldCondition> visibleWhen;
    std::vector<FormField> fields;
};

// Keys and values of one repeating item preset, in document order.
using ItemValues = std::vector<std::pair<std::string, SchemaScalar>>;

struct RepeatingGroup {
    std::string key;
    std::string titleTemplate;
    std::string itemLabel;
    int minItems = 0;
    std::optional<int> maxItems; // none: unlimited
    bool collapsible = true;
    ItemValues defaultItem;
    std::vector<ItemValues> initialItems; // each merged over defaultItem
    std::vector<FormSection> sections;
    std::optional<FieldCondition> visibleWhen;
};

using StepContent = std::variant<FormSection, RepeatingGroup>;

struct FormStep {
    std::string key;
    std::string label;
    std::string title;
    std::vector<StepContent> content;
};

// Review layout ----------------------------------------------------------------------------------

struct ReviewField {
    std::string key;
    std::string label;
    std::string format; // "date", "enum", "boolean", "signature" or empty (plain text)
};

struct ReviewSection {
    std::string title;
    std::optional<int> columns; // 1: single column; anything else: two
    std::vector<ReviewField> fields;
};

// One block per item of the repeating group `key`; field keys of `sections` are item keys.
struct ReviewRepeating {
    std::string key;
    std::string titleTemplate;
    std::vector<ReviewSection> sections;
};

using ReviewEntry = std::variant<ReviewSection, ReviewRepeating>;

struct ReviewLayout {
    std::vector<ReviewEntry> sections;
};

// PDF layout -------------------------------------------------------------------------------------

struct PdfField {
    std::string key;
    std::string label;
    std::string format; // "date", "enum", "boolean", "dB", "%", "ppm" or empty
};

struct PdfCover {
    std::vector<PdfField> fields;
    std::optional<std::string> disclaimer;
    std::optional<std::string> title; // carried, not printed
    std::optional<std::string> subtitle;
};

struct PdfTable {
    std::string title;
    std::vector<PdfField> rows;
    std::optional<double> labelWidth; // millimetres; 55 when absent
};

// A column of a repeating or checklist section. Keys "_index" and "_makeModel" are computed.
struct PdfColumn {
    std::string key;
    std::string header;          // may hold a line break
    std::optional<double> width; // millimetres
    std::string format;
};

struct PdfRepeating {
    std::string key;
    std::string title;
    std::vector<PdfColumn> columns;
};

struct PdfChecklist {
    std::string key;
    std::string title;
    std::vector<PdfColumn> columns;
};

struct PdfSignatureInfo {
    std::string key;
    std::string label;
};

struct PdfSignature {
    std::string label;
    std::string signatureKey;
    std::optional<std::string> nameKey;
    std::string dateKey;
    std::vector<PdfSignatureInfo> additionalInfo;
};

struct PdfSignatures {
    std::string title;
    std::vector<PdfSignature> signatures;
};

struct PdfPageBreak {};

using PdfSection = std::variant<PdfCover, PdfTable, PdfRepeating, PdfChecklist, PdfSignatures, PdfPageBreak>;

struct PdfLayout {
    std::string title;
    std::optional<std::string> subtitle;
    std::optional<std::string> certRefField;
    std::optional<std::string> issueDateField; // defaults to the schema's issueDateField
    std::optional<std::string> expiryDateField;
    std::vector<PdfSection> sections;
};

// Checklist and warnings ----------------------------------------------------------------------------

enum class Severity { Required, Advisory };

struct ChecklistItem {
    std::string label;
    std::string field;                    // path of the value checked
    std::optional<FieldCondition> expect; // without `field`; none means "truthy"
    Severity severity = Severity::Required;
    std::optional<std::string> helpText;
};

struct ComplianceChecklist {
    std::string title;
    std::vector<ChecklistItem> items;
};

// Numeric advisory rule: fires when the value at `field` compares with `value` (or with the value at
// `compareField`) as `op` says ("gt", "lt", "gte", "lte"). With `repeatKey`, applied to every item.
struct WarningRule {
    std::string field;
    std::string op;
    std::optional<double> value;
    std::optional<std::string> compareField;
    std::optional<std::string> repeatKey;
    std::string message;
};

struct FormSchema {
    std::string typeCode;
    std::string country;
    std::string title;
    int version = 1;
    std::optional<int> defaultValidityMonths; // none (absent or null): the catalogue's applies
    std::string issueDateField;
    std::vector<FormStep> steps;
    ReviewLayout review;
    PdfLayout pdf;
    std::optional<ComplianceChecklist> complianceChecklist;
    std::vector<WarningRule> warnings;
};

// Parses and checks a schema document. Fails with "<json path>: <fault>" for the first fault found
// (malformed JSON, a missing or mistyped key, a dangling reference, ...).
Result<FormSchema> parseFormSchema(std::string_view jsonText);

// The top-level field with that key (in any step section), or nullptr.
const FormField* findTopLevelField(const FormSchema& schema, std::string_view key);

// The repeating group with that key (in any step), or nullptr.
const RepeatingGroup* findRepeatingGroup(const FormSchema& schema, std::string_view key);

} // namespace quorvel::certificates
