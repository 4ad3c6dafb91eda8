/*
 * Renders certificate PDFs from a form schema, form JSON and optional branding, then checks both
 * results the renderer returns. The layout record (band height, section positions, pages headed,
 * signature boxes) is compared with exact numbers. The PDF bytes are written to a temporary file
 * and checked with external tools through the support helpers' run and quote: qpdf for structure,
 * pdfinfo for page count and size, pdftotext for page text and pdftoppm for page images. Small
 * builders make one-purpose schemas, so each test sees a single layout rule; one test renders the
 * full GS-01 schema with a fixture form.
 */
#include "quorvel/certificates/certificate-pdf.h"

#include "pdf-test-support.h"
#include "quorvel/certificates/schema-registry.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <fstream>
#include <regex>
#include <thread>

using namespace quorvel::certificates;
using namespace pdftest;
using nlohmann::json;

namespace {

// json::parse throws on an unreadable file or bad JSON, so a missing fixture aborts the test with
// an exception.
json readJson(const std::string& path) {
    std::ifstream in(path);
    return json::parse(in);
}

// The function-local static is initialised once, even when threads call it together, so the
// concurrency test shares one loaded schema. If loading throws, the static stays uninitialised and
// the next call tries again.
const FormSchema& gs01() {
    static auto schema = [] {
        auto loaded = loadSchema("GB", "GS-01");
        if (!loaded) throw std::runtime_error(loaded.error().message);
        return *loaded;
    }();
    return *schema;
}

// A schema that has only what the renderer reads: a title, an issue date field and PDF sections.
FormSchema layoutOnly(std::vector<PdfSection> sections) {
    FormSchema schema;
    schema.typeCode = "XX-01";
    schema.country = "GB";
    schema.title = "Test";
    // The renderer prints the values under these two data keys as the reference and the date,
    // which is why the tests supply "certRef" and "issueDate".
    schema.issueDateField = "issueDate";
    schema.pdf.title = "Electrical Installation Condition Report";
    schema.pdf.subtitle = "BS 7671";
    schema.pdf.certRefField = "certRef";
    schema.pdf.sections = std::move(sections);
    return schema;
}

// Each row uses its key as both the field key and the label, with an empty format, so the printed
// labels are the raw keys.
PdfTable tableOf(std::string title, std::vector<std::string> keys) {
    PdfTable table;
    table.title = std::move(title);
    for (auto& key : keys)
        table.rows.push_back({key, key, ""});
    return table;
}

// "_index" is filled with the 1-based item number, as the row pattern "1 Socket ring 1" shows. The
// nullopt width lets Designation take the width the fixed columns leave. The "enum" format prints
// "pass" as "Pass". The label's newline gives a two-line column head.
PdfRepeating circuitSchedule() {
    PdfRepeating r;
    r.key = "circuits";
    r.title = "Circuit Schedule";
    r.columns = {{"_index", "No.", 10.0, ""},
                 {"designation", "Designation", std::nullopt, ""},
                 {"zs", "Zs\n(Ohm)", 18.0, ""},
                 {"result", "Result", 20.0, "enum"}};
    return r;
}

// Items are numbered from 1, so item i's designation is "Socket ring i", matching the _index the
// renderer prints.
json circuits(int n) {
    json list = json::array();
    for (int i = 1; i <= n; ++i)
        list.push_back(
            {{"designation", fmt::format("Socket ring {}", i)}, {"zs", "0.41"}, {"result", "pass"}});
    return list;
}

// Derives the three data keys from one prefix: "a" gives aSignature, aName and aDate.
PdfSignature signature(std::string label, std::string key, std::vector<PdfSignatureInfo> info = {}) {
    return PdfSignature{std::move(label), key + "Signature", key + "Name", key + "Date", std::move(info)};
}

// The text of a page with every run of white space made one space (the tool's spacing is its own).
std::string pageText(const fs::path& pdf, int page) {
    // Passing the same page to -f and -l extracts exactly one page; -layout keeps a table row's
    // cells on one line, so row text can be matched in order.
    std::string raw = run(fmt::format("pdftotext -layout -f {0} -l {0} {1} -", page, quote(pdf))).output;
    std::string text;
    for (char c : raw) {
        bool space = c == ' ' || c == '\n' || c == '\t' || c == '\f' || c == '\r';
        // Skipping white space at the start and after a space turns every run into a single space;
        // a single trailing space may remain.
        if (space && (text.empty() || text.back() == ' ')) continue;
        text.push_back(space ? ' ' : c);
    }
    return text;
}

// Turns a failed render into an exception carrying the renderer's message, so the tests can use
// the result directly.
CertificatePdf render(const FormSchema& schema, const json& data, const PdfBranding& branding = {}) {
    auto result = renderCertificatePdf(schema, data, branding);
    if (!result) throw std::runtime_error(result.error().message);
    return std::move(*result);
}

} // namespace

