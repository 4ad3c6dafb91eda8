/*
 * Renders a certificate form's data into PDF bytes together with a layout trace that records where
 * each section, header and signature box was placed. renderCertificatePdf builds a one-shot
 * Renderer. Its run draws the branded first-page header, dispatches each layout section through
 * std::visit to an overloaded draw, then stamps footers on every page and saves. All drawing steps
 * share one vertical cursor, m_y. spaceCheck starts a new page when the next block would pass the
 * bottom limit, and headedPageRule later gives such a page its continuation header. Every draw
 * overload calls begin first, because run reads m_trace.sections.back() after each one.
 */
#include "quorvel/certificates/certificate-pdf.h"

#include "quorvel/certificates/format-value.h"
#include "quorvel/certificates/pdf-table.h"
#include "quorvel/certificates/pdf-writer.h"
#include "quorvel/certificates/schema-rules.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>

namespace quorvel::certificates {

namespace {

using nlohmann::json;
using namespace pdf;

constexpr Rgb kPrimary{26, 86, 219};
constexpr Rgb kDark{17, 24, 39};
constexpr Rgb kGrey{107, 114, 128};
constexpr Rgb kLight{243, 244, 246};
constexpr Rgb kWhite{255, 255, 255};
constexpr Rgb kBoxFill{250, 250, 250};
constexpr Rgb kRuleGrey{220, 220, 220};

constexpr double kMargin = 15;
constexpr double kContentWidth = kPageWidth - 2 * kMargin; // 180
constexpr double kRightEdge = kPageWidth - kMargin;        // 195
constexpr double kPageBottomLimit = kPageHeight - 20;      // 277
// Content on a headed continuation page resumes here, five units below the rule that
// continuationHeader draws at y 28.
constexpr double kContinuationTop = 33;
constexpr double kDefaultLineWidth = 0.2;
constexpr std::string_view kEmDash = "\xE2\x80\x94";

// An absent optional and an empty string both count as missing.
bool hasText(const std::optional<std::string>& s) {
    return s && !s->empty();
}

// Null pointer, JSON null and the empty string mean no value, while 0 and false still count as
// values.
bool hasValue(const json* v) {
    return v && !v->is_null() && !(v->is_string() && v->get_ref<const std::string&>().empty());
}

// Holds references to the caller's schema, data, branding and options, so it must not outlive
// them. renderCertificatePdf uses it only as a temporary for a single run.
class Renderer {
  public:
    Renderer(const FormSchema& schema, const json& data, const PdfBranding& branding,
             const PdfRenderOptions& options)
        : m_schema(schema), m_layout(schema.pdf), m_data(data), m_branding(branding), m_options(options) {}

    Result<CertificatePdf> run() {
        m_writer.setTitle(m_layout.title);
        firstPageHeader();
        for (const auto& section : m_layout.sections) {
            std::visit([this](const auto& s) { draw(s); }, section);
            // Every draw overload pushes exactly one trace entry through begin, even when it
            // returns without drawing, so back() is the entry of the section just visited.
            auto& traced = m_trace.sections.back();
            traced.endPage = m_writer.pageCount();
            traced.endY = m_y;
            // Pages a section added while drawing count as headed without receiving a header.
            m_lastHeaded = m_writer.pageCount();
        }
        // Footers come last so that the final page total is known for each page's count.
        footers();
        m_trace.pageCount = m_writer.pageCount();
        auto bytes = m_writer.save();
        // A save failure is passed on as the error, and the trace is dropped with it.
        if (!bytes) return bytes.error();
        return CertificatePdf{std::move(*bytes), std::move(m_trace)};
    }

  private:
    // Returns null when the path finds nothing, and callers treat that as a missing value.
    const json* at(std::string_view path) const { return getPath(m_data, path); }

    // A layout-level issue date field overrides the schema's. An empty result tells both headers
    // to leave the date item out.
    std::string issueDateText() const {
        const std::string& field =
            m_layout.issueDateField ? *m_layout.issueDateField : m_schema.issueDateField;
        const json* v = at(field);
        return hasValue(v) ? formatValue(v, "date") : std::string();
    }

    // Empty when the layout names no reference field or the value renders as empty text.
    std::string certRefText() const {
        if (!m_layout.certRefField) return {};
        return valueText(at(*m_layout.certRefField));
    }

