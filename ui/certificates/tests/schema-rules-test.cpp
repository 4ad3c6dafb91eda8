/*
 * Checks the form-rule helpers that schemas drive: condition operators and truthiness, dotted-path
 * reads and copy-returning path writes, repeating-item title templates, compliance checklists,
 * warning rules, default form data, ISO dates and validity periods. Most tests are tables of cases
 * run in a loop, with the case name or input streamed into the failure message so a broken row can
 * be found. Form data is an nlohmann json value throughout, and a missing field is handed to the
 * low-level helpers as a null pointer. The defaults test parses a fixture file from the
 * QUORVEL_CERT_FIXTURES directory.
 */
#include "quorvel/certificates/schema-rules.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

using namespace quorvel::certificates;
using nlohmann::json;
using namespace std::chrono;

namespace {

using List = std::vector<std::string>;

// Reads the whole file as bytes; a file that cannot be opened yields empty text rather than an
// error.
std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

} // namespace

// The table fixes the operator rules: eq and neq compare kind as well as content, so text "3"
// never equals number 3; a missing value fails eq and passes neq and notIn; in and notIn both fail
// unless the comparand is a list of text; lte and gte accept numbers, or text that parses fully
// after trimming spaces, and refuse empty text, words, trailing characters, infinity, booleans and
// text comparands; an unknown operator holds.
TEST(Conditions, operatorsCompareKindAndContent) {
    struct Case {
        const char* name;
        std::optional<json> value; // none: missing
        std::string op;
        std::optional<ConditionValue> comparand;
        bool holds;
    };
    const std::vector<Case> cases{
        {"eq text 3 on text 3", json("3"), "eq", ConditionValue{std::string("3")}, true},
        {"eq number 3 on text 3", json("3"), "eq", ConditionValue{3.0}, false},
        {"eq number 3 on number 3", json(3), "eq", ConditionValue{3.0}, true},
        {"eq true on text true", json("true"), "eq", ConditionValue{true}, false},
        {"eq true on true", json(true), "eq", ConditionValue{true}, true},
        {"eq on missing", std::nullopt, "eq", ConditionValue{std::string("")}, false},
        {"eq list never equal", json("a"), "eq", ConditionValue{List{"a"}}, false},
        {"neq on missing", std::nullopt, "neq", ConditionValue{std::string("yes")}, true},
        {"neq same", json("yes"), "neq", ConditionValue{std::string("yes")}, false},
        {"neq other kind", json(1), "neq", ConditionValue{std::string("1")}, true},
        {"in list holding value", json("RCD"), "in", ConditionValue{List{"RCBO", "RCD"}}, true},
        {"in list without value", json("MCB"), "in", ConditionValue{List{"RCBO", "RCD"}}, false},
        {"in with text comparand", json("RCD"), "in", ConditionValue{std::string("RCD")}, false},
        {"in with number value", json(1), "in", ConditionValue{List{"1"}}, false},
        {"notIn list without value", json("MCB"), "notIn", ConditionValue{List{"RCD"}}, true},
        {"notIn list with value", json("RCD"), "notIn", ConditionValue{List{"RCD"}}, false},
        {"notIn with text comparand", json("MCB"), "notIn", ConditionValue{std::string("RCD")}, false},
        {"notIn on missing", std::nullopt, "notIn", ConditionValue{List{"RCD"}}, true},
        {"truthy on empty list", json::array(), "truthy", std::nullopt, true},
        {"falsy on empty text", json(""), "falsy", std::nullopt, true},
        {"falsy on text 0", json("0"), "falsy", std::nullopt, false},
        {"lte 0.18 on text 0.15", json("0.15"), "lte", ConditionValue{0.18}, true},
        {"lte 0.18 on text 0.18 with spaces", json(" 0.18 "), "lte", ConditionValue{0.18}, true},
        {"lte 0.18 on text 0.2", json("0.2"), "lte", ConditionValue{0.18}, false},
        {"lte 0.18 on empty text", json(""), "lte", ConditionValue{0.18}, false},
        {"lte 0.18 on spaces", json("   "), "lte", ConditionValue{0.18}, false},
        {"lte 0.18 on words", json("n/a"), "lte", ConditionValue{0.18}, false},
        {"lte 0.18 on trailing text", json("0.1abc"), "lte", ConditionValue{0.18}, false},
        {"lte 0.18 on missing", std::nullopt, "lte", ConditionValue{0.18}, false},
        {"lte with text comparand", json("0.1"), "lte", ConditionValue{std::string("0.18")}, false},
        {"lte on boolean", json(false), "lte", ConditionValue{1.0}, false},
        {"gte on number", json(5), "gte", ConditionValue{5.0}, true},
        {"gte on negative text", json("-2"), "gte", ConditionValue{-3.0}, true},
        {"gte refuses infinity text", json("inf"), "gte", ConditionValue{0.0}, false},
        {"unknown operator holds", json("x"), "matches", ConditionValue{std::string("y")}, true},
    };
    for (const Case& c : cases) {
        // A null pointer is how conditionMatches learns that the field is missing, as opposed to
        // present with a json null.
        const json* value = c.value ? &*c.value : nullptr;
        EXPECT_EQ(conditionMatches(value, c.op, c.comparand), c.holds) << c.name;
    }
}