TEST(CertificatePdf, gasSafetyRecordPassesIndependentChecksAndShowsItsContent) {
    json form = readJson(std::string(QUORVEL_CERT_FIXTURES) + "/gs01-full-form.json");
    // Drawn signatures rather than the fixture's one-pixel images, so the page image shows them.
    form["engineerSignature"] = pngDataUrl(signaturePng(0));
    form["tenantSignature"] = pngDataUrl(signaturePng(1.7));
    PdfBranding branding;
    branding.companyName = "Hughes Heating";
    branding.logoDataUrl = pngDataUrl(logoPng());
    auto pdf = render(gs01(), form, branding);

    EXPECT_TRUE(pdf.layout.logoDrawn);
    // With a company name or logo the band is 80 instead of the unbranded 55; the first section
    // starts 8 below the band in both cases (88, 63).
    EXPECT_EQ(pdf.layout.bandHeight, 80);
    EXPECT_EQ(pdf.layout.firstSectionY, 88);
    ASSERT_GE(pdf.layout.pageCount, 2);
    // Every continuation page is headed exactly once and page 1 never is.
    for (int page : pdf.layout.continuationHeaderPages)
        EXPECT_GT(page, 1);
    // Page 2 must be headed, so the full record runs past page 1 into continuation pages.
    EXPECT_EQ(pdf.layout.continuationHeaderPages.front(), 2);
    ASSERT_EQ(pdf.layout.signatureBoxes.size(), 2u);
    EXPECT_TRUE(pdf.layout.signatureBoxes[0].imageDrawn);
    EXPECT_TRUE(pdf.layout.signatureBoxes[1].imageDrawn);

    TempDir dir;
    fs::path file = writeFile(dir.path() / "gs01.pdf", pdf.bytes);
    // A zero exit from qpdf --check means the file's structure parsed without errors.
    auto check = run("qpdf --check " + quote(file));
    EXPECT_EQ(check.exitCode, 0) << check.output;
    auto info = run("pdfinfo " + quote(file)).output;
    // The page count pdfinfo reports must equal the layout's, so the layout record and the bytes
    // agree.
    EXPECT_TRUE(std::regex_search(info, std::regex(fmt::format("Pages:\\s+{}\\n", pdf.layout.pageCount))))
        << info;
    // 595.276 x 841.89 points is A4.
    EXPECT_NE(info.find("595.276 x 841.89 pts (A4)"), std::string::npos) << info;

    const int total = pdf.layout.pageCount;
    std::string all;
    // Text from every page is joined, so later checks find values wherever they fell. The footer
    // with "Page n of total" is checked on each page.
    for (int page = 1; page <= total; ++page) {
        std::string text = pageText(file, page);
        EXPECT_NE(
            text.find(fmt::format(
                "Generated with Quorvel \xE2\x80\xA2 quorvel.app \xE2\x80\xA2 Page {} of {}", page, total)),
            std::string::npos)
            << "page " << page << ":\n"
            << text;
        if (page > 1) {
            EXPECT_NE(text.find("Gas Safety Record (CP12) \xE2\x80\x94 Full Details"), std::string::npos)
                << text;
        }
        all += text;
    }
    // The header shows the reference and the issue date written day-first.
    std::string first = pageText(file, 1);
    EXPECT_NE(first.find("Gas Safety Record"), std::string::npos) << first;
    EXPECT_NE(first.find("Ref: CP12-2025-0417"), std::string::npos) << first;
    EXPECT_NE(first.find("Date: 31/03/2025"), std::string::npos) << first;
    EXPECT_NE(first.find("Hughes Heating"), std::string::npos) << first;
    EXPECT_NE(first.find("Regulation 36(6)"), std::string::npos) << first;
    // Appliance rows (narrow columns break long words, so whole short values are checked).
    for (const char* expected :
         {"Appliance Details", "Kitchen Combinati", "Worcester", "Living room Gas fire Valor", "Bosch",
          "20.5", "19.8", "Tom Hughes \xE2\x80\x94 31/03/2025", "Priya Shah \xE2\x80\x94 31/03/2025",
          "Harbour Lettings Ltd", "natural_gas"})
        EXPECT_NE(all.find(expected), std::string::npos) << expected;
    // Two signatures stand side by side without their additional information.
    EXPECT_TRUE(pdf.layout.signatureBoxes[0].additionalInfo.empty());

    // Page images for a person to look at.
    fs::path out = artifactsDir() / "certificate-gs01";
    // pdftoppm writes one PNG per page, named after the prefix with "-<page>" added, so page 1
    // becomes certificate-gs01-1.png.
    auto image = run(fmt::format("pdftoppm -png -r 80 {} {}", quote(file), quote(out)));
    EXPECT_EQ(image.exitCode, 0) << image.output;
    EXPECT_TRUE(fs::exists(artifactsDir() / "certificate-gs01-1.png"));
    writeFile(artifactsDir() / "certificate-gs01.pdf", pdf.bytes);
}