    // Adds a page when a block of height needed, starting at m_y, would pass 277. For example, m_y
    // 250 with the default 40 reaches 290, so a page is added and m_y becomes 15. The new page
    // gets no header here.
    void spaceCheck(double needed = 40) {
        if (m_y + needed > kPageBottomLimit) {
            m_writer.addPage();
            m_y = 15;
        }
    }

    // Before tables, item tables and signatures: a page that nothing has headed yet gets its header.
    void headedPageRule() {
        // m_lastHeaded is the highest page number known to carry a header, and page 1 has its
        // band. A larger page count means the current last page is unheaded. The cursor then moves
        // to 33 whatever spaceCheck set.
        if (m_writer.pageCount() > m_lastHeaded) {
            continuationHeader();
            m_lastHeaded = m_writer.pageCount();
            m_y = kContinuationTop;
        }
    }

    // The returned reference points into m_trace.sections and stays valid until the next begin
    // pushes another entry. drawn remains unset until markStart.
    PdfLayoutTrace::Section& begin(std::string kind) {
        PdfLayoutTrace::Section s;
        s.kind = std::move(kind);
        s.startPage = m_writer.pageCount();
        s.startY = m_y;
        m_trace.sections.push_back(std::move(s));
        return m_trace.sections.back();
    }
    // Called after any page break a section forces, so the trace start is where drawing really
    // began, and the section is flagged as drawn.
    void markStart(PdfLayoutTrace::Section& s) {
        s.startPage = m_writer.pageCount();
        s.startY = m_y;
        s.drawn = true;
    }

    void firstPageHeader() {
        const bool hasLogo = hasText(m_branding.logoDataUrl);
        const bool branded = hasText(m_branding.companyName) || hasLogo;
        // A company name or a logo makes the header branded, with an 80-unit band, and otherwise
        // the band is 55.
        const double band = branded ? 80 : 55;
        m_trace.bandHeight = band;
        m_writer.setFillColor(kPrimary);
        m_writer.rect(0, 0, kPageWidth, band, PaintMode::Fill);

        double titleStart = 18;
        m_writer.setTextColor(kWhite);
        if (branded) {
            // m_logoDrawn records whether the image actually rendered, and continuation headers
            // only try the logo again when it did.
            if (hasLogo) m_logoDrawn = m_writer.imageFromDataUrl(*m_branding.logoDataUrl, 15, 10, 18, 18);
            m_trace.logoDrawn = m_logoDrawn;
            // With a logo, the name and subtitle start at 37, which is 4 past the 18-wide logo at
            // x 15.
            double x = m_logoDrawn ? 37 : 15;
            if (hasText(m_branding.companyName)) {
                m_writer.setFont(FontStyle::Bold, 20);
                m_writer.text(*m_branding.companyName, x, 20);
            }
            if (hasText(m_branding.companySubtitle)) {
                m_writer.setFont(FontStyle::Normal, 10);
                m_writer.text(*m_branding.companySubtitle, x, 27);
            }
            titleStart = 42;
        }

        m_writer.setFont(FontStyle::Bold, 28);
        // The title wraps at 110 (180 − 70), which keeps it clear of the right-aligned reference
        // and date column.
        auto titleLines = m_writer.wrapText(m_layout.title, kContentWidth - 70);
        m_writer.textLines(titleLines, 15, titleStart);
        m_trace.titleLines = int(titleLines.size());
        if (hasText(m_layout.subtitle)) {
            m_writer.setFont(FontStyle::Normal, 14);
            // The subtitle sits 10 per title line plus 2 below the title start. For example, two
            // lines from 42 put it at 64.
            m_writer.text(*m_layout.subtitle, 15, titleStart + 10 * double(titleLines.size()) + 2);
        }

        // The right column starts level with the title. Each present item pushes the next one
        // down, so missing items leave no gap.
        double ry = branded ? 42 : 18;
        if (std::string ref = certRefText(); !ref.empty()) {
            m_writer.setFont(FontStyle::Bold, 11);
            m_writer.text("Ref: " + ref, kRightEdge, ry, TextAlign::Right);
            ry += 7;
        }
        if (std::string date = issueDateText(); !date.empty()) {
            m_writer.setFont(FontStyle::Normal, 9);
            m_writer.text("Date: " + date, kRightEdge, ry, TextAlign::Right);
            ry += 6;
        }
        if (m_layout.expiryDateField) {
            const json* v = at(*m_layout.expiryDateField);
            if (hasValue(v)) {
                m_writer.setFont(FontStyle::Normal, 9);
                m_writer.text("Next due: " + formatValue(v, "date"), kRightEdge, ry, TextAlign::Right);
            }
        }
        m_writer.setTextColor(kDark);
        // The first section starts 8 below the band: 88 when branded, 63 otherwise.
        m_y = band + 8;
        m_trace.firstSectionY = m_y;
    }

