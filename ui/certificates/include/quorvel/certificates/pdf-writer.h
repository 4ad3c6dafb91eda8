#pragma once
// PdfWriter: an A4 portrait PDF document built in memory, drawn in millimetres from the top-left corner
// with the standard Helvetica fonts (not embedded), RGB colours, rounded boxes and PNG/JPEG images.
// Text is UTF-8; it is set in the fonts' Windows-1252 encoding (characters outside it are replaced by a
// close spelling, e.g. "Ω" by "Ohm", or by "?"). Text positions are baselines.
//
// Errors of the underlying PDF library are recorded (never thrown or jumped over); once one happened the
// drawing calls do nothing and save() reports it. Not copyable: the library keeps a pointer to it.

#include "quorvel/result.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel::certificates::pdf {

inline constexpr double kPageWidth = 210;
inline constexpr double kPageHeight = 297;
inline constexpr double kLineHeightFactor = 1.15;
inline constexpr double kPointInMm = 25.4 / 72;

struct Rgb {
    std::uint8_t r = 0, g = 0, b = 0;
    friend bool operator==(const Rgb&, const Rgb&) = default;
};

enum class FontStyle { Normal, Bold, Italic };
enum class TextAlign { Left, Center, Right };
enum class PaintMode { Fill, Stroke, FillStroke };

// A decoded picture: 8-bit RGB pixels and, when the source had transparency, an 8-bit alpha plane.
struct DecodedImage {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgb;
    std::vector<std::uint8_t> alpha; // empty when fully opaque
};

// Decodes PNG or JPEG bytes (any bit depth, palette, grey or alpha form). None when the bytes are not a
// readable PNG or JPEG, or the picture is unreasonably large (over 40 megapixels).
std::optional<DecodedImage> decodeImage(std::string_view bytes);

// The bytes of a base64 (or percent-encoded) "data:" URL; none when the text is not a data URL or its
// payload is malformed.
std::optional<std::string> dataUrlBytes(std::string_view dataUrl);

// Standard base64 (RFC 4648, with padding), as data URLs carry images.
std::string encodeBase64(std::string_view bytes);

// The line height of text set at `fontSize` points, in millimetres.
constexpr double lineHeightMm(double fontSize) {
    return fontSize * kLineHeightFactor * kPointInMm;
}

class PdfWriter {
  public:
    PdfWriter(); // a document with one empty page
    ~PdfWriter();
    PdfWriter(const PdfWriter&) = delete;
    PdfWriter& operator=(const PdfWriter&) = delete;

    // Pages, counted from 1. addPage() appends a page and makes it current.
    void addPage();
    int pageCount() const;
    int currentPage() const;
    void setPage(int page); // 1-based; ignored when out of range

    void setFont(FontStyle style, double sizePt);
    double fontSize() const;
    FontStyle fontStyle() const;
    void setTextColor(Rgb colour);
    void setFillColor(Rgb colour);
    void setDrawColor(Rgb colour);
    void setLineWidth(double mm);

    // One line of text with its baseline at y; `x` is the left end, centre or right end by `align`.
    void text(std::string_view utf8, double x, double y, TextAlign align = TextAlign::Left);
    // Several lines, the first baseline at y, each next one line height (1.15 × size) lower.
    void textLines(const std::vector<std::string>& lines, double x, double y,
                   TextAlign align = TextAlign::Left);

    // Width of text in the current font and size, in millimetres.
    double textWidth(std::string_view utf8) const;
    double textWidth(std::string_view utf8, FontStyle style, double sizePt) const;
    // Splits text into lines no wider than `width`: a line feed always starts a new line, lines break at
    // spaces, and a word wider than `width` is broken between characters. Empty text gives one empty line.
    std::vector<std::string> wrapText(std::string_view utf8, double width) const;
    std::vector<std::string> wrapText(std::string_view utf8, double width, FontStyle style,
                                      double sizePt) const;

    void rect(double x, double y, double w, double h, PaintMode mode);
    void roundedRect(double x, double y, double w, double h, double radius, PaintMode mode);
    void line(double x1, double y1, double x2, double y2);

    // Draws an image stretched into the box. False (and nothing drawn) when it cannot be decoded or
    // placed. The same source bytes are embedded once however often they are drawn.
    bool image(std::string_view encodedBytes, double x, double y, double w, double h);
    // As image(), from a data URL.
    bool imageFromDataUrl(std::string_view dataUrl, double x, double y, double w, double h);

    void setTitle(std::string_view utf8);

    // The finished document. Fails (code "pdf_error") when the PDF library reported an error.
    [[nodiscard]] Result<std::string> save();

  private:
    struct Impl;
    std::unique_ptr<Impl> m;
};

} // namespace quorvel::certificates::pdf