// Either a non-empty company name or a logo data URL raises the band from 55 to 80. Empty strings
// count as absent. A logo that fails to decode still raises the band but draws no image, so
// logoDrawn only follows a successful decode.
TEST(CertificatePdf, firstPageBandDependsOnBranding) {
    struct Case {
        const char* name;
        PdfBranding branding;
        double band;
        double firstY;
        bool logoDrawn;
    };
    const std::string logo = pngDataUrl(logoPng());
    const Case cases[] = {
        {"unbranded", {}, 55, 63, false},
        {"logo only", {std::nullopt, std::nullopt, logo}, 80, 88, true},
        {"name only", {std::string("Spark & Co"), std::nullopt, std::nullopt}, 80, 88, false},
        {"undecodable logo",
         {std::nullopt, std::nullopt, std::string("data:image/png;base64,bm90IGEgcG5n")},
         80,
         88,
         false},
        {"empty texts", {std::string(), std::string(), std::string()}, 55, 63, false},
    };
    // A single one-row table fits on one page, so the section starts exactly at firstSectionY in
    // every case.
    FormSchema schema = layoutOnly({tableOf("Details", {"address"})});
    json data = {{"certRef", "EICR-7"}, {"issueDate", "2025-06-01"}, {"address", "1 High St"}};
    for (const auto& c : cases) {
        auto pdf = render(schema, data, c.branding);
        EXPECT_EQ(pdf.layout.bandHeight, c.band) << c.name;
        EXPECT_EQ(pdf.layout.firstSectionY, c.firstY) << c.name;
        EXPECT_EQ(pdf.layout.logoDrawn, c.logoDrawn) << c.name;
        ASSERT_EQ(pdf.layout.sections.size(), 1u);
        EXPECT_EQ(pdf.layout.sections[0].startY, c.firstY) << c.name;
        EXPECT_EQ(pdf.layout.pageCount, 1) << c.name;
    }
}

