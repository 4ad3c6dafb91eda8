/*
 * Checks the PDF table layout: how column widths are shared out, and how drawTable splits a table
 * over pages. The long-row test writes a real file and reads it back with qpdf and pdftotext
 * through pdf-test-support.h, so the checks see what a reader would see.
 */
#include "quorvel/certificates/pdf-table.h"

#include "pdf-test-support.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

using namespace quorvel::certificates::pdf;
using namespace pdftest;

TEST(PdfTable, columnWidthsAreGivenSharedOrScaledToTheFullWidth) {
    // Given widths are kept and the rest of the 180 is shared by unset columns: 180 - 55 = 125,
    // and (180 - 10) / 2 = 85 each.
    EXPECT_EQ(tableColumnWidths({{55.0, {}}, {}}, 180), (std::vector<double>{55, 125}));
    EXPECT_EQ(tableColumnWidths({{10.0, {}}, {}, {}}, 180), (std::vector<double>{10, 85, 85}));
    // When every width is given they are scaled to fill the width: 30 and 60 sum to 90, so each
    // doubles.
    EXPECT_EQ(tableColumnWidths({{30.0, {}}, {60.0, {}}}, 180), (std::vector<double>{60, 120}));
    // A given width wider than the table is kept and the unset column gets 0, not a negative
    // width.
    EXPECT_EQ(tableColumnWidths({{200.0, {}}, {}}, 180), (std::vector<double>{200, 0}));
}

TEST(PdfTable, aRowTallerThanAPageContinuesOnTheNextPagesLosingNoLine) {
    PdfWriter writer;
    TableLayout layout;
    layout.startY = 200;
    layout.cellPadding = 2;
    layout.columns = {TableColumn{40.0, FontStyle::Bold}, TableColumn{}};
    layout.head = {{TableCell("Notes")}, {TableCell("Field"), TableCell("Value\n(text)")}};
    // The first header row is a single cell spanning both columns.
    layout.head[0][0].colSpan = 2;
    std::string notes;
    for (int i = 1; i <= 150; ++i)
        notes += fmt::format("line{:03}\n", i);
    // Drops the final line feed so no empty line follows line150.
    notes.pop_back();
    layout.body = {{TableCell("Short"), TableCell("first")},
                 {TableCell("Long"), TableCell(notes)},
                 {TableCell("After"), TableCell("last")}};
    auto result = drawTable(writer, layout);
    EXPECT_EQ(result.firstPage, 1);
    EXPECT_GE(result.lastPage, 3);
    // One header page per table page means the header is drawn on every page, including the first.
    EXPECT_EQ(result.headPages.size(), std::size_t(result.lastPage));
    // The last row must end above the bottom margin; the tolerance absorbs rounding.
    EXPECT_LE(result.finalY, kPageHeight - kTablePageMargin + 1e-6);

    auto bytes = writer.save();
    ASSERT_TRUE(bytes.ok());
    fs::path file = writeFile(artifactsDir() / "pdf-table-long-row.pdf", *bytes);
    EXPECT_EQ(run("qpdf --check " + quote(file)).exitCode, 0);
    std::string text = run("pdftotext " + quote(file) + " -").output;
    for (int i = 1; i <= 150; ++i) {
        std::string line = fmt::format("line{:03}", i);
        auto at = text.find(line);
        ASSERT_NE(at, std::string::npos) << line;
        // A second search past the first hit catches a line drawn on both sides of a page break.
        EXPECT_EQ(text.find(line, at + 1), std::string::npos) << line << " drawn twice";
    }
    // Every page repeats both header rows, the line break in a header included.
    for (int page = 1; page <= result.lastPage; ++page) {
        std::string pageText = run(fmt::format("pdftotext -f {0} -l {0} {1} -", page, quote(file))).output;
        EXPECT_NE(pageText.find("Notes"), std::string::npos) << page;
        EXPECT_NE(pageText.find("Value\n(text)"), std::string::npos) << page;
    }
}

TEST(PdfTable, headerAndFirstRowMoveTogetherToTheNextPage) {
    PdfWriter writer;
    TableLayout layout;
    // Starting this low, the header and its first row are expected together on page 2, so page 1
    // never holds a header alone.
    layout.startY = 270;
    layout.columns = {TableColumn{}};
    layout.head = {{TableCell("Head")}};
    layout.body = {{TableCell("Row")}};
    auto result = drawTable(writer, layout);
    EXPECT_EQ(result.firstPage, 2);
    EXPECT_EQ(result.headPages, (std::vector<int>{2}));
    EXPECT_EQ(writer.pageCount(), 2);
}
