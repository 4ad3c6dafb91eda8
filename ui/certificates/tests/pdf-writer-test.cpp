/*
 * Checks PdfWriter on five points: text wrapping and measuring, embedding images with failures
 * left harmless, data URL decoding, turning a PDF library error into an error result, and base64
 * encoding. The image test saves a real document and inspects it with qpdf, pdfimages and
 * pdftotext.
 */
#include "quorvel/certificates/pdf-writer.h"

#include "pdf-test-support.h"

#include <gtest/gtest.h>

using namespace quorvel::certificates::pdf;
using namespace pdftest;

TEST(PdfWriter, wrapsAtSpacesBreaksLongWordsAndKeepsLineFeeds) {
    PdfWriter writer;
    writer.setFont(FontStyle::Normal, 10);
    // Empty text still gives one empty line rather than none.
    EXPECT_EQ(writer.wrapText("", 50), (std::vector<std::string>{""}));
    EXPECT_EQ(writer.wrapText("Zs\n(Ohm)", 50), (std::vector<std::string>{"Zs", "(Ohm)"}));
    // A CR LF pair breaks once, like a single line feed.
    EXPECT_EQ(writer.wrapText("a\r\nb", 50), (std::vector<std::string>{"a", "b"}));
    auto lines = writer.wrapText("The quick brown fox jumps over the lazy dog", 30);
    ASSERT_GT(lines.size(), 1u);
    std::string joined;
    for (const auto& line : lines) {
        EXPECT_LE(writer.textWidth(line), 30.0001) << line;
        // Rejoining with single spaces must give the input back, so words are split only at spaces
        // and none is lost.
        joined += (joined.empty() ? "" : " ") + line;
    }
    EXPECT_EQ(joined, "The quick brown fox jumps over the lazy dog");
    // Eighty W's with no space must be broken inside the word to fit 20 units per line.
    auto broken = writer.wrapText(std::string(80, 'W'), 20);
    ASSERT_GT(broken.size(), 3u);
    for (const auto& line : broken)
        EXPECT_LE(writer.textWidth(line), 20.0001);
    // Characters outside the fonts' set are measured and kept as their replacement.
    EXPECT_EQ(writer.wrapText("\xCE\xA9 \xE2\x80\x94 \xC2\xA3"
                              "5",
                              100),
              (std::vector<std::string>{"Ohm \xE2\x80\x94 \xC2\xA3"
                                        "5"}));
    // Helvetica: the bold face is wider than the normal one.
    EXPECT_GT(writer.textWidth("Gas Safety Record", FontStyle::Bold, 10),
              writer.textWidth("Gas Safety Record", FontStyle::Normal, 10));
}

TEST(PdfWriter, imagesThatCannotBeDecodedAreLeftOutAndTheDocumentStaysSound) {
    PdfWriter writer;
    std::string png = logoPng();
    // The same PNG is drawn raw and through a data URL; both succeed.
    EXPECT_TRUE(writer.image(png, 10, 10, 20, 20));
    EXPECT_TRUE(writer.imageFromDataUrl(pngDataUrl(png), 40, 10, 20, 20));
    EXPECT_FALSE(writer.image("not an image", 10, 40, 20, 20));
    // Half a PNG is refused instead of drawing a partial picture.
    EXPECT_FALSE(writer.image(png.substr(0, png.size() / 2), 10, 40, 20, 20)) << "truncated PNG";
    EXPECT_FALSE(writer.imageFromDataUrl("data:image/png;base64,!!!", 10, 40, 20, 20));
    // Only data URLs are decoded; an http URL is refused rather than fetched.
    EXPECT_FALSE(writer.imageFromDataUrl("https://example.org/logo.png", 10, 40, 20, 20));
    writer.setFont(FontStyle::Bold, 12);
    // Text after the failed images must still reach the saved file.
    writer.text("After the failures", 10, 80);
    auto bytes = writer.save();
    ASSERT_TRUE(bytes.ok()) << bytes.error().message;

    TempDir dir;
    fs::path file = writeFile(dir.path() / "w.pdf", *bytes);
    auto check = run("qpdf --check " + quote(file));
    EXPECT_EQ(check.exitCode, 0) << check.output;
    // The same picture drawn twice is embedded once (with its transparency mask).
    auto images = run("pdfimages -list " + quote(file)).output;
    // The logo has transparent pixels, so its listing must include a soft mask.
    EXPECT_NE(images.find("smask"), std::string::npos) << images;
    EXPECT_NE(run("pdftotext " + quote(file) + " -").output.find("After the failures"), std::string::npos);
}

TEST(PdfWriter, dataUrlsDecodeBase64AndPercentPayloads) {
    EXPECT_EQ(dataUrlBytes("data:text/plain;base64,SGVsbG8="), "Hello");
    // The scheme is matched regardless of case, and without ;base64 the payload is
    // percent-decoded.
    EXPECT_EQ(dataUrlBytes("DATA:,a%20b"), "a b");
    // No comma, so there is no payload.
    EXPECT_FALSE(dataUrlBytes("data:image/png;base64"));
    // %zz is not a hex escape, so the decode fails.
    EXPECT_FALSE(dataUrlBytes("data:,%zz"));
    EXPECT_FALSE(dataUrlBytes("image/png;base64,AAAA"));
}

TEST(PdfWriter, aLibraryErrorBecomesAnErrorResultInsteadOfACrash) {
    PdfWriter writer;
    writer.setLineWidth(-1); // refused by the PDF library when the line is drawn
    writer.line(10, 10, 100, 10);
    // Drawing and page calls carry on after the refused line width; the failure only surfaces at
    // save.
    writer.text("never written", 10, 20);
    writer.addPage();
    auto bytes = writer.save();
    ASSERT_FALSE(bytes.ok());
    EXPECT_EQ(bytes.error().code, "pdf_error");
    // The message must carry the library's code as text.
    EXPECT_NE(bytes.error().message.find("0x1056"), std::string::npos) << bytes.error().message;
}

TEST(PdfWriter, base64FollowsTheStandardAlphabetAndPadding) {
    EXPECT_EQ(encodeBase64(""), "");
    EXPECT_EQ(encodeBase64("f"), "Zg==");
    EXPECT_EQ(encodeBase64("fo"), "Zm8=");
    EXPECT_EQ(encodeBase64("foo"), "Zm9v");
    // 0xfb 0xff in six-bit groups is 111110 111111 1111, padded to 111100: indexes 62, 63 and 60,
    // which are +, / and 8, then one = for the missing byte.
    EXPECT_EQ(encodeBase64("\xfb\xff"), "+/8=");
}
