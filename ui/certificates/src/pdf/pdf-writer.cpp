/*
 * Provides a millimetre-based drawing surface, with its origin at the top-left of an A4 page, on
 * top of the PDF library. Coordinates are flipped and scaled to points at every call. PdfWriter
 * keeps its state in Impl: the document handle, the pages, the current page index, and the font,
 * colours and line width. The setters only store these values, and each drawing call applies them
 * to the page itself. Text goes from UTF-8 into the single-byte encoding of the three built-in
 * fonts. The same per-byte width tables drive measuring, wrapping and alignment, so measured lines
 * match what is drawn. The first library error is recorded; after it, drawing calls do nothing and
 * save reports it. Images are decoded once and cached by their bytes.
 */
#include "quorvel/certificates/pdf-writer.h"

#include "../text.h"

#include <fmt/format.h>
#include <hpdf.h>

#include <array>
#include <cmath>
#include <functional>
#include <unordered_map>

namespace quorvel::certificates::pdf {

namespace {

// 72 points per inch divided by 25.4 mm per inch.
constexpr double kMmToPt = 72.0 / 25.4;
// The control-point distance, as a share of the radius, for drawing a quarter circle as one cubic
// Bézier curve. roundedRect uses it for each corner.
constexpr double kKappa = 0.5522847498;

// Windows-1252 bytes 0x80..0x9F and the code points they stand for.


// Spellings for characters the standard fonts cannot show, common in certificate schedules.
const char* substitute(char32_t cp) {
    // The returned string may be several characters long. toWinAnsi writes it in place of the
    // character, and wrapped lines keep the substituted text.
    switch (cp) {
    case 0x03A9: // Greek capital omega
    case 0x2126: // ohm sign
        return "Ohm";
    case 0x2264:
        return "<=";
    case 0x2265:
        return ">=";
    case 0x2192:
        return "->";
    case 0x2212:
        return "-";
    case 0x2010:
    case 0x2011:
        return "-";
    case 0x2713:
    case 0x2714:
        return "Yes";
    case 0x03BC:
        return "\xB5"; // micro
    case 0x2032:
        return "'";
    case 0x2033:
        return "\"";
    default:
        return nullptr;
    }
}

// Decodes the next UTF-8 code point; invalid bytes give U+FFFD and advance by one.
char32_t nextCodePoint(std::string_view s, std::size_t& i) {
    // Bytes below 0x80 are ASCII and stand for themselves.
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
        ++i;
        return c;
    }
    // The lead byte gives the number of continuation bytes: C2 to DF take 1, E0 to EF take 2, and
    // F0 to F4 take 3. Continuation bytes, C0, C1 and F5 and above are invalid as lead bytes.
    int extra = c >= 0xC2 && c < 0xE0 ? 1 : c >= 0xE0 && c < 0xF0 ? 2 : c >= 0xF0 && c < 0xF5 ? 3 : -1;
    // A sequence whose continuation bytes would run past the end is invalid. Only the lead byte is
    // consumed, so the next byte is read again as a possible new character.
    if (extra < 0 || i + std::size_t(extra) >= s.size()) {
        ++i;
        return 0xFFFD;
    }
    // Keeps only the payload bits of the lead byte. For example, a 3-byte lead contributes its low
    // 4 bits.
    char32_t cp = c & (extra == 1 ? 0x1F : extra == 2 ? 0x0F : 0x07);
    for (int k = 1; k <= extra; ++k) {
        unsigned char cc = static_cast<unsigned char>(s[i + k]);
        // A byte that is not of the form 10xxxxxx ends the sequence as invalid, again advancing by
        // just one byte.
        if ((cc & 0xC0) != 0x80) {
            ++i;
            return 0xFFFD;
        }
        cp = (cp << 6) | (cc & 0x3F);
    }
    i += std::size_t(extra) + 1;
    return cp;
}

// UTF-8 to the bytes of the fonts' encoding (WinAnsiEncoding).
std::string toWinAnsi(std::string_view utf8) {
    std::string out;
    out.reserve(utf8.size());
    for (std::size_t i = 0; i < utf8.size();) {
        char32_t cp = nextCodePoint(utf8, i);
        // A tab becomes a space, because the control characters below are dropped.
        if (cp == '\t') {
            out.push_back(' ');
        } else if (cp < 0x20) {
            continue; // control characters have no glyph
        } else if (cp < 0x80 || (cp >= 0xA0 && cp <= 0xFF)) {
            out.push_back(char(cp));
        } else {
            // Characters that Windows-1252 places in 0x80 to 0x9F, such as typographic quotes, map
            // to their single byte there.
            if (auto byte = text::windows1252HighByte(cp)) {
                out.push_back(char(*byte));
                continue;
            }
            // Anything else becomes its substitute spelling, or '?' when there is none.
            if (const char* s = substitute(cp))
                out += s;
            else
                out.push_back('?');
        }
    }
    return out;
}

// The fonts' bytes back to UTF-8 (for lines handed to callers).
std::string fromWinAnsi(std::string_view bytes) { return text::windows1252ToUtf8(bytes); }

// Lets unique_ptr free the whole document, including its pages, fonts and images, when the writer
// is destroyed.
struct DocDeleter {
    void operator()(HPDF_Doc doc) const { HPDF_Free(doc); }
};
using DocHandle = std::unique_ptr<std::remove_pointer_t<HPDF_Doc>, DocDeleter>;

} // namespace

