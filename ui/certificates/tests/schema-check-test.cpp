/*
 * Checks the schema checker and the schema parser against the GS-01 schema and a set of fixture
 * files. checkSchemaFile takes a file name and text and returns messages prefixed with that name.
 * checkSchemaText returns faults that formatSchemaFault turns into such messages, and
 * parseFormSchema builds the FormSchema model or fails with the first fault. The fault loop runs
 * each fixture through both the checker and the parser, so anything the checker rejects also fails
 * to load.
 */
#include "quorvel/certificates/form-schema.h"
#include "quorvel/certificates/schema-check.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

using namespace quorvel::certificates;

namespace {

// Fixture directory given at build time through QUORVEL_CERT_FIXTURES.
const std::string kFixtures = QUORVEL_CERT_FIXTURES;

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // EXPECT rather than ASSERT, because gtest's ASSERT macros only work in functions returning
    // void; a missing file gives a failure and an empty text.
    EXPECT_TRUE(in) << path;
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string fixture(const std::string& name) {
    return readFile(kFixtures + "/schema-check/" + name);
}

std::string joined(const std::vector<std::string>& lines) {
    // Each line ends with a line feed, so an empty list gives an empty string and a clean result
    // compares equal to it.
    std::string all;
    for (const auto& l : lines)
        all += l + "\n";
    return all;
}

} // namespace

TEST(SchemaCheck, acceptsTheGasSafetyRecordAndTheMinimalFixture) {
    // GS-01 is read from the schemas folder two levels above the fixture directory.
    std::string gs01 = readFile(kFixtures + "/../../schemas/gb/GS-01.json");
    // The checker judges the document's place by the name passed here, which matches the document.
    EXPECT_EQ(joined(checkSchemaFile("schemas/gb/GS-01.json", gs01)), "");
    EXPECT_EQ(joined(checkSchemaFile("minimal-valid.json", fixture("minimal-valid.json"))), "");
}

// Each fixture is the minimal schema with one fault; the first message names the file, the JSON path
// of the fault and what is wrong.
TEST(SchemaCheck, rejectsEachKindOfFaultWithItsJsonPath) {
    struct Case {
        std::string file;
        std::string firstMessage;
    };
    // Each expected message is the JSON path from the document root, then the fault. Keys inside a
    // repeating group are resolved against that group, so a condition or review key naming state
    // is looked up among the fields of items.
    const std::vector<Case> cases{
        {"invalid-json.json", "not valid JSON: parse error at line 6, column 24"},
        {"duplicate-json-member.json", "duplicate JSON member \"title\""},
        {"missing-label.json", "steps[0].content[0].fields[2]: missing required key \"label\""},
        {"misspelt-key.json", "steps[0].content[0].fields[5].visibileWhen: unknown key \"visibileWhen\""},
        {"duplicate-field-key.json", "steps[2].content[0].fields[2]: duplicate key \"visitDate\" (first used "
                                     "at steps[0].content[0].fields[2])"},
        {"duplicate-item-key.json",
         "steps[1].content[0].sections[0].fields[3]: duplicate key \"code\" (first used "
         "at steps[1].content[0].sections[0].fields[0])"},
        {"group-key-clashes-with-field.json",
         "steps[1].content[1]: duplicate key \"certRef\" (first used at steps[0].content[0].fields[0])"},
        {"empty-option-value.json", "steps[0].content[0].fields[3].options[1].value: must not be empty"},
        {"duplicate-option-value.json",
         "steps[1].content[0].sections[0].fields[2].options[1].value: duplicate option value \"ok\""},
        {"default-not-an-option.json",
         "steps[0].content[0].fields[3].defaultValue: default \"maybe\" is not one of the options"},
        {"unknown-operator.json",
         "steps[0].content[0].fields[5].visibleWhen.op: unknown operator \"contains\""},
        {"in-needs-a-list.json",
         "steps[1].content[0].sections[0].fields[4].visibleWhen.value: operator \"in\" "
         "needs a list of texts, found text"},
        {"condition-names-missing-field.json",
         "steps[1].content[0].sections[0].fields[4].visibleWhen.field: no "
         "field of group \"items\" has the key \"state\""},
        {"issue-date-not-a-date.json", "issueDateField: \"certRef\" is not a top-level date field"},
        {"issue-date-inside-group.json", "issueDateField: \"code\" is not a top-level date field"},
        {"cert-ref-field-missing.json",
         "pdf.certRefField: no field of the form has the key \"certificateRef\""},
        {"review-key-missing.json",
         "review.sections[1].sections[0].fields[1].key: no field of group \"items\" has the key \"state\""},
        {"pdf-row-missing.json", "pdf.sections[1].rows[1].key: no field of the form has the key \"reading\""},
        {"signature-date-key-missing.json",
         "pdf.sections[5].signatures[0].dateKey: no field of the form has the key \"signedOn\""},
        {"template-placeholder-unknown.json",
         "steps[1].content[0].titleTemplate: placeholder {title} names no field of group \"items\""},
        {"default-item-incomplete.json", "steps[1].content[0].defaultItem: missing item key \"limit\""},
        {"warning-repeat-key-missing.json", "warnings[1].repeatKey: no repeating group has the key \"item\""},
    };
    for (const Case& c : cases) {
        auto messages = checkSchemaFile(c.file, fixture(c.file));
        ASSERT_FALSE(messages.empty()) << c.file << " was accepted";
        // rfind at position 0 is a prefix test: the first message must begin with the file name
        // and the expected text, and may go on after it.
        EXPECT_EQ(messages.front().rfind(c.file + ": " + c.firstMessage, 0), 0u) << c.file << " gave:\n"
                                                                                 << joined(messages);
        // The same document never loads at run time either.
        EXPECT_FALSE(parseFormSchema(fixture(c.file)).ok()) << c.file;
    }
}

