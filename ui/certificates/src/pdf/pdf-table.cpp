/*
 * Lays out and draws tables onto a PdfWriter in millimetres, starting at a given y on the last
 * page and flowing down across as many new pages as needed. Column widths are settled first. Every
 * head and body row is then turned into positioned cells whose text is already wrapped into lines,
 * so each row's height is known before anything is drawn. drawTable moves through rows with one
 * running y and repeats the head rows at the top of each new page it adds. A body row taller than
 * a whole page is split by line index, using per-cell [from, to) ranges that rowHeight and
 * drawRowBand share.
 */
#include "quorvel/certificates/pdf-table.h"

#include <algorithm>
#include <cmath>

namespace quorvel::certificates::pdf {

namespace {

// Tolerance for comparing positions built by adding doubles, so a row that fits exactly is not
// pushed onto the next page by rounding.
constexpr double kEpsilon = 1e-6;
// Baseline of a line below the top of its line box, as a share of the font size.
constexpr double kBaselineShare = 0.86;

// One cell after layout: its left edge and width (covering every column it spans), the resolved
// font and alignment, and its text wrapped to that width.
struct PreparedCell {
    double x = 0;
    double width = 0;
    double fontSize = 8;
    FontStyle fontStyle = FontStyle::Normal;
    TextAlign align = TextAlign::Left;
    std::vector<std::string> lines;
    double lineHeight() const { return lineHeightMm(fontSize); }
};

struct PreparedRow {
    std::vector<PreparedCell> cells;
};

// The height of the lines still to draw in the tallest cell, plus padding above and below. For
// example, a cell with 5 lines, from = 3, line height 4 and padding 1 gives 2*4 + 2 = 10. A from
// value past the end counts as zero lines, leaving only the padding.
double rowHeight(const PreparedRow& row, double padding, const std::vector<std::size_t>& from) {
    double h = 0;
    for (std::size_t i = 0; i < row.cells.size(); ++i) {
        std::size_t n = row.cells[i].lines.size() - std::min(from[i], row.cells[i].lines.size());
        h = std::max(h, double(n) * row.cells[i].lineHeight() + 2 * padding);
    }
    return h;
}

// Walks the given cells left to right, placing each at the running x and giving it the summed
// width of the columns it spans. Cells beyond the last column are ignored.
PreparedRow prepareRow(const PdfWriter& writer, const std::vector<TableCell>& cells,
                       const std::vector<double>& widths, const std::vector<TableColumn>& columns,
                       const TableCellStyle& style, bool body, double left, double padding) {
    PreparedRow row;
    std::size_t column = 0;
    double x = left;
    for (const auto& cell : cells) {
        if (column >= widths.size()) break;
        // A colSpan below 1 counts as 1, and the span is cut to the columns that remain. With 4
        // columns and the cell starting at column 2, a colSpan of 5 becomes 2.
        std::size_t span =
            std::clamp<std::size_t>(std::size_t(std::max(cell.colSpan, 1)), 1, widths.size() - column);
        double width = 0;
        for (std::size_t k = 0; k < span; ++k)
            width += widths[column + k];
        PreparedCell prepared;
        prepared.x = x;
        prepared.width = width;
        prepared.fontSize = cell.fontSize.value_or(style.fontSize);
        prepared.fontStyle = style.fontStyle;
        // Font style precedence runs from the style for the whole row, to the column's body-only
        // style, to the cell's own style.
        if (body && columns[column].bodyFontStyle) prepared.fontStyle = *columns[column].bodyFontStyle;
        if (cell.fontStyle) prepared.fontStyle = *cell.fontStyle;
        prepared.align = cell.align.value_or(style.align);
        // The wrap width is never below 0.1 mm, so padding wider than the column still leaves a
        // positive width to wrap against.
        prepared.lines = writer.wrapText(cell.text, std::max(width - 2 * padding, 0.1), prepared.fontStyle,
                                         prepared.fontSize);
        row.cells.push_back(std::move(prepared));
        x += width;
        column += span;
    }
    // Columns the row leaves out are drawn as empty cells, so the grid stays whole.
    while (column < widths.size()) {
        PreparedCell empty;
        empty.x = x;
        empty.width = widths[column];
        empty.fontSize = style.fontSize;
        // One empty line gives the filler cell the height of a line, the same as an empty cell.
        empty.lines = {""};
        x += widths[column];
        row.cells.push_back(std::move(empty));
        ++column;
    }
    return row;
}

// Draws the lines [from, to) of every cell of a row as one band of height `height` at y.
void drawRowBand(PdfWriter& writer, const PreparedRow& row, const TableCellStyle& style, double padding,
                 double y, double height, const std::vector<std::size_t>& from,
                 const std::vector<std::size_t>& to) {
    // The border colour and width are set only when there is a border, and cells are then filled
    // and stroked together.
    writer.setFillColor(style.fill);
    if (style.lineWidth > 0) {
        writer.setDrawColor(style.lineColour);
        writer.setLineWidth(style.lineWidth);
    }
    // All backgrounds are painted before any text, so no cell's fill covers text drawn by a
    // neighbour.
    for (std::size_t i = 0; i < row.cells.size(); ++i) {
        const auto& cell = row.cells[i];
        writer.rect(cell.x, y, cell.width, height,
                    style.lineWidth > 0 ? PaintMode::FillStroke : PaintMode::Fill);
    }
    writer.setTextColor(style.text);
    for (std::size_t i = 0; i < row.cells.size(); ++i) {
        const auto& cell = row.cells[i];
        writer.setFont(cell.fontStyle, cell.fontSize);
        double lh = cell.lineHeight();
        // Places the first baseline: below the top padding, where the font's own height is centred
        // in the line height, and then kBaselineShare of the font size down from that.
        double baseline =
            y + padding + cell.fontSize * kPointInMm * kBaselineShare + (lh - cell.fontSize * kPointInMm) / 2;
        // The anchor follows the alignment: the left padding edge, the right padding edge, or the
        // cell centre. The writer's text shifts the string from that anchor.
        double x = cell.align == TextAlign::Left    ? cell.x + padding
                   : cell.align == TextAlign::Right ? cell.x + cell.width - padding
                                                    : cell.x + cell.width / 2;
        // Lines are placed relative to from[i], so a continued part of a split row starts at the
        // top of its band. Ranges past the end of the cell are clamped.
        for (std::size_t k = from[i]; k < std::min(to[i], cell.lines.size()); ++k)
            writer.text(cell.lines[k], x, baseline + double(k - from[i]) * lh, cell.align);
    }
}

} // namespace

// Columns with a width keep it (negative widths count as 0), and the rest split whatever is left
// over equally. For example, with 180 mm available and columns {30, none, none}, the result is 30,
// 75, 75. When fixed widths exceed the space, the shared columns get 0.
std::vector<double> tableColumnWidths(const std::vector<TableColumn>& columns, double available) {
    double fixed = 0;
    std::size_t shared = 0;
    for (const auto& c : columns) {
        if (c.width)
            fixed += std::max(*c.width, 0.0);
        else
            ++shared;
    }
    double share = shared ? std::max(available - fixed, 0.0) / double(shared) : 0;
    // When every column has a width, the widths are read as proportions of the full width: a table that
    // stops short of the margin (or runs past it) would crush its text or leave the page.
    double scale = shared == 0 && fixed > 0 ? available / fixed : 1;
    std::vector<double> widths;
    widths.reserve(columns.size());
    for (const auto& c : columns)
        widths.push_back(c.width ? std::max(*c.width, 0.0) * scale : share);
    return widths;
}

TableResult drawTable(PdfWriter& writer, const TableLayout& layout) {
    TableResult result;
    // Tables always continue on the last page, whichever page was current before.
    writer.setPage(writer.pageCount());
    const double top = kTablePageMargin;
    const double bottom = kPageHeight - kTablePageMargin;
    const double padding = layout.cellPadding;
    const double left = layout.marginLeft;
    result.columnWidths = tableColumnWidths(layout.columns, kPageWidth - layout.marginLeft - layout.marginRight);
    // With no columns nothing is drawn, and the result reports the start y and the last page for
    // both page fields.
    if (layout.columns.empty()) {
        result.finalY = layout.startY;
        result.firstPage = result.lastPage = writer.pageCount();
        return result;
    }

    std::vector<PreparedRow> head, body;
    for (const auto& cells : layout.head)
        head.push_back(prepareRow(writer, cells, result.columnWidths, layout.columns, layout.headStyle, false,
                                  left, padding));
    for (const auto& cells : layout.body)
        body.push_back(prepareRow(writer, cells, result.columnWidths, layout.columns, layout.bodyStyle, true,
                                  left, padding));

    // The end of every cell's line range, so that [0, size) draws the whole row.
    auto fullRange = [](const PreparedRow& row) {
        std::vector<std::size_t> to;
        for (const auto& c : row.cells)
            to.push_back(c.lines.size());
        return to;
    };
    double headHeight = 0;
    for (const auto& row : head)
        headHeight += rowHeight(row, padding, std::vector<std::size_t>(row.cells.size(), 0));

    double y = layout.startY;
    // Draws every head row from the current y and records the page, so headPages gets one entry
    // for the first page and one for each page added later.
    auto drawHead = [&] {
        for (const auto& row : head) {
            std::vector<std::size_t> from(row.cells.size(), 0);
            double h = rowHeight(row, padding, from);
            drawRowBand(writer, row, layout.headStyle, padding, y, h, from, fullRange(row));
            y += h;
        }
        result.headPages.push_back(writer.currentPage());
    };
    // Every page break in the body goes through this lambda, so the head rows always repeat before
    // more body rows.
    auto newPage = [&] {
        writer.addPage();
        y = top;
        drawHead();
    };

    // The header never stands alone at the foot of a page: it moves on with the first row.
    double firstRow = body.empty() ? 0
                                   : rowHeight(body.front(), padding,
                                               std::vector<std::size_t>(body.front().cells.size(), 0));
    // Moves on only when not already at the top of a page, so a header plus first row taller than
    // a page is drawn on the current page instead of adding empty pages.
    if (y + headHeight + firstRow > bottom + kEpsilon && y > top + kEpsilon) {
        writer.addPage();
        y = top;
    }
    result.firstPage = writer.currentPage();
    drawHead();

    // The space one page leaves for body rows once the repeated head rows are drawn.
    const double pageCapacity = bottom - top - headHeight;
    for (const auto& row : body) {
        std::vector<std::size_t> from(row.cells.size(), 0);
        const auto to = fullRange(row);
        while (true) {
            double h = rowHeight(row, padding, from);
            // True only just after drawHead on a page, which is where a row that still does not
            // fit must be split rather than moved again.
            bool freshPage = std::abs(y - (top + headHeight)) < kEpsilon;
            if (y + h <= bottom + kEpsilon || (freshPage && h <= pageCapacity + kEpsilon)) {
                drawRowBand(writer, row, layout.bodyStyle, padding, y, h, from, to);
                y += h;
                break;
            }
            // A row that fits on an empty page moves whole to a new page instead of being split.
            if (h <= pageCapacity + kEpsilon) {
                newPage();
                continue;
            }
            // Taller than a whole page: draw what fits here and carry the rest of its lines over.
            double room = bottom - y - 2 * padding;
            std::vector<std::size_t> until(row.cells.size());
            bool progress = false;
            for (std::size_t i = 0; i < row.cells.size(); ++i) {
                // The number of whole lines of this cell that fit in the room. The epsilon keeps
                // an exact fit from flooring one line short, so a room of 20 with a line height of
                // 5 gives 4, not 3.
                auto fit =
                    std::size_t(std::max(std::floor(room / row.cells[i].lineHeight() + kEpsilon), 0.0));
                until[i] = std::min(to[i], from[i] + fit);
                progress = progress || until[i] > from[i];
            }
            // No cell can place even one line in the space left on this page.
            if (!progress) {
                if (freshPage) { // not even one line fits a fresh page: draw it whole rather than loop
                    drawRowBand(writer, row, layout.bodyStyle, padding, y, h, from, to);
                    y += h;
                    break;
                }
                newPage();
                continue;
            }
            // The band is stretched to the page bottom so the cell fills and borders reach the
            // foot of the page.
            drawRowBand(writer, row, layout.bodyStyle, padding, y, bottom - y, from, until);
            // The next pass measures and draws only the lines not yet drawn, on the new page below
            // the repeated head.
            from = until;
            newPage();
        }
    }
    // finalY is where the last row ended, on lastPage, so callers can place content below the
    // table.
    result.finalY = y;
    result.lastPage = writer.currentPage();
    return result;
}

} // namespace quorvel::certificates::pdf