// The writer's private state. Every PdfWriter method works through this one object.
struct PdfWriter::Impl {
    // The library calls this on every error; it only records (the first error is the one reported).
    static void HPDF_STDCALL onError(HPDF_STATUS error, HPDF_STATUS detail, void* self) {
        auto* impl = static_cast<Impl*>(self);
        if (!impl->error) impl->error = std::make_pair(unsigned(error), unsigned(detail));
    }

    DocHandle doc;
    std::optional<std::pair<unsigned, unsigned>> error;
    std::vector<HPDF_Page> pages;
    // Zero-based, while pageCount, currentPage and setPage use page numbers starting at 1.
    int current = 0; // index into pages
    // Indexed by the FontStyle value cast to size_t, in the order the constructor loads them:
    // regular, bold, oblique.
    std::array<HPDF_Font, 3> fonts{};
    // One advance width for each byte of the encoding and each font, so a string is measured by
    // summing table entries.
    std::array<std::array<double, 256>, 3> widths{}; // glyph widths in 1/1000 em
    FontStyle style = FontStyle::Normal;
    double size = 16;
    Rgb textColour{0, 0, 0};
    Rgb fillColour{0, 0, 0};
    Rgb drawColour{0, 0, 0};
    double lineWidth = 0.2;
    // Keyed by a hash of the encoded image bytes. Each bucket keeps the full bytes to tell apart
    // different images that collide. Failed decodes are stored as null handles.
    std::unordered_map<std::size_t, std::vector<std::pair<std::string, HPDF_Image>>> images;

    bool failed() const { return error.has_value(); }
    HPDF_Page page() const { return pages[std::size_t(current)]; }
    static double toPt(double mm) { return mm * kMmToPt; }
    // Page y in millimetres from the top becomes points from the bottom. y = 0 maps to the top
    // edge at kPageHeight * kMmToPt.
    static double toPdfY(double mm) { return (kPageHeight - mm) * kMmToPt; }

    void setFill(Rgb c) { HPDF_Page_SetRGBFill(page(), c.r / 255.0f, c.g / 255.0f, c.b / 255.0f); }
    // Shapes set fill, stroke and line width again on every call, because text drawing replaces
    // the fill colour with the text colour.
    void applyShapeState() {
        setFill(fillColour);
        HPDF_Page_SetRGBStroke(page(), drawColour.r / 255.0f, drawColour.g / 255.0f, drawColour.b / 255.0f);
        HPDF_Page_SetLineWidth(page(), HPDF_REAL(toPt(lineWidth)));
    }
    void paint(PaintMode mode) {
        switch (mode) {
        case PaintMode::Fill:
            HPDF_Page_Fill(page());
            break;
        case PaintMode::Stroke:
            HPDF_Page_Stroke(page());
            break;
        case PaintMode::FillStroke:
            HPDF_Page_FillStroke(page());
            break;
        }
    }

    // Sums per-byte widths in thousandths of an em, scales them by the size in points, and
    // converts the result to millimetres.
    double widthOf(std::string_view encoded, FontStyle s, double sizePt) const {
        const auto& table = widths[std::size_t(s)];
        double units = 0;
        for (unsigned char c : encoded)
            units += table[c];
        return units / 1000.0 * sizePt * kPointInMm;
    }