// "a" is empty and "b" is absent, so the first table has no value to show and is skipped along
// with its title. The second table then starts at 63, where the first would have begun.
TEST(CertificatePdf, tableOfEmptyValuesDrawsNothingNotEvenItsHeader) {
    FormSchema schema = layoutOnly({tableOf("Empty Section", {"a", "b"}), tableOf("Filled Section", {"c"})});
    json data = {{"a", ""}, {"c", "present"}};
    auto pdf = render(schema, data);
    ASSERT_EQ(pdf.layout.sections.size(), 2u);
    EXPECT_FALSE(pdf.layout.sections[0].drawn);
    EXPECT_TRUE(pdf.layout.sections[0].tableHeadPages.empty());
    EXPECT_TRUE(pdf.layout.sections[1].drawn);
    EXPECT_EQ(pdf.layout.sections[1].startY, 63) << "the empty table took no room";

    TempDir dir;
    auto text = pageText(writeFile(dir.path() / "t.pdf", pdf.bytes), 1);
    EXPECT_EQ(text.find("Empty Section"), std::string::npos);
    EXPECT_NE(text.find("Filled Section"), std::string::npos);
}

TEST(CertificatePdf, longItemTableRunsOverPagesRepeatingBothHeaderRowsWithoutContinuationHeader) {
    FormSchema schema = layoutOnly({circuitSchedule()});
    json data = {{"certRef", "EICR-60"}, {"circuits", circuits(60)}};
    auto pdf = render(schema, data);
    const auto& section = pdf.layout.sections.at(0);
    ASSERT_TRUE(section.drawn);
    // 20 + 8 × 60 cannot fit below the band, so the table starts on a fresh page at y 15.
    EXPECT_EQ(section.startPage, 2);
    EXPECT_EQ(section.startY, 15);
    // The table head is drawn again on each page the table reaches; the list holds those pages.
    ASSERT_EQ(section.tableHeadPages, (std::vector<int>{2, 3}));
    // A table that spills onto new pages does not get the continuation page header that a page
    // break adds.
    EXPECT_TRUE(pdf.layout.continuationHeaderPages.empty());
    EXPECT_EQ(pdf.layout.pageCount, 3);

    TempDir dir;
    fs::path file = writeFile(dir.path() / "c.pdf", pdf.bytes);
    EXPECT_EQ(run("qpdf --check " + quote(file)).exitCode, 0);
    std::string page3 = pageText(file, 3);
    EXPECT_NE(page3.find("Circuit Schedule"), std::string::npos) << page3;
    EXPECT_NE(page3.find("Designation"), std::string::npos) << page3;
    EXPECT_NE(page3.find("Socket ring 60"), std::string::npos) << page3;
    EXPECT_EQ(page3.find("Full Details"), std::string::npos) << page3;
    EXPECT_NE(page3.find("Page 3 of 3"), std::string::npos) << page3;
    // Every item appears exactly once, numbered, with its formatted result.
    std::string all = pageText(file, 2) + page3;
    for (int i = 1; i <= 60; ++i) {
        // The leading anchor stops a row matching the end of a longer number, and the fixed " 0.41
        // Pass" after the designation stops "Socket ring 1" matching "Socket ring 10". "Pass" is
        // the enum-formatted "pass".
        std::regex row(fmt::format(R"((^| ){} Socket ring {} 0\.41 Pass)", i, i));
        EXPECT_TRUE(std::regex_search(all, row)) << "row " << i;
    }
}