    // Draws on the current page only. The caller must update m_lastHeaded and m_y afterwards.
    void continuationHeader() {
        double x = 15;
        // The smaller 10×10 logo is tried only if the first-page logo rendered. The title shifts
        // to x 28 only when this draw also succeeds.
        if (m_logoDrawn && m_writer.imageFromDataUrl(*m_branding.logoDataUrl, 15, 15, 10, 10)) x = 28;
        m_writer.setFont(FontStyle::Bold, 12);
        m_writer.setTextColor(kDark);
        m_writer.text(m_layout.title + " \xE2\x80\x94 Full Details", x, 19);
        std::vector<std::string> parts;
        // Empty parts are skipped, so the separators appear only between items that are present.
        if (std::string ref = certRefText(); !ref.empty()) parts.push_back("Ref: " + ref);
        if (hasText(m_branding.companyName)) parts.push_back(*m_branding.companyName);
        if (std::string date = issueDateText(); !date.empty()) parts.push_back(date);
        if (!parts.empty()) {
            m_writer.setFont(FontStyle::Normal, 8);
            m_writer.setTextColor(kGrey);
            m_writer.text(fmt::format("{}", fmt::join(parts, "  |  ")), x, 24);
        }
        m_writer.setDrawColor(kRuleGrey);
        m_writer.setLineWidth(kDefaultLineWidth);
        m_writer.line(15, 28, kRightEdge, 28);
        m_writer.setTextColor(kDark);
        m_trace.continuationHeaderPages.push_back(m_writer.pageCount());
    }

    // Draws a grey box of label and value rows, then an optional italic disclaimer.
    void draw(const PdfCover& cover) {
        auto& traced = begin("cover");
        struct Row {
            std::string label;
            std::vector<std::string> lines;
        };
        std::vector<Row> rows;
        double rowsHeight = 0;
        for (const auto& field : cover.fields) {
            std::string value = formatValue(at(field.key), field.format);
            // Fields whose formatted value is the kEmDash placeholder are left out of the box
            // entirely.
            if (value == kEmDash) continue;
            auto lines = m_writer.wrapText(value, 120, FontStyle::Normal, 8);
            // A row is 5 per wrapped line but at least 6. For example, one line gives 6 and three
            // lines give 15.
            rowsHeight += std::max(5.0 * double(lines.size()), 6.0);
            rows.push_back({field.label, std::move(lines)});
        }
        const bool disclaimer = hasText(cover.disclaimer);
        // With nothing to show, the trace entry stays undrawn at the position begin recorded.
        if (rows.empty() && !disclaimer) return;
        if (!rows.empty()) {
            // The box grows with values that wrap, so long addresses stay inside it.
            double boxHeight = 5 * 2 + rowsHeight + 2;
            // Rows of 1 and 3 lines give rowsHeight 21 and boxHeight 33, so 43 units must fit: the
            // box plus a 10-unit margin below.
            spaceCheck(boxHeight + 10);
            markStart(traced);
            double top = m_y;
            m_writer.setFillColor(kLight);
            m_writer.roundedRect(15, top, kContentWidth, boxHeight, 3, PaintMode::Fill);
            // The first baseline is 8 below the box top, and each row advances by the same height
            // that was summed into rowsHeight.
            double rowY = top + 8;
            for (const auto& row : rows) {
                m_writer.setFont(FontStyle::Bold, 8);
                m_writer.setTextColor(kGrey);
                m_writer.text(row.label + ":", 20, rowY);
                m_writer.setFont(FontStyle::Normal, 8);
                m_writer.setTextColor(kDark);
                m_writer.textLines(row.lines, 70, rowY);
                rowY += std::max(5.0 * double(row.lines.size()), 6.0);
            }
            m_y = top + boxHeight + 5;
        }
        if (disclaimer) {
            auto lines = m_writer.wrapText(*cover.disclaimer, kContentWidth, FontStyle::Italic, 7);
            double height = 3.5 * double(lines.size());
            spaceCheck(5 + height); // never below the page's foot
            if (!traced.drawn) markStart(traced);
            // The disclaimer is pinned at y 272 near the page foot unless the cursor is already
            // past 267. After it, m_y lies beyond 277, so the next spaceCheck starts a new page.
            double at = std::max(m_y + 5, 272.0);
            m_writer.setFont(FontStyle::Italic, 7);
            m_writer.setTextColor(kGrey);
            m_writer.textLines(lines, 15, at);
            m_writer.setTextColor(kDark);
            m_y = at + height + 5;
        }
    }

