// pdf-render: draws the certificate PDF of any registered schema from a form-data file, for looking at
// layouts while developing schemas and the renderer.
//
//   pdf-render COUNTRY TYPE FORM.json OUT.pdf [--logo FILE] [--company NAME] [--site ADDRESS]

#include "quorvel/certificates/certificate-pdf.h"
#include "quorvel/certificates/pdf-writer.h"
#include "quorvel/certificates/schema-registry.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

using namespace quorvel::certificates;

namespace {

int usage() {
    // Exit status 2 marks a bad command line; every runtime failure below returns 1.
    std::cerr << "usage: pdf-render COUNTRY TYPE FORM.json OUT.pdf [--logo FILE] [--company NAME] [--site "
                 "ADDRESS]\n";
    return 2;
}

bool readFile(const std::string& path, std::string& out) {
    // Binary mode keeps image and JSON bytes unchanged; the function returns false only when the
    // file cannot be opened.
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::ostringstream s;
    s << in.rdbuf();
    out = s.str();
    return true;
}

std::string mediaType(const std::string& bytes) {
    // The type is chosen by the leading bytes of the PNG and JPEG signatures; any other file still
    // gets embedded, under the generic octet-stream type.
    if (bytes.starts_with("\x89PNG")) return "image/png";
    if (bytes.starts_with("\xFF\xD8")) return "image/jpeg";
    return "application/octet-stream";
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 5) return usage();
    std::string country = argv[1], type = argv[2], formPath = argv[3], outPath = argv[4];
    PdfBranding branding;
    PdfRenderOptions options;
    // Options after the four positionals come in flag and value pairs; an unknown flag prints the
    // usage text.
    for (int i = 5; i < argc; ++i) {
        std::string flag = argv[i];
        // A flag given last with no value, such as a trailing "--logo", fails here before
        // argv[++i] could read past argc.
        if (i + 1 >= argc) return usage();
        std::string value = argv[++i];
        if (flag == "--logo") {
            std::string bytes;
            if (!readFile(value, bytes)) {
                std::cerr << "pdf-render: cannot read " << value << '\n';
                return 1;
            }
            // The logo file is embedded the same way the benchmark embeds its generated logo: a
            // base64 data URL with the sniffed type.
            branding.logoDataUrl = "data:" + mediaType(bytes) + ";base64," + pdf::encodeBase64(bytes);
        } else if (flag == "--company") {
            branding.companyName = value;
        } else if (flag == "--site") {
            options.siteAddress = value;
        } else {
            return usage();
        }
    }

    // The schema is loaded only after the options parse, so a bad command line fails before any
    // schema work.
    auto schema = loadSchema(country, type);
    if (!schema) {
        std::cerr << "pdf-render: " << schema.error().message << '\n';
        return 1;
    }
    std::string formText;
    if (!readFile(formPath, formText)) {
        std::cerr << "pdf-render: cannot read " << formPath << '\n';
        return 1;
    }
    // With no callback and exceptions disabled, bad JSON gives a discarded value instead of
    // throwing; arrays and scalars are rejected as well, since the renderer takes an object.
    auto form = nlohmann::json::parse(formText, nullptr, false);
    if (form.is_discarded() || !form.is_object()) {
        std::cerr << "pdf-render: " << formPath << " is not a JSON object\n";
        return 1;
    }

    // The timer covers only the render, not loading the schema or reading and writing files.
    auto started = std::chrono::steady_clock::now();
    auto pdf = renderCertificatePdf(**schema, form, branding, options);
    auto took = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started);
    if (!pdf) {
        std::cerr << "pdf-render: " << pdf.error().message << '\n';
        return 1;
    }
    std::ofstream out(outPath, std::ios::binary);
    out.write(pdf->bytes.data(), std::streamsize(pdf->bytes.size()));
    // One check after the write catches both a file that failed to open and a write that failed.
    if (!out) {
        std::cerr << "pdf-render: cannot write " << outPath << '\n';
        return 1;
    }
    std::cout << outPath << ": " << pdf->layout.pageCount << " pages, " << pdf->bytes.size() << " bytes, "
              << took.count() << " ms\n";
    // Sections whose drawn flag is false are still listed, marked "(nothing to draw)", with their
    // start and end positions.
    for (const auto& s : pdf->layout.sections)
        std::cout << "  " << s.kind << (s.drawn ? "" : " (nothing to draw)") << ": page " << s.startPage
                  << " y " << s.startY << " -> page " << s.endPage << " y " << s.endY << '\n';
    return 0;
}