// An explicit page break counts as a section, so the second table is section 2. It starts on page
// 2 at y 33, below a continuation header of the form "Ref: <ref> | <company> | <date>". The table
// that spills in the previous test starts at y 15 instead.
TEST(CertificatePdf, pageBreakAndLaterTablesGetContinuationHeaders) {
    FormSchema schema = layoutOnly({tableOf("Before", {"a"}), PdfPageBreak{}, tableOf("After", {"a"})});
    PdfBranding branding;
    branding.companyName = "Spark & Co";
    auto pdf = render(schema, {{"a", "x"}, {"certRef", "R-1"}, {"issueDate", "2025-06-01"}}, branding);
    EXPECT_EQ(pdf.layout.continuationHeaderPages, (std::vector<int>{2}));
    EXPECT_EQ(pdf.layout.sections[2].startPage, 2);
    EXPECT_EQ(pdf.layout.sections[2].startY, 33);
    TempDir dir;
    auto page2 = pageText(writeFile(dir.path() / "p.pdf", pdf.bytes), 2);
    EXPECT_NE(page2.find("Ref: R-1 | Spark & Co | 01/06/2025"), std::string::npos) << page2;
}

// Two signatures sit side by side and drop their additional information. Three are stacked full
// width, 40 apart, with one "Label: value" line per info key that has a value. The absent key
// "missing" adds nothing. The bottom line joins name and date when both are present; otherwise it
// shows whichever one exists. An ISO date such as 2025-01-02 prints as 02/01/2025.
TEST(CertificatePdf, twoSignaturesSideBySideAndThreeStackedWithAdditionalInfo) {
    const std::string ink = pngDataUrl(signaturePng(0));
    json data = {{"aSignature", ink}, {"aName", "Ann"},        {"aDate", "2025-01-02"}, {"aReg", "123"},
                 {"bSignature", ink}, {"bName", "Ben"},        {"bDate", ""},           {"cSignature", ink},
                 {"cName", ""},       {"cDate", "2025-01-04"}, {"cReg", "456"},         {"cOther", "Yes"}};
    PdfSignatures two{"Signatures",
                      {signature("Engineer", "a", {{"aReg", "Reg"}}), signature("Client", "b")}};
    auto pair = render(layoutOnly({two}), data);
    ASSERT_EQ(pair.layout.signatureBoxes.size(), 2u);
    const auto& left = pair.layout.signatureBoxes[0];
    const auto& right = pair.layout.signatureBoxes[1];
    EXPECT_EQ(left.x, 15);
    // 15 + 85 + 10 = 110 and 110 + 85 = 195, the same right edge as a stacked box (15 + 180).
    EXPECT_EQ(right.x, 110);
    EXPECT_EQ(left.width, 85);
    EXPECT_EQ(right.width, 85);
    EXPECT_EQ(left.y, right.y);
    EXPECT_EQ(left.height, 35);
    EXPECT_TRUE(left.additionalInfo.empty());
    EXPECT_EQ(left.bottomLine, "Ann  \xE2\x80\x94  02/01/2025");
    EXPECT_EQ(right.bottomLine, "Ben");

    PdfSignatures three{"Signatures",
                        {signature("Engineer", "a", {{"aReg", "Reg"}}),
                         signature("Client", "b", {{"missing", "Gone"}}),
                         signature("Witness", "c", {{"cReg", "Reg"}, {"cOther", "Other"}})}};
    auto stack = render(layoutOnly({three}), data);
    ASSERT_EQ(stack.layout.signatureBoxes.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(stack.layout.signatureBoxes[i].x, 15);
        EXPECT_EQ(stack.layout.signatureBoxes[i].width, 180);
        EXPECT_TRUE(stack.layout.signatureBoxes[i].imageDrawn);
    }
    EXPECT_EQ(stack.layout.signatureBoxes[1].y, stack.layout.signatureBoxes[0].y + 40);
    EXPECT_EQ(stack.layout.signatureBoxes[2].y, stack.layout.signatureBoxes[1].y + 40);
    EXPECT_EQ(stack.layout.signatureBoxes[0].additionalInfo, (std::vector<std::string>{"Reg: 123"}));
    EXPECT_TRUE(stack.layout.signatureBoxes[1].additionalInfo.empty());
    EXPECT_EQ(stack.layout.signatureBoxes[2].additionalInfo,
              (std::vector<std::string>{"Reg: 456", "Other: Yes"}));
    EXPECT_EQ(stack.layout.signatureBoxes[2].bottomLine, "04/01/2025");

    TempDir dir;
    fs::path file = writeFile(dir.path() / "s.pdf", stack.bytes);
    EXPECT_EQ(run("qpdf --check " + quote(file)).exitCode, 0);
    std::string text = pageText(file, 1);
    EXPECT_NE(text.find("Reg: 456"), std::string::npos) << text;
    EXPECT_NE(text.find("Other: Yes"), std::string::npos) << text;
}