    // Greedy wrapping of text already in the fonts' encoding.
    std::vector<std::string> wrapEncoded(std::string_view text, double width, FontStyle s,
                                         double sizePt) const {
        std::vector<std::string> lines;
        const auto& table = widths[std::size_t(s)];
        const double scale = sizePt * kPointInMm / 1000.0;
        auto w = [&](std::string_view t) {
            double units = 0;
            for (unsigned char c : t)
                units += table[c];
            return units * scale;
        };
        const double spaceWidth = table[' '] * scale;
        std::size_t start = 0;
        while (true) {
            std::size_t end = text.find('\n', start);
            std::string_view paragraph =
                text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
            std::string line;
            double lineWidth = 0;
            bool lineHasWord = false;
            std::size_t pos = 0;
            // The loop runs until the last word, even an empty one, has been handled. Each space
            // separates words, so a run of spaces yields empty words.
            while (pos <= paragraph.size()) {
                std::size_t sp = paragraph.find(' ', pos);
                std::string_view word =
                    paragraph.substr(pos, sp == std::string_view::npos ? std::string_view::npos : sp - pos);
                double ww = w(word);
                // A line's first word is always taken whatever its width. A word too wide for the
                // line is broken below.
                if (!lineHasWord) {
                    line.assign(word);
                    lineWidth = ww;
                    lineHasWord = true;
                } else if (lineWidth + spaceWidth + ww <= width + 1e-9) {
                    line.push_back(' ');
                    line.append(word);
                    lineWidth += spaceWidth + ww;
                } else {
                    lines.push_back(std::move(line));
                    line.assign(word);
                    lineWidth = ww;
                }
                // A word wider than the whole width is broken between characters.
                while (lineWidth > width + 1e-9 && line.size() > 1) {
                    std::size_t cut = 0;
                    double acc = 0;
                    // Counts how many leading characters fit within the width. Those characters
                    // become one line, and the rest stays as the current line.
                    while (cut < line.size() &&
                           acc + table[static_cast<unsigned char>(line[cut])] * scale <= width + 1e-9) {
                        acc += table[static_cast<unsigned char>(line[cut])] * scale;
                        ++cut;
                    }
                    // At least one character is cut, even if it is wider than the width on its
                    // own, so the loop always makes progress.
                    if (cut == 0) cut = 1;
                    if (cut >= line.size()) break;
                    lines.push_back(line.substr(0, cut));
                    line.erase(0, cut);
                    lineWidth = w(line);
                }
                if (sp == std::string_view::npos) break;
                pos = sp + 1;
            }
            // Each paragraph ends with a line, even an empty one, so blank lines in the text
            // remain as empty entries.
            lines.push_back(std::move(line));
            if (end == std::string_view::npos) break;
            start = end + 1;
        }
        return lines;
    }

    // Returns the cached handle for bytes seen before. Otherwise it decodes the bytes, loads them
    // as an 8-bit RGB image, and adds a grey soft mask when the image has alpha. A null handle
    // means the image is not drawn.
    HPDF_Image embed(std::string_view bytes) {
        std::size_t hash = std::hash<std::string_view>{}(bytes);
        auto& bucket = images[hash];
        for (auto& [source, handle] : bucket)
            if (source == bytes) return handle;
        HPDF_Image handle = nullptr;
        if (auto decoded = decodeImage(bytes)) {
            handle = HPDF_LoadRawImageFromMem(doc.get(), decoded->rgb.data(), HPDF_UINT(decoded->width),
                                              HPDF_UINT(decoded->height), HPDF_CS_DEVICE_RGB, 8);
            if (handle && !decoded->alpha.empty()) {
                HPDF_Image mask =
                    HPDF_LoadRawImageFromMem(doc.get(), decoded->alpha.data(), HPDF_UINT(decoded->width),
                                             HPDF_UINT(decoded->height), HPDF_CS_DEVICE_GRAY, 8);
                // When the mask cannot be attached, the whole image is treated as failed.
                if (!mask || HPDF_Image_AddSMask(handle, mask) != HPDF_OK) handle = nullptr;
            }
            // The library's error state and the recorded error are both cleared, so one bad image
            // does not block the rest of the document or fail save.
            if (!handle && error) {
                // A picture the library refuses is left out; the document itself is still sound.
                HPDF_ResetError(doc.get());
                error.reset();
            }
        }
        // Failures are cached too, so drawing the same unusable image again skips the decode.
        bucket.emplace_back(std::string(bytes), handle);
        return handle;
    }
};

