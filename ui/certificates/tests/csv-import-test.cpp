/*
 * Imports CSV text as items of a repeating form group. importCsv splits the text into rows,
 * decides whether the first row is a heading, and maps columns to the group's data fields either
 * by heading match or by position. Each item starts from the group's default item. The result
 * carries the items, the heading flag and the data row count; csvPreviewText and csvReplaceText
 * build user messages from the group's item label. The builders below make a five-field appliance
 * group, with an information field between its data fields, and a six-field group.
 */
#include "quorvel/certificates/csv-import.h"

#include <gtest/gtest.h>

#include <string>

using namespace quorvel::certificates;
using nlohmann::json;

namespace {

FormField field(std::string key, std::string label, FieldType type = FieldType::Text) {
    FormField f;
    f.key = std::move(key);
    f.label = std::move(label);
    f.type = type;
    return f;
}

// Appliances: Location, Make, Model in one sub-section; an information box and Serial number in another.
RepeatingGroup appliances(std::optional<int> maxItems = std::nullopt) {
    RepeatingGroup g;
    g.key = "appliances";
    g.itemLabel = "Appliance";
    g.maxItems = maxItems;
    // An imported item starts from these values. A column mapped by heading overwrites its field;
    // unmatched fields keep these defaults, such as "not recorded" and false.
    g.defaultItem = {{"location", std::string()},
                     {"make", std::string()},
                     {"model", std::string()},
                     {"serialNumber", std::string("not recorded")},
                     {"serviced", false}};
    FormSection a;
    a.key = "identity";
    a.fields = {field("location", "Location"), field("make", "Make"), field("model", "Model")};
    FormSection b;
    b.key = "details";
    // The information field holds no data, so positional mapping skips it, and the fourth column
    // goes to serialNumber.
    b.fields = {field("note", "Record the serial number from the data plate", FieldType::Info),
                field("serialNumber", "Serial number"), field("serviced", "Serviced", FieldType::Checkbox)};
    g.sections = {a, b};
    return g;
}

// Six fields labelled One..Six.
RepeatingGroup sixFields() {
    RepeatingGroup g;
    g.key = "items";
    g.itemLabel = "Inspection item";
    FormSection s;
    s.key = "s";
    const char* labels[] = {"Circuit", "Description", "Type", "Rating", "Zs", "Result"};
    const char* keys[] = {"c", "d", "t", "r", "z", "res"};
    for (int i = 0; i < 6; ++i) {
        s.fields.push_back(field(keys[i], labels[i]));
        // Every key defaults to an empty string, so a field no heading matches reads "".
        g.defaultItem.emplace_back(keys[i], std::string());
    }
    g.sections = {s};
    return g;
}

} // namespace

// Cells are trimmed, and blank or white-space-only lines are dropped. Inside quotes, commas are
// kept and a doubled quote gives one quote. A line holding only a pair of quotes gives one empty
// cell.
TEST(CsvRows, quotesCommasAndBlankLines) {
    auto rows = parseCsvRows("a, b ,c\r\n\r\n   \n\"x, \"\"y\"\"\",  z  \n\"\"\n");
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0], (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(rows[1], (std::vector<std::string>{"x, \"y\"", "z"}));
    EXPECT_EQ(rows[2], (std::vector<std::string>{""}));
    // A quoted run does not continue on the next line.
    EXPECT_EQ(parseCsvRows("\"open,\nb").size(), 2u);
    // Going by these two cases, the heading is lower-cased and its spaces, full stops and
    // underscores are removed.
    EXPECT_EQ(normaliseHeading("Serial No."), "serialno");
    EXPECT_EQ(normaliseHeading("serial_no"), "serialno");
}

TEST(CsvImport, headingRowFillsMatchedFieldsAndKeepsDefaultsOfTheRest) {
    auto result = importCsv("Location,Make,Model\nKitchen,Worcester,Greenstar 30i\nLoft,Vaillant,ecoTEC\n",
                            appliances());
    ASSERT_TRUE(result.ok()) << result.error().message;
    EXPECT_TRUE(result->headingRow);
    ASSERT_EQ(result->items.size(), 2u);
    EXPECT_EQ(result->items[0], (json{{"location", "Kitchen"},
                                      {"make", "Worcester"},
                                      {"model", "Greenstar 30i"},
                                      {"serialNumber", "not recorded"},
                                      {"serviced", false}}));
    EXPECT_EQ(result->items[1]["model"], "ecoTEC");
    // The item label is pluralised and lower-cased for the count.
    EXPECT_EQ(csvPreviewText(*result, appliances()), "Ready to import 2 appliances");
    EXPECT_EQ(csvReplaceText(appliances()), "This will replace all existing appliances in this section.");
}

// A heading matches a field whose normalised label contains it, so "serial" matches
// "serialnumber". A checkbox field receives the cell text "yes", not a boolean.
TEST(CsvImport, headingsMatchByNormalisedContainmentInFileOrder) {
    // Columns may come in any order and case; "serial" is part of "serialnumber"; a checkbox gets text.
    auto result = importCsv("MODEL,serial,Make,Serviced\nGreenstar,SN-1,Worcester,yes\n", appliances());
    ASSERT_TRUE(result.ok());
    EXPECT_EQ(result->items[0], (json{{"location", ""},
                                      {"make", "Worcester"},
                                      {"model", "Greenstar"},
                                      {"serialNumber", "SN-1"},
                                      {"serviced", "yes"}}));
}