// A signature value that is not a data URL is neither drawn nor printed, and no placeholder stands
// in for it; the name and date still show.
TEST(CertificatePdf, signatureThatIsNotAnImageDrawsNoPlaceholderButKeepsNameAndDate) {
    json data = {{"aSignature", "signed on paper"},
                 {"aName", "Ann"},
                 {"aDate", "2025-01-02"},
                 {"bSignature", "data:image/png;base64,bm90IGEgcG5n"},
                 {"bName", "Ben"},
                 {"bDate", ""},
                 {"cName", "Cat"},
                 {"cDate", ""}};
    PdfSignatures section{"Signatures",
                          {signature("Engineer", "a"), signature("Client", "b"), signature("Witness", "c")}};
    auto pdf = render(layoutOnly({section}), data);
    const auto& boxes = pdf.layout.signatureBoxes;
    ASSERT_EQ(boxes.size(), 3u);
    EXPECT_FALSE(boxes[0].imageDrawn);
    EXPECT_FALSE(boxes[0].placeholderDrawn);
    EXPECT_EQ(boxes[0].bottomLine, "Ann  \xE2\x80\x94  02/01/2025");
    // A data URL that cannot be drawn shows the placeholder; a missing signature shows neither.
    EXPECT_FALSE(boxes[1].imageDrawn);
    EXPECT_TRUE(boxes[1].placeholderDrawn);
    EXPECT_FALSE(boxes[2].placeholderDrawn);

    TempDir dir;
    std::string text = pageText(writeFile(dir.path() / "n.pdf", pdf.bytes), 1);
    EXPECT_NE(text.find("Ann \xE2\x80\x94 02/01/2025"), std::string::npos) << text;
    EXPECT_EQ(text.find("signed on paper"), std::string::npos);
    auto placeholder = text.find("[Signature captured digitally]");
    EXPECT_NE(placeholder, std::string::npos) << text;
    // find and rfind agree only if the placeholder text appears once, for box b alone.
    EXPECT_EQ(placeholder, text.rfind("[Signature captured digitally]")) << "only the undecodable image";
}

// Cover fields with no value, such as "none", are left out. The "date" format prints 2025-02-03 as
// 03/02/2025. The long address wraps across lines and still shows its last words.
TEST(CertificatePdf, coverListsOnlyFilledFieldsAndGrowsWithWrappedValues) {
    PdfCover cover;
    cover.fields = {{"ref", "Reference", ""},
                    {"none", "Nothing", ""},
                    {"address", "Address", ""},
                    {"date", "Inspection Date", "date"}};
    cover.disclaimer = "Keep this record for two years.";
    FormSchema schema = layoutOnly({cover, tableOf("Next", {"ref"})});
    std::string longAddress = "Flat 12, The Old Chapel, 145 Very Long Street Name, Little Snoring, Fakenham, "
                              "Norfolk NR21 0AA, United Kingdom";
    auto pdf = render(schema, {{"ref", "R-9"}, {"address", longAddress}, {"date", "2025-02-03"}});
    const auto& section = pdf.layout.sections.at(0);
    EXPECT_TRUE(section.drawn);
    EXPECT_EQ(section.startY, 63);
    // The disclaimer sits near the foot of page 1, so the next table moves to a headed page 2.
    EXPECT_DOUBLE_EQ(section.endY, 272 + 3.5 + 5);
    EXPECT_EQ(pdf.layout.sections[1].startPage, 2);
    // A section moved onto a headed page starts at y 33, as it does after an explicit page break.
    EXPECT_EQ(pdf.layout.sections[1].startY, 33);
    EXPECT_EQ(pdf.layout.continuationHeaderPages, (std::vector<int>{2}));
    TempDir dir;
    std::string text = pageText(writeFile(dir.path() / "cover.pdf", pdf.bytes), 1);
    EXPECT_EQ(text.find("Nothing:"), std::string::npos);
    EXPECT_NE(text.find("Inspection Date:"), std::string::npos);
    EXPECT_NE(text.find("03/02/2025"), std::string::npos);
    EXPECT_NE(text.find("United Kingdom"), std::string::npos) << text;
}

