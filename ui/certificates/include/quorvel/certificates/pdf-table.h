#pragma once
// Grid tables on a PdfWriter: header rows filled in the primary colour with white bold text, body cells
// white with grey text and thin grey grid lines, text wrapped inside cells (a line feed starts a new
// line), column widths given or shared, header cells spanning columns. A table that does not fit runs
// on over new pages, 40 pt from the top and bottom edges, repeating every header row on each page.

#include "quorvel/certificates/pdf-writer.h"

#include <optional>
#include <string>
#include <vector>

namespace quorvel::certificates::pdf {

inline constexpr double kTablePageMargin = 40 * kPointInMm; // about 14.1 mm

struct TableCell {
    TableCell() = default;
    TableCell(std::string cellText) : text(std::move(cellText)) {} // NOLINT: a plain text cell
    std::string text;
    int colSpan = 1;
    std::optional<double> fontSize;     // else the row style's
    std::optional<FontStyle> fontStyle; // else the column's (body) or the row style's
    std::optional<TextAlign> align;
};

struct TableCellStyle {
    double fontSize = 8;
    FontStyle fontStyle = FontStyle::Normal;
    Rgb fill{255, 255, 255};
    Rgb text{80, 80, 80};
    double lineWidth = 0; // 0: no grid lines
    Rgb lineColour{200, 200, 200};
    TextAlign align = TextAlign::Left;
};

struct TableColumn {
    std::optional<double> width;            // millimetres; columns without one share the rest
    std::optional<FontStyle> bodyFontStyle; // e.g. bold labels in the first column
};

struct TableLayout {
    double startY = 0;
    double marginLeft = 15;
    double marginRight = 15;
    double cellPadding = 1.76;
    std::vector<TableColumn> columns;
    std::vector<std::vector<TableCell>> head;
    std::vector<std::vector<TableCell>> body;
    TableCellStyle headStyle{9, FontStyle::Bold, {26, 86, 219},  {255, 255, 255},
                             0, {200, 200, 200}, TextAlign::Left};
    TableCellStyle bodyStyle{8,   FontStyle::Normal, {255, 255, 255}, {80, 80, 80},
                             0.1, {200, 200, 200},   TextAlign::Left};
};

// What drawing a table did, for callers that continue below it and for tests.
struct TableResult {
    double finalY = 0; // bottom edge of the last row drawn
    int firstPage = 0; // page of the first row (1-based)
    int lastPage = 0;
    std::vector<int> headPages; // pages on which the header rows were drawn
    std::vector<double> columnWidths;
};

// The widths of the columns: given widths as they are, the others sharing what remains of `available`
// equally (never below zero). When every column has a width, they are scaled to fill `available`.
std::vector<double> tableColumnWidths(const std::vector<TableColumn>& columns, double available);

// Draws the table on the writer's last page from layout.startY, adding pages as needed.
TableResult drawTable(PdfWriter& writer, const TableLayout& layout);

} // namespace quorvel::certificates::pdf