    // The page is headed at once and m_lastHeaded updated, so headedPageRule does not head it a
    // second time.
    void draw(const PdfPageBreak&) {
        auto& traced = begin("page-break");
        m_writer.addPage();
        continuationHeader();
        m_lastHeaded = m_writer.pageCount();
        m_y = kContinuationTop;
        markStart(traced);
    }

    // Shared settings for grid tables starting at the cursor: a primary-coloured head with white
    // text. Key–value tables use padding 2.5, and item tables use 2.
    TableLayout gridTable(double padding) const {
        TableLayout layout;
        layout.startY = m_y;
        layout.cellPadding = padding;
        layout.headStyle.fill = kPrimary;
        layout.headStyle.text = kWhite;
        return layout;
    }

    // drawTable may add pages, so the pages where it repeated the head are copied into the trace.
    // The cursor resumes 5 below the table's final Y.
    void finishTable(PdfLayoutTrace::Section& traced, const TableResult& result) {
        traced.tableHeadPages = result.headPages;
        m_y = result.finalY + 5;
        m_writer.setTextColor(kDark);
    }

    // The first spaceCheck and the header rule run before the rows are known, so a table whose
    // rows are all empty can still leave a new page behind.
    void draw(const PdfTable& table) {
        auto& traced = begin("table");
        spaceCheck(20);
        headedPageRule();
        std::vector<std::vector<TableCell>> body;
        for (const auto& row : table.rows) {
            std::string value = formatValue(at(row.key), row.format);
            // Empty rows are dropped rather than shown with a placeholder.
            if (value == kEmDash) continue;
            body.push_back({TableCell{row.label}, TableCell{std::move(value)}});
        }
        if (body.empty()) return;
        // Estimated height is 20 plus 8 per row, so five rows need 60.
        spaceCheck(20 + 8 * double(body.size()));
        markStart(traced);
        TableLayout layout = gridTable(2.5);
        // The label column defaults to 55 wide in bold, and the value column uses the table
        // defaults.
        layout.columns = {TableColumn{table.labelWidth.value_or(55), FontStyle::Bold}, TableColumn{}};
        layout.head = {{TableCell{table.title}, TableCell{""}}};
        layout.headStyle.fontSize = 9;
        layout.body = std::move(body);
        finishTable(traced, drawTable(m_writer, layout));
    }

    // Copies the widths only. A nullopt style leaves each column's font to the table default.
    static std::vector<TableColumn> tableColumns(const std::vector<PdfColumn>& columns) {
        std::vector<TableColumn> out;
        for (const auto& c : columns)
            out.push_back(TableColumn{c.width, std::nullopt});
        return out;
    }

    // Builds two head rows: a centred, size-10 title spanning every column, then one header cell
    // per column.
    static std::vector<std::vector<TableCell>> itemHead(const std::string& title,
                                                        const std::vector<PdfColumn>& columns) {
        TableCell titleCell(title);
        titleCell.colSpan = int(columns.size());
        titleCell.fontSize = 10;
        titleCell.align = TextAlign::Center;
        std::vector<TableCell> headers;
        for (const auto& c : columns)
            headers.push_back(TableCell{c.header});
        return {{titleCell}, headers};
    }

    // Missing, non-array and empty lists all become null, so their sections draw nothing.
    static const json* itemsAt(const json* list) {
        return list && list->is_array() && !list->empty() ? list : nullptr;
    }