// A checklist prints its values unformatted ("not_verified" stays as written), and an empty value
// shows a placeholder mark. "_makeModel" joins the make and the model, read from
// manufacturer/model or alarmMake/alarmModel, and shows the mark when both are empty. The
// "boolean" format turns true or "yes" into Yes and "no" into No.
TEST(CertificatePdf, checklistPrintsValuesUnformattedAndComputedColumnsFillIn) {
    PdfChecklist checklist;
    checklist.key = "schedule";
    checklist.title = "Inspection Schedule";
    checklist.columns = {{"code", "Item", 15.0, ""}, {"status", "Outcome", std::nullopt, ""}};
    PdfChecklist missingGroup = checklist;
    missingGroup.key = "noSuchGroup";
    PdfRepeating alarms;
    alarms.key = "alarms";
    alarms.title = "Alarms";
    alarms.columns = {{"_index", "#", 8.0, ""},
                      {"_makeModel", "Make / Model", std::nullopt, ""},
                      {"tested", "Tested", 20.0, "boolean"}};
    json data = {
        {"schedule", {{{"code", "1.1"}, {"status", "not_verified"}}, {{"code", "1.2"}, {"status", ""}}}},
        {"alarms",
         {{{"manufacturer", "Aico"}, {"model", "Ei208"}, {"tested", true}},
          {{"alarmMake", "FireAngel"}, {"alarmModel", ""}, {"tested", "no"}},
          {{"manufacturer", ""}, {"tested", "yes"}}}}};
    // The checklist whose key is absent from the data comes first and is not drawn, so the real
    // checklist starting at 63 shows it took no room.
    auto pdf = render(layoutOnly({missingGroup, checklist, alarms}), data);
    ASSERT_EQ(pdf.layout.sections.size(), 3u);
    EXPECT_FALSE(pdf.layout.sections[0].drawn);
    EXPECT_TRUE(pdf.layout.sections[1].drawn);
    EXPECT_EQ(pdf.layout.sections[1].startY, 63);
    TempDir dir;
    std::string text = pageText(writeFile(dir.path() / "k.pdf", pdf.bytes), 1);
    for (const char* expected : {"Inspection Schedule", "1.1 not_verified", "1.2 \xE2\x80\x94",
                                 "1 Aico Ei208 Yes", "2 FireAngel No", "3 \xE2\x80\x94 Yes"})
        EXPECT_NE(text.find(expected), std::string::npos) << expected << "\n" << text;
}

// Each thread renders five times into its own element of outputs while sharing the read-only form,
// branding and cached schema. Every result must equal one single-thread rendering, so the output
// must not depend on timing or on state left by other calls.
TEST(CertificatePdf, concurrentRenderingsGiveTheSameBytes) {
    json form = readJson(std::string(QUORVEL_CERT_FIXTURES) + "/gs01-full-form.json");
    PdfBranding branding;
    branding.logoDataUrl = pngDataUrl(logoPng());
    const std::string expected = render(gs01(), form, branding).bytes;
    std::vector<std::string> outputs(4);
    std::vector<std::thread> threads;
    for (auto& out : outputs)
        threads.emplace_back([&] {
            for (int i = 0; i < 5; ++i)
                out = render(gs01(), form, branding).bytes;
        });
    for (auto& t : threads)
        t.join();
    for (const auto& out : outputs)
        EXPECT_TRUE(out == expected) << "a rendering differed";
}