// In this table null, false, numeric zero and empty text are falsy, while text such as "0", " " or
// "false", an empty list and an empty object all count as truthy.
TEST(Conditions, truthinessFollowsTheFormRules) {
    struct Case {
        std::optional<json> value;
        bool truthy;
    };
    const std::vector<Case> cases{
        {std::nullopt, false}, {json(nullptr), false}, {json(false), false}, {json(0), false},
        {json(0.0), false},    {json(""), false},      {json("0"), true},    {json(" "), true},
        {json::array(), true}, {json::object(), true}, {json(true), true},   {json(-1), true},
        {json("false"), true},
    };
    for (const Case& c : cases) {
        const json* value = c.value ? &*c.value : nullptr;
        EXPECT_EQ(isTruthy(value), c.truthy) << (c.value ? c.value->dump() : "missing");
    }
}

// An absent condition holds. The third argument names a repeating item and the field is then read
// inside it: "circuits.1" is the radial circuit, "circuits.0" the ring one, and "circuits.7" lies
// past the end, so the field is missing and eq fails.
TEST(Conditions, evaluateOnFormDataAndRepeatingItems) {
    json data = {{"deviceType", "RCD"},
                 {"appliances", json::array()},
                 {"circuits", {{{"type", "ring"}}, {{"type", "radial"}}}}};
    EXPECT_TRUE(evaluateCondition(std::nullopt, data));
    EXPECT_TRUE(evaluateCondition(FieldCondition{"appliances", "truthy", std::nullopt}, data));
    EXPECT_TRUE(evaluateCondition(FieldCondition{"deviceType", "in", List{"RCBO", "RCD"}}, data));
    FieldCondition radial{"type", "eq", std::string("radial")};
    EXPECT_FALSE(evaluateCondition(radial, data, "circuits.0"));
    EXPECT_TRUE(evaluateCondition(radial, data, "circuits.1"));
    EXPECT_FALSE(evaluateCondition(radial, data, "circuits.7"));
}

// Numeric segments index lists only when written as plain decimal, so "01" and "-1" find nothing,
// and neither does an index past the end; a name segment on a list, or any segment below text or a
// json null, also gives a null pointer, while a path ending at a list item returns that whole
// object.
TEST(Paths, getPathStopsAtMissingValuesAndSingleValues) {
    json data = {{"appliances", {{{"make", "A"}}, {{"make", "B"}}, {{"make", "C"}}}},
                 {"name", "x"},
                 {"nothing", nullptr}};
    struct Case {
        std::string path;
        std::optional<json> expected;
    };
    const std::vector<Case> cases{
        {"appliances.2.make", json("C")},      {"appliances.5.make", std::nullopt},
        {"appliances.01.make", std::nullopt},  {"appliances.-1.make", std::nullopt},
        {"appliances.make", std::nullopt},     {"name.length", std::nullopt},
        {"nothing.deeper", std::nullopt},      {"missing", std::nullopt},
        {"appliances.0", json{{"make", "A"}}},
    };
    for (const Case& c : cases) {
        const json* found = getPath(data, c.path);
        if (!c.expected)
            EXPECT_EQ(found, nullptr) << c.path;
        else {
            ASSERT_NE(found, nullptr) << c.path;
            EXPECT_EQ(*found, *c.expected) << c.path;
        }
    }
}