    // For each part, the first key is used when truthy, and otherwise the fallback key's text,
    // which may be empty. Make "A" and model "B" give "A B", model alone gives "B", and neither
    // gives kEmDash.
    static std::string makeModel(const json& item) {
        auto pick = [&item](const char* a, const char* b) {
            if (!item.is_object()) return std::string();
            auto first = item.find(a);
            if (first != item.end() && isTruthy(&*first)) return valueText(&*first);
            auto second = item.find(b);
            return second != item.end() ? valueText(&*second) : std::string();
        };
        std::string make = pick("manufacturer", "alarmMake"), model = pick("model", "alarmModel");
        std::string joined = make;
        if (!model.empty()) joined += (joined.empty() ? "" : " ") + model;
        return joined.empty() ? std::string(kEmDash) : joined;
    }

    // Null for non-object items or absent keys, which formatValue renders as the empty marker.
    static const json* member(const json& item, const std::string& key) {
        if (!item.is_object()) return nullptr;
        auto it = item.find(key);
        return it == item.end() ? nullptr : &*it;
    }

    // Unlike PdfTable, empty cells keep their placeholder so every row has one cell per column.
    void draw(const PdfRepeating& section) {
        auto& traced = begin("repeating");
        spaceCheck(20);
        headedPageRule();
        const json* items = itemsAt(at(section.key));
        if (!items || section.columns.empty()) return;
        spaceCheck(20 + 8 * double(items->size()));
        markStart(traced);
        TableLayout layout = gridTable(2);
        layout.columns = tableColumns(section.columns);
        layout.head = itemHead(section.title, section.columns);
        for (std::size_t i = 0; i < items->size(); ++i) {
            const json& item = (*items)[i];
            std::vector<TableCell> row;
            for (const auto& column : section.columns) {
                // The pseudo-keys _index and _makeModel produce a 1-based row number and a
                // combined make/model text instead of reading a member.
                if (column.key == "_index")
                    row.push_back(TableCell{std::to_string(i + 1)});
                else if (column.key == "_makeModel")
                    row.push_back(TableCell{makeModel(item)});
                else
                    row.push_back(TableCell{formatValue(member(item, column.key), column.format)});
            }
            layout.body.push_back(std::move(row));
        }
        finishTable(traced, drawTable(m_writer, layout));
    }

    // No headedPageRule runs here. A page added by this section's spaceCheck is marked headed by
    // run afterwards without receiving a header.
    void draw(const PdfChecklist& section) {
        auto& traced = begin("checklist");
        const json* items = itemsAt(at(section.key));
        if (!items || section.columns.empty()) return;
        spaceCheck(30);
        markStart(traced);
        TableLayout layout = gridTable(2);
        layout.columns = tableColumns(section.columns);
        layout.head = itemHead(section.title, section.columns);
        for (const auto& item : *items) {
            std::vector<TableCell> row;
            for (const auto& column : section.columns) {
                // Values are shown raw through valueText with no column format, and empty text
                // becomes kEmDash.
                std::string text = valueText(member(item, column.key));
                row.push_back(TableCell{text.empty() ? std::string(kEmDash) : std::move(text)});
            }
            layout.body.push_back(std::move(row));
        }
        finishTable(traced, drawTable(m_writer, layout));
    }