// Without a heading row, columns go to the data fields in order. The fifth cell goes to the
// checkbox as text, and the sixth, "extra", has no field and is dropped.
TEST(CsvImport, withoutHeadingsColumnsMapByPositionSkippingInformationFields) {
    auto result = importCsv("Kitchen,Worcester,Greenstar,SN-9,x,extra\nHall,Ideal\n", appliances());
    ASSERT_TRUE(result.ok());
    EXPECT_FALSE(result->headingRow);
    ASSERT_EQ(result->items.size(), 2u);
    EXPECT_EQ(result->items[0], (json{{"location", "Kitchen"},
                                      {"make", "Worcester"},
                                      {"model", "Greenstar"},
                                      {"serialNumber", "SN-9"},
                                      {"serviced", "x"}}));
    // A short row leaves the mapped fields it lacks empty.
    EXPECT_EQ(result->items[1]["model"], "");
    EXPECT_EQ(result->items[1]["serialNumber"], "");
    EXPECT_EQ(csvPreviewText(*result, appliances()), "Ready to import 2 appliances");
}

// Only "Circuit" matches, one of six, which is fewer than half, so the headings are ignored. The
// row still counts as a heading and is skipped, and data maps by position.
TEST(CsvImport, headingMatchingFewerThanHalfFallsBackToPositionAndSkipsTheHeading) {
    auto result = importCsv("Circuit,Foo,Bar,Baz,Qux,Quux\n1,Lights,B,6,0.8,pass\n", sixFields());
    ASSERT_TRUE(result.ok());
    EXPECT_TRUE(result->headingRow);
    ASSERT_EQ(result->items.size(), 1u);
    EXPECT_EQ(result->items[0],
              (json{{"c", "1"}, {"d", "Lights"}, {"t", "B"}, {"r", "6"}, {"z", "0.8"}, {"res", "pass"}}));
    // The singular form is used for a count of one.
    EXPECT_EQ(csvPreviewText(*result, sixFields()), "Ready to import 1 inspection item");

    // Three of six is half: the matching stands.
    auto half = importCsv("Circuit,Description,Type,Foo,Bar,Qux\n1,Lights,B,6,0.8,pass\n", sixFields());
    ASSERT_TRUE(half.ok());
    EXPECT_EQ(half->items[0],
              (json{{"c", "1"}, {"d", "Lights"}, {"t", "B"}, {"r", ""}, {"z", ""}, {"res", ""}}));
}

// Empty cells match no field and do not make a heading row, so both rows are data. The empty first
// cell goes to location and "Kitchen" to make.
TEST(CsvImport, emptyCellsNeitherMakeAHeadingRowNorMatchFields) {
    auto result = importCsv(",Kitchen,,\nx,Hall,,\n", appliances());
    ASSERT_TRUE(result.ok());
    EXPECT_FALSE(result->headingRow);
    EXPECT_EQ(result->items.size(), 2u);
    EXPECT_EQ(result->items[0]["make"], "Kitchen");
}

// maxItems keeps the first 100 items, but dataRows counts all 120 rows after the heading.
TEST(CsvImport, maxItemsCutsTheItemsButCountsEveryRow) {
    std::string csv = "Location,Make\n";
    for (int i = 1; i <= 120; ++i)
        csv += "Room " + std::to_string(i) + ",Make\n";
    auto result = importCsv(csv, appliances(100));
    ASSERT_TRUE(result.ok());
    EXPECT_EQ(result->dataRows, 120u);
    ASSERT_EQ(result->items.size(), 100u);
    EXPECT_EQ(result->items.back()["location"], "Room 100");
}

// Text that is empty or only white space gives the empty-file message; a heading with nothing but
// blank lines after it gives the no-data-rows message.
TEST(CsvImport, failuresGiveTheFixedMessages) {
    struct Case {
        std::string file;
        std::string_view message;
    };
    const Case cases[] = {
        {"", kCsvEmptyMessage},
        {" \r\n\n\t\n", kCsvEmptyMessage},
        {"Location,Make,Model\n", kCsvNoDataRowsMessage},
        {"Location,Make,Model\n\n  \n", kCsvNoDataRowsMessage},
    };
    for (const auto& c : cases) {
        auto result = importCsv(c.file, appliances());
        ASSERT_FALSE(result.ok()) << c.file;
        EXPECT_EQ(result.error().message, c.message) << c.file;
    }
}

// A leading UTF-8 byte order mark is removed before the first cell. Text that is not valid UTF-8
// is read as Windows-1252 and re-encoded as UTF-8, as the expected bytes show.
TEST(CsvImport, readsUtf8WithByteOrderMarkAndWindows1252Exports) {
    auto utf8 = importCsv("\xEF\xBB\xBFKitchen,Caf\xC3\xA9\n", appliances());
    ASSERT_TRUE(utf8.ok());
    EXPECT_EQ(utf8->items[0]["location"], "Kitchen");
    EXPECT_EQ(utf8->items[0]["make"], "Caf\xC3\xA9");
    auto cp1252 = importCsv("Location,Make\nKitchen,\xA3"
                            "40 \x96 Caf\xE9\n",
                            appliances());
    ASSERT_TRUE(cp1252.ok());
    EXPECT_EQ(cp1252->items[0]["make"], "\xC2\xA3"
                                        "40 \xE2\x80\x93 Caf\xC3\xA9");
}