// setPath returns a changed copy and leaves its input alone. A missing step is created according
// to the segment after it: a number makes a list, a name makes an object. Lists are padded with
// nulls up to the index, so "items.2" on a null gives [null, null, "x"]; inside an existing object
// a number is used as a key, so "map.3" writes key "3".
TEST(Paths, setPathWritesACopyAndCreatesMissingListsAndObjects) {
    const json original = {{"landlordName", "A"}};
    json written = setPath(original, "appliances.0.make", "Worcester");
    EXPECT_EQ(original, (json{{"landlordName", "A"}}));
    EXPECT_EQ(written, (json{{"landlordName", "A"}, {"appliances", {{{"make", "Worcester"}}}}}));

    json nested = setPath(json::object(), "a.b.c", 1);
    EXPECT_EQ(nested, (json{{"a", {{"b", {{"c", 1}}}}}}));

    json padded = setPath(json{{"items", nullptr}}, "items.2", "x");
    EXPECT_EQ(padded["items"], (json{nullptr, nullptr, "x"}));

    json replaced = setPath(written, "appliances.0.make", "Vaillant");
    EXPECT_EQ(replaced["appliances"][0]["make"], "Vaillant");
    EXPECT_EQ(written["appliances"][0]["make"], "Worcester");

    json keyed = setPath(json{{"map", json::object()}}, "map.3", true);
    EXPECT_EQ(keyed["map"]["3"], true);
}

// A step that would have to turn existing text into an object, or index a list by name, throws
// invalid_argument instead of replacing the value.
TEST(Paths, setPathRefusesPathsThatWouldOverwriteAValue) {
    const json data = {{"name", "x"}, {"list", {1, 2}}};
    EXPECT_THROW((void)setPath(data, "name.first", "y"), std::invalid_argument);
    EXPECT_THROW((void)setPath(data, "list.first", "y"), std::invalid_argument);
    EXPECT_EQ(data, (json{{"name", "x"}, {"list", {1, 2}}}));
}