// Creates the document with error reporting, loads the three fonts with their width tables, and
// opens the first page, so drawing can start at once.
PdfWriter::PdfWriter() : m(std::make_unique<Impl>()) {
    // The Impl pointer is the user data the library passes back to onError.
    m->doc.reset(HPDF_New(&Impl::onError, m.get()));
    if (!m->doc) {
        // When the document cannot be created, the writer stays failed: drawing does nothing and
        // save returns this error.
        m->error = std::make_pair(unsigned(HPDF_FAILD_TO_ALLOC_MEM), 0u);
        return;
    }
    HPDF_SetCompressionMode(m->doc.get(), HPDF_COMP_ALL);
    static constexpr const char* kNames[] = {"Helvetica", "Helvetica-Bold", "Helvetica-Oblique"};
    for (std::size_t i = 0; i < 3; ++i) {
        // A font that fails to load leaves its width table at zero. The library's error callback
        // records that failure.
        m->fonts[i] = HPDF_GetFont(m->doc.get(), kNames[i], "WinAnsiEncoding");
        if (!m->fonts[i]) continue;
        for (int c = 0; c < 256; ++c) {
            auto ch = static_cast<HPDF_BYTE>(c);
            HPDF_TextWidth tw = HPDF_Font_TextWidth(m->fonts[i], &ch, 1);
            m->widths[i][std::size_t(c)] = double(tw.width);
        }
    }
    // The writer always starts with one page, unless it has already failed.
    addPage();
}

PdfWriter::~PdfWriter() = default;

void PdfWriter::addPage() {
    if (m->failed()) return;
    HPDF_Page page = HPDF_AddPage(m->doc.get());
    if (!page) return;
    // The standard size is set first, then width and height are overridden with exact conversions
    // of the page constants.
    HPDF_Page_SetSize(page, HPDF_PAGE_SIZE_A4, HPDF_PAGE_PORTRAIT);
    // Exact A4 in points, so millimetres map one to one.
    HPDF_Page_SetWidth(page, HPDF_REAL(kPageWidth * kMmToPt));
    HPDF_Page_SetHeight(page, HPDF_REAL(kPageHeight * kMmToPt));
    m->pages.push_back(page);
    // A new page always becomes the current page.
    m->current = int(m->pages.size()) - 1;
}

int PdfWriter::pageCount() const {
    return int(m->pages.size());
}
int PdfWriter::currentPage() const {
    return m->current + 1;
}

// Page numbers outside 1 to pageCount leave the current page as it is.
void PdfWriter::setPage(int page) {
    if (page >= 1 && page <= pageCount()) m->current = page - 1;
}

// Only stored here; text applies it to the page on each call.
void PdfWriter::setFont(FontStyle style, double sizePt) {
    m->style = style;
    m->size = sizePt;
}
double PdfWriter::fontSize() const {
    return m->size;
}
FontStyle PdfWriter::fontStyle() const {
    return m->style;
}
void PdfWriter::setTextColor(Rgb colour) {
    m->textColour = colour;
}
void PdfWriter::setFillColor(Rgb colour) {
    m->fillColour = colour;
}
void PdfWriter::setDrawColor(Rgb colour) {
    m->drawColour = colour;
}
void PdfWriter::setLineWidth(double mm) {
    m->lineWidth = mm;
}

// Draws one line with its baseline at y. For right and centre alignment, x is the right edge or
// the centre, and the start is found by subtracting the measured width.
void PdfWriter::text(std::string_view utf8, double x, double y, TextAlign align) {
    if (m->failed() || m->pages.empty()) return;
    std::string encoded = toWinAnsi(utf8);
    // Text that encodes to nothing, such as only control characters, draws nothing.
    if (encoded.empty()) return;
    double width = m->widthOf(encoded, m->style, m->size);
    if (align == TextAlign::Right) x -= width;
    if (align == TextAlign::Center) x -= width / 2;
    HPDF_Page page = m->page();
    // Glyphs are painted with the fill colour, so the text colour is set as the fill before
    // drawing.
    m->setFill(m->textColour);
    HPDF_Page_BeginText(page);
    HPDF_Page_SetFontAndSize(page, m->fonts[std::size_t(m->style)], HPDF_REAL(m->size));
    HPDF_Page_TextOut(page, HPDF_REAL(Impl::toPt(x)), HPDF_REAL(Impl::toPdfY(y)), encoded.c_str());
    HPDF_Page_EndText(page);
}