    // Draws one fixed 35-high box at the cursor and appends its trace entry. The box does not move
    // m_y, so the caller must advance it.
    void signatureBox(const PdfSignature& signature, double x, double width, bool withInfo) {
        const double top = m_y;
        PdfLayoutTrace::SignatureBox traced{m_writer.pageCount(), x, top, width, 35, false, false, {}, {}};
        m_writer.setFillColor(kBoxFill);
        m_writer.setDrawColor(kRuleGrey);
        m_writer.setLineWidth(kDefaultLineWidth);
        m_writer.roundedRect(x, top, width, 35, 2, PaintMode::FillStroke);

        m_writer.setFont(FontStyle::Bold, 8);
        m_writer.setTextColor(kGrey);
        m_writer.text(signature.label + ":", x + 3, top + 5);

        const json* value = at(signature.signatureKey);
        // Only a string starting with "data:" is treated as a signature image. Any other value
        // leaves the image area blank.
        if (value && value->is_string() && value->get_ref<const std::string&>().starts_with("data:")) {
            traced.imageDrawn =
                m_writer.imageFromDataUrl(value->get_ref<const std::string&>(), x + 3, top + 7, 50, 17);
            if (!traced.imageDrawn) {
                m_writer.setFont(FontStyle::Normal, 8);
                m_writer.text("[Signature captured digitally]", x + 3, top + 15);
                traced.placeholderDrawn = true;
            }
        }

        std::vector<std::string> bottom;
        if (signature.nameKey) {
            std::string name = valueText(at(*signature.nameKey));
            if (!name.empty()) bottom.push_back(std::move(name));
        }
        // The name and date share the bottom line, 32 below the box top, with a separator only
        // when both are present.
        if (const json* date = at(signature.dateKey); hasValue(date))
            bottom.push_back(formatValue(date, "date"));
        m_writer.setFont(FontStyle::Normal, 7);
        m_writer.setTextColor(kGrey);
        if (!bottom.empty()) {
            traced.bottomLine = fmt::format("{}", fmt::join(bottom, "  \xE2\x80\x94  "));
            m_writer.text(traced.bottomLine, x + 3, top + 32);
        }
        if (withInfo) {
            double infoX = x + 40;
            // Truthy extra fields are laid out across the top line from x + 40, stepping 50 each,
            // so the third one starts at x + 140.
            for (const auto& info : signature.additionalInfo) {
                const json* v = at(info.key);
                if (!isTruthy(v)) continue;
                std::string text = info.label + ": " + valueText(v);
                m_writer.text(text, infoX, top + 5);
                traced.additionalInfo.push_back(std::move(text));
                infoX += 50;
            }
        }
        m_trace.signatureBoxes.push_back(std::move(traced));
    }

    void draw(const PdfSignatures& section) {
        auto& traced = begin("signatures");
        // Space is checked once to decide on heading a new page, then again for the title plus the
        // first box, since headedPageRule moves m_y to 33.
        spaceCheck(45);
        headedPageRule();
        spaceCheck(50);
        markStart(traced);
        m_writer.setFont(FontStyle::Bold, 10);
        m_writer.setTextColor(kDark);
        m_writer.text(section.title, 15, m_y);
        m_y += 5;
        // Exactly two signatures sit side by side, at x 15 and x 110, each 85 wide. Any other
        // count stacks full-width boxes that show extra info, each advancing 40, which is the
        // 35-unit box plus a 5-unit gap.
        if (section.signatures.size() == 2) {
            spaceCheck(40);
            const double half = kContentWidth / 2 - 5; // 85
            signatureBox(section.signatures[0], 15, half, false);
            signatureBox(section.signatures[1], 15 + half + 10, half, false);
            m_y += 40;
        } else {
            // With no signatures, only the title is drawn.
            for (const auto& signature : section.signatures) {
                spaceCheck(40);
                signatureBox(signature, 15, kContentWidth, true);
                m_y += 40;
            }
        }
        m_writer.setTextColor(kDark);
    }

    // Revisits every page from 1 to the total counted before the loop and centres a footer 8 above
    // the page bottom.
    void footers() {
        const int total = m_writer.pageCount();
        for (int page = 1; page <= total; ++page) {
            m_writer.setPage(page);
            m_writer.setFont(FontStyle::Normal, 7);
            m_writer.setTextColor(kGrey);
            m_writer.text(fmt::format("Generated with Quorvel \xE2\x80\xA2 {} \xE2\x80\xA2 Page {} of {}",
                                      m_options.siteAddress, page, total),
                          kPageWidth / 2, kPageHeight - 8, TextAlign::Center);
        }
    }

    const FormSchema& m_schema;
    const PdfLayout& m_layout;
    const json& m_data;
    const PdfBranding& m_branding;
    const PdfRenderOptions& m_options;
    PdfWriter m_writer;
    PdfLayoutTrace m_trace;
    // Vertical drawing cursor in page units, shared by every draw step.
    double m_y = 0;
    // Starts at 1 because firstPageHeader heads page 1.
    int m_lastHeaded = 1;
    bool m_logoDrawn = false;
};

} // namespace

// The temporary Renderer lives only for the call, so its references to the arguments stay valid
// throughout.
Result<CertificatePdf> renderCertificatePdf(const FormSchema& schema, const json& formData,
                                            const PdfBranding& branding, const PdfRenderOptions& options) {
    return Renderer(schema, formData, branding, options).run();
}

} // namespace quorvel::certificates