// {n}, {index} and {_index} all give the one-based position, so index 1 renders as 2. Other names
// are read from the item, a missing or empty one gives nothing, and numbers print as their text.
// Spaces left at the end are dropped, so "{make} {model}" with an empty make gives empty text. An
// unclosed brace, {} and a name with a hyphen stay as written.
TEST(TitleTemplates, replaceIndexPlaceholdersAndItemValues) {
    struct Case {
        std::string tmpl;
        json item;
        std::size_t index;
        std::string expected;
    };
    const std::vector<Case> cases{
        {"Appliance {n}", json::object(), 1, "Appliance 2"},
        {"Defect {_index}: {description}", {{"description", "Loose socket"}}, 0, "Defect 1: Loose socket"},
        {"Appliance {index}: {make} {model}", {{"make", "Valor"}}, 2, "Appliance 3: Valor"},
        {"Circuit {circuitNumber}: {designation}",
         {{"circuitNumber", ""}, {"designation", ""}},
         0,
         "Circuit :"},
        {"{make} {model}", {{"make", ""}}, 0, ""},
        {"{code} \u2014 {description}", {{"code", "1.1"}, {"description", "Meter"}}, 0, "1.1 \u2014 Meter"},
        {"Circuit {circuitNumber}", {{"circuitNumber", 3}}, 0, "Circuit 3"},
        {"Reading {value}", {{"value", 0.15}}, 0, "Reading 0.15"},
        {"Left {brace", json::object(), 0, "Left {brace"},
        {"{a-b} {}", json::object(), 0, "{a-b} {}"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(renderTitleTemplate(c.tmpl, c.item, c.index), c.expected) << c.tmpl;
}

// The reference item has no condition and is met with its field filled in; the other two are met
// only when their condition holds. Here the advisory filter item alone is unmet, so the list fails
// until "filter" is acknowledged.
TEST(Checklist, advisoryItemsBlockUntilAcknowledgedAndRequiredItemsAlways) {
    ComplianceChecklist checklist{
        "Checks",
        {{"Reference", "certRef", std::nullopt, Severity::Required, std::nullopt},
         {"Result is pass", "result", FieldCondition{"", "eq", std::string("pass")}, Severity::Required,
          std::nullopt},
         {"Filter fitted", "filter", FieldCondition{"", "eq", true}, Severity::Advisory, std::nullopt}}};
    json data = {{"certRef", "GS-02-2025-001"}, {"result", "pass"}, {"filter", false}};
    auto results = evaluateChecklist(checklist, data);
    ASSERT_EQ(results.size(), 3u);
    EXPECT_TRUE(results[0].met);
    EXPECT_TRUE(results[1].met);
    EXPECT_FALSE(results[2].met);
    EXPECT_EQ(results[2].severity, Severity::Advisory);
    EXPECT_EQ(results[2].field, "filter");
    EXPECT_FALSE(isChecklistSatisfied(results, {}));
    EXPECT_TRUE(isChecklistSatisfied(results, {"filter"}));

    // Acknowledging a required item does not help: once the result fails, the list stays
    // unsatisfied even with both fields acknowledged.
    data["result"] = "fail";
    auto failing = evaluateChecklist(checklist, data);
    EXPECT_FALSE(isChecklistSatisfied(failing, {"filter", "result"}));
}

// Each rule gives a field, an operator, a fixed comparand or a comparand field, an optional
// repeating group and a message. With a group, each item is tested against its own comparand field
// and reported as "Item N", counted from one: 1.9 > 1.37 fires for item 1 and 2.5 > 1.0 for item
// 3, while item 4's empty maxZs and item 5's "abc" stay silent.
TEST(Warnings, repeatingRulesFirePerItemWithItemContext) {
    std::vector<WarningRule> rules{
        {"zs", "gt", std::nullopt, "maxZs", "circuits", "Measured Zs exceeds maximum Zs"},
        {"coReading", "gt", 200.0, std::nullopt, std::nullopt, "CO reading exceeds 200 ppm"},
        {"flueTemp", "gte", 250.0, std::nullopt, std::nullopt, "Flue temperature high"},
        {"ratio", "lte", 0.004, std::nullopt, std::nullopt, "Ratio low"},
        {"noComparand", "gt", std::nullopt, std::nullopt, std::nullopt, "never"},
        {"zs", "gt", std::nullopt, "maxZs", "missingGroup", "never"},
    };
    json data = {{"circuits",
                  {{{"zs", "1.9"}, {"maxZs", "1.37"}},
                   {{"zs", "0.8"}, {"maxZs", "1.37"}},
                   {{"zs", 2.5}, {"maxZs", 1.0}},
                   {{"zs", "0.9"}, {"maxZs", ""}},
                   {{"zs", "abc"}, {"maxZs", "1"}}}},
                 {"coReading", "250"},
                 {"flueTemp", "250"},
                 {"ratio", "0.004"},
                 {"noComparand", 5}};
    auto fired = evaluateWarnings(rules, data);
    // Firings follow rule order, then item order; top-level rules carry an empty context, gte and
    // lte fire on equal values, and the rule without a comparand and the one with an absent group
    // fire nothing.
    ASSERT_EQ(fired.size(), 5u);
    EXPECT_EQ(fired[0].context, "Item 1");
    EXPECT_EQ(fired[1].context, "Item 3");
    EXPECT_EQ(fired[1].message, "Measured Zs exceeds maximum Zs");
    EXPECT_EQ(fired[2].message, "CO reading exceeds 200 ppm");
    EXPECT_EQ(fired[2].context, "");
    EXPECT_EQ(fired[3].message, "Flue temperature high");
    EXPECT_EQ(fired[4].message, "Ratio low");

    // Empty text or words never fire a numeric rule, and a field that is absent, such as ratio
    // here, fires nothing either.
    json quiet = {{"coReading", ""}, {"flueTemp", "n/a"}};
    EXPECT_TRUE(evaluateWarnings(rules, quiet).empty());
}

// Defaults are built with today fixed at 1 March 2025, so fields that take today read
// "2025-03-01". Integer defaults stay integers, the two initial items keep their given values with
// empty text in their other columns, and info_declaration gets no entry at all.
TEST(Defaults, buildFromFieldDefaultsInitialItemsAndMinimums) {
    auto schema =
        parseFormSchema(readFile(std::string(QUORVEL_CERT_FIXTURES) + "/schema-check/minimal-valid.json"));
    ASSERT_TRUE(schema.ok()) << schema.error().message;
    json data = buildFormDefaults(*schema, 2025y / March / 1d);
    EXPECT_EQ(data["certRef"], "");
    EXPECT_EQ(data["issueDate"], "2025-03-01");
    EXPECT_EQ(data["visitDate"], "2025-01-31");
    EXPECT_EQ(data["outcome"], "pass");
    EXPECT_EQ(data["readings"], 0);
    EXPECT_TRUE(data["readings"].is_number_integer());
    EXPECT_EQ(data["confirmed"], false);
    EXPECT_EQ(data["signature"], "");
    EXPECT_EQ(data["signatureDate"], "2025-03-01");
    EXPECT_FALSE(data.contains("info_declaration"));
    ASSERT_EQ(data["items"].size(), 2u);
    EXPECT_EQ(
        data["items"][0],
        (json{{"code", "1.1"}, {"description", "Meter"}, {"status", ""}, {"limit", ""}, {"measured", ""}}));
    EXPECT_EQ(data["items"][1]["status"], "ok");
    ASSERT_EQ(data["notes"].size(), 1u); // a minimum of 0 still starts with one item
    EXPECT_EQ(data["notes"][0], (json{{"text", ""}}));
}

// Parsing demands exactly YYYY-MM-DD with a two-digit month and day and a real calendar date, so
// 2024-02-29 parses while 2025-02-29, month 13, a one-digit month and a trailing time do not.
TEST(Dates, isoDatesRoundTripAndRejectImpossibleDates) {
    EXPECT_EQ(formatIsoDate(2025y / March / 1d), "2025-03-01");
    EXPECT_EQ(parseIsoDate("2024-02-29"), 2024y / February / 29d);
    for (const char* bad : {"2025-02-29", "2025-13-01", "2025-3-01", "25-03-01", "", "2025-03-01T00:00:00Z"})
        EXPECT_FALSE(parseIsoDate(bad)) << bad;
    EXPECT_TRUE(todayUtc().ok());
}

TEST(Validity, schemaValidityTakesPrecedenceOverTheCatalogue) {
    FormSchema schema;
    schema.country = "GB";
    schema.typeCode = "FR-22"; // the catalogue says 12 months
    schema.defaultValidityMonths = 1;
    // A validity set on the schema wins even when it is shorter than the catalogue's.
    EXPECT_EQ(effectiveValidityMonths(schema), 1);
    schema.defaultValidityMonths.reset(); // absent or null: the catalogue applies
    EXPECT_EQ(effectiveValidityMonths(schema), 12);
    schema.typeCode = "GS-04"; // no validity anywhere
    EXPECT_FALSE(effectiveValidityMonths(schema));
    // A code the catalogue does not know also yields no validity.
    schema.typeCode = "ZZ-99";
    EXPECT_FALSE(effectiveValidityMonths(schema));
}