TEST(SchemaCheck, documentMustMatchItsLocationAndTheCatalogue) {
    std::string gs01 = readFile(kFixtures + "/../../schemas/gb/GS-01.json");
    // The folder, gb or ie, is compared with the document's country, shown upper-case in the
    // message.
    EXPECT_EQ(joined(checkSchemaFile("schemas/ie/GS-01.json", gs01)),
              "schemas/ie/GS-01.json: country: is \"GB\" but the file is in the folder of \"IE\"\n");
    // The file name must match the document's typeCode.
    EXPECT_EQ(joined(checkSchemaFile("schemas/gb/GS-02.json", gs01)),
              "schemas/gb/GS-02.json: typeCode: is \"GS-01\" but the file is named after \"GS-02\"\n");

    std::string unknownType = fixture("minimal-valid.json");
    // Replaces the quoted type code, 7 characters with its quotes, so the JSON stays valid and
    // only the catalogue lookup fails.
    unknownType.replace(unknownType.find("\"OT-01\""), 7, "\"ZZ-99\"");
    auto faults = checkSchemaText(unknownType);
    // The minimal fixture has no other fault, so exactly one is reported.
    ASSERT_EQ(faults.size(), 1u);
    // checkSchemaText knows no file name; formatSchemaFault puts it in front.
    EXPECT_EQ(formatSchemaFault("x.json", faults[0]), "x.json: typeCode: the catalogue has no type GB/ZZ-99");
}

TEST(SchemaCheck, parseReportsTheFirstFaultAsAnError) {
    auto parsed = parseFormSchema(fixture("pdf-row-missing.json"));
    ASSERT_FALSE(parsed.ok());
    EXPECT_EQ(parsed.error().code, "schema_invalid");
    // The error message is the fault alone, with no file name prefix.
    EXPECT_EQ(parsed.error().message,
              "pdf.sections[1].rows[1].key: no field of the form has the key \"reading\"");
    // Empty text and a top-level array are both rejected.
    EXPECT_FALSE(parseFormSchema("").ok());
    EXPECT_FALSE(parseFormSchema("[]").ok());
}

TEST(SchemaCheck, minimalFixtureParsesIntoTheModel) {
    auto parsed = parseFormSchema(fixture("minimal-valid.json"));
    ASSERT_TRUE(parsed.ok()) << parsed.error().message;
    const FormSchema& s = *parsed;
    EXPECT_EQ(s.version, 2);
    // A null validity is read as an absent value, not as 0.
    EXPECT_FALSE(s.defaultValidityMonths); // null
    ASSERT_EQ(s.steps.size(), 3u);
    const auto& group = std::get<RepeatingGroup>(s.steps[1].content[0]);
    EXPECT_EQ(group.maxItems, 5);
    EXPECT_TRUE(group.collapsible);
    const auto& notes = std::get<RepeatingGroup>(s.steps[1].content[1]);
    EXPECT_EQ(notes.minItems, 0);
    // Fields are indexed in document order within the group's first section.
    const FormField* measured = &group.sections[0].fields[4];
    ASSERT_TRUE(measured->visibleWhen);
    EXPECT_EQ(std::get<std::vector<std::string>>(*measured->visibleWhen->value),
              (std::vector<std::string>{"ok", "c2"}));
    const FormField* readings = findTopLevelField(s, "readings");
    ASSERT_TRUE(readings && readings->validation);
    EXPECT_EQ(readings->validation->max, 1000);
    EXPECT_EQ(std::get<double>(*readings->defaultValue), 0);
    // Returns a pointer into the parsed schema itself, so it compares equal to the group reached
    // through steps.
    EXPECT_EQ(findRepeatingGroup(s, "items"), &group);
    EXPECT_EQ(findTopLevelField(s, "code"), nullptr); // item keys are not top-level
    ASSERT_EQ(s.pdf.sections.size(), 6u);
    const auto& columns = std::get<PdfRepeating>(s.pdf.sections[3]).columns;
    // The line feed inside the column header is kept as it stands.
    EXPECT_EQ(columns[2].header, "Measured\n(ppm)");
    EXPECT_FALSE(columns[1].width);
    // A page break counts as a section of its own, here at index 2.
    EXPECT_TRUE(std::holds_alternative<PdfPageBreak>(s.pdf.sections[2]));
    EXPECT_EQ(s.complianceChecklist->items[2].severity, Severity::Advisory);
    EXPECT_TRUE(std::holds_alternative<ReviewRepeating>(s.review.sections[1]));
    ASSERT_EQ(s.warnings.size(), 2u);
    EXPECT_EQ(s.warnings[1].compareField, "limit");
}