// Each line sits one line height of the current font size below the one before.
void PdfWriter::textLines(const std::vector<std::string>& lines, double x, double y, TextAlign align) {
    double step = lineHeightMm(m->size);
    for (std::size_t i = 0; i < lines.size(); ++i)
        text(lines[i], x, y + step * double(i), align);
}

double PdfWriter::textWidth(std::string_view utf8) const {
    return textWidth(utf8, m->style, m->size);
}

double PdfWriter::textWidth(std::string_view utf8, FontStyle style, double sizePt) const {
    return m->widthOf(toWinAnsi(utf8), style, sizePt);
}

std::vector<std::string> PdfWriter::wrapText(std::string_view utf8, double width) const {
    return wrapText(utf8, width, m->style, m->size);
}

// Returns wrapped lines in UTF-8, measured against the given font and size. Characters the fonts
// lack come back as their substitute spelling or '?', not as the original text.
std::vector<std::string> PdfWriter::wrapText(std::string_view utf8, double width, FontStyle style,
                                             double sizePt) const {
    // Line feeds are kept through the encoding (other control characters are dropped there).
    std::string normalised;
    normalised.reserve(utf8.size());
    // "\r\n" and a lone "\r" both become "\n", so every line-break style splits paragraphs the
    // same way.
    for (std::size_t i = 0; i < utf8.size(); ++i) {
        if (utf8[i] == '\r') {
            if (i + 1 < utf8.size() && utf8[i + 1] == '\n') continue;
            normalised.push_back('\n');
        } else {
            normalised.push_back(utf8[i]);
        }
    }
    std::vector<std::string> lines;
    std::size_t start = 0;
    std::string encoded;
    // Encodes each line separately and joins the results with '\n', because toWinAnsi drops line
    // feeds.
    while (true) {
        std::size_t end = normalised.find('\n', start);
        // A line feed goes in before every segment except the first, because start is 0 only in
        // the first pass.
        if (!encoded.empty() || start > 0) encoded.push_back('\n');
        encoded += toWinAnsi(std::string_view(normalised)
                                 .substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    for (auto& line : m->wrapEncoded(encoded, width, style, sizePt))
        lines.push_back(fromWinAnsi(line));
    return lines;
}

// The library draws rectangles from the lower-left corner, so the PDF y is taken from the bottom
// edge, y + h.
void PdfWriter::rect(double x, double y, double w, double h, PaintMode mode) {
    if (m->failed() || m->pages.empty()) return;
    m->applyShapeState();
    HPDF_Page_Rectangle(m->page(), HPDF_REAL(Impl::toPt(x)), HPDF_REAL(Impl::toPdfY(y + h)),
                        HPDF_REAL(Impl::toPt(w)), HPDF_REAL(Impl::toPt(h)));
    m->paint(mode);
}

void PdfWriter::roundedRect(double x, double y, double w, double h, double radius, PaintMode mode) {
    if (m->failed() || m->pages.empty()) return;
    // The radius is limited to half the shorter side, so opposite corners meet at most and never
    // overlap.
    radius = std::min({radius, w / 2, h / 2});
    // A radius of zero or less falls back to a square-cornered rectangle.
    if (radius <= 0) return rect(x, y, w, h, mode);
    m->applyShapeState();
    HPDF_Page p = m->page();
    auto X = [](double v) { return HPDF_REAL(Impl::toPt(v)); };
    auto Y = [](double v) { return HPDF_REAL(Impl::toPdfY(v)); };
    double k = radius * kKappa;
    // The path starts after the top-left corner and runs clockwise on the page. Each corner is a
    // Bézier curve whose control points sit k from its ends along the edges.
    HPDF_Page_MoveTo(p, X(x + radius), Y(y));
    HPDF_Page_LineTo(p, X(x + w - radius), Y(y));
    HPDF_Page_CurveTo(p, X(x + w - radius + k), Y(y), X(x + w), Y(y + radius - k), X(x + w), Y(y + radius));
    HPDF_Page_LineTo(p, X(x + w), Y(y + h - radius));
    HPDF_Page_CurveTo(p, X(x + w), Y(y + h - radius + k), X(x + w - radius + k), Y(y + h), X(x + w - radius),
                      Y(y + h));
    HPDF_Page_LineTo(p, X(x + radius), Y(y + h));
    HPDF_Page_CurveTo(p, X(x + radius - k), Y(y + h), X(x), Y(y + h - radius + k), X(x), Y(y + h - radius));
    HPDF_Page_LineTo(p, X(x), Y(y + radius));
    HPDF_Page_CurveTo(p, X(x), Y(y + radius - k), X(x + radius - k), Y(y), X(x + radius), Y(y));
    HPDF_Page_ClosePath(p);
    m->paint(mode);
}

// Uses the draw colour and line width only, and is always stroked.
void PdfWriter::line(double x1, double y1, double x2, double y2) {
    if (m->failed() || m->pages.empty()) return;
    m->applyShapeState();
    HPDF_Page p = m->page();
    HPDF_Page_MoveTo(p, HPDF_REAL(Impl::toPt(x1)), HPDF_REAL(Impl::toPdfY(y1)));
    HPDF_Page_LineTo(p, HPDF_REAL(Impl::toPt(x2)), HPDF_REAL(Impl::toPdfY(y2)));
    HPDF_Page_Stroke(p);
}

// Returns false when there is no page, the size is not positive, or the image cannot be decoded or
// embedded. The image is stretched to fill the w by h box, whose top-left corner is at (x, y).
bool PdfWriter::image(std::string_view encodedBytes, double x, double y, double w, double h) {
    if (m->failed() || m->pages.empty() || w <= 0 || h <= 0) return false;
    HPDF_Image handle = m->embed(encodedBytes);
    if (!handle) return false;
    return HPDF_Page_DrawImage(m->page(), handle, HPDF_REAL(Impl::toPt(x)), HPDF_REAL(Impl::toPdfY(y + h)),
                               HPDF_REAL(Impl::toPt(w)), HPDF_REAL(Impl::toPt(h))) == HPDF_OK;
}

// Fails when the URL is not a data URL or its payload does not decode. Otherwise it is the same as
// image.
bool PdfWriter::imageFromDataUrl(std::string_view dataUrl, double x, double y, double w, double h) {
    auto bytes = dataUrlBytes(dataUrl);
    return bytes && image(*bytes, x, y, w, h);
}

// The title goes through the same encoding as the text, so unsupported characters become
// substitutes or '?'.
void PdfWriter::setTitle(std::string_view utf8) {
    if (m->failed()) return;
    HPDF_SetInfoAttr(m->doc.get(), HPDF_INFO_TITLE, toWinAnsi(utf8).c_str());
}

// Writes the document to the library's memory stream and copies it out as bytes. Any recorded
// error, from drawing or from the save itself, becomes an error result with the library's code and
// detail.
Result<std::string> PdfWriter::save() {
    auto failure = [this] {
        auto [code, detail] = *m->error;
        return makeError(
            fmt::format("The PDF could not be written (library error 0x{:04X}, detail {}).", code, detail),
            "pdf_error");
    };
    if (m->failed()) return failure();
    HPDF_SetInfoAttr(m->doc.get(), HPDF_INFO_PRODUCER, "Quorvel");
    if (HPDF_SaveToStream(m->doc.get()) != HPDF_OK || m->failed()) {
        // When the save fails without the callback having recorded anything, the library's last
        // error code is used instead.
        if (!m->error) m->error = std::make_pair(unsigned(HPDF_GetError(m->doc.get())), 0u);
        return failure();
    }
    // The buffer is sized to the whole stream before reading. The stream is rewound so reading
    // starts at the first byte.
    std::string bytes(HPDF_GetStreamSize(m->doc.get()), '\0');
    HPDF_UINT32 size = HPDF_UINT32(bytes.size());
    HPDF_ResetStream(m->doc.get());
    if (HPDF_ReadFromStream(m->doc.get(), reinterpret_cast<HPDF_BYTE*>(bytes.data()), &size) != HPDF_OK &&
        m->failed()) {
        return failure();
    }
    // Shrinks to the number of bytes the library reports it read.
    bytes.resize(size);
    return bytes;
}

} // namespace quorvel::certificates::pdf
