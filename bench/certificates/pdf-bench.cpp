// How long the certificate PDF takes: the gas safety record with its three appliances, two drawn
// signatures and a logo, and an item table of 200 rows running over several pages. The output size is
// reported as the "bytes" counter and the page count as "pages".

#include "quorvel/certificates/certificate-pdf.h"
#include "quorvel/certificates/pdf-writer.h"
#include "quorvel/certificates/schema-registry.h"

#include <nlohmann/json.hpp>

#include <benchmark/benchmark.h>

#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STB_IMAGE_WRITE_STATIC
#define STBI_WRITE_NO_STDIO
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#include <stb/stb_image_write.h>
#pragma GCC diagnostic pop

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iostream>

using namespace quorvel::certificates;
using nlohmann::json;

namespace {

// A signature-pad-sized RGBA picture with one wavy stroke (600 × 200, as a pad at pixel ratio 2 makes it).
std::string signatureDataUrl(double phase) {
    const int w = 600, h = 200;
    // The buffer starts zero-filled, so every pixel off the stroke is fully transparent (alpha 0).
    std::vector<unsigned char> px(std::size_t(w) * h * 4, 0);
    for (int x = 30; x < 570; ++x) {
        // t runs from 0.05 to 0.95, and phase shifts the sine, so calls with 0 and 1.7 below draw
        // two different strokes.
        double t = x / 600.0;
        int cy = int(100 + 45 * std::sin(t * 14 + phase) * std::cos(t * 3));
        for (int y = cy - 3; y <= cy + 3; ++y) {
            unsigned char* p = &px[(std::size_t(y) * w + x) * 4];
            // The comma operator sets all four channels in one statement, giving an opaque pixel
            // of one fixed colour.
            p[0] = 20, p[1] = 30, p[2] = 90, p[3] = 255;
        }
    }
    std::string png;
    // The callback appends each encoded chunk to png through the context pointer, so the PNG is
    // built in memory and never written to a file (STBI_WRITE_NO_STDIO is set above).
    stbi_write_png_to_func(
        [](void* c, void* d, int n) {
            static_cast<std::string*>(c)->append(static_cast<char*>(d), std::size_t(n));
        },
        &png, w, h, 4, px.data(), w * 4);
    // Wraps the PNG as a base64 data URL, the form in which the form data below carries signatures
    // and the branding carries its logo.
    return "data:image/png;base64," + pdf::encodeBase64(png);
}

std::string logoDataUrl() {
    const int s = 128;
    std::vector<unsigned char> px(std::size_t(s) * s * 4, 0);
    for (int y = 0; y < s; ++y)
        for (int x = 0; x < s; ++x) {
            // The centre 63.5 lies midway between pixels 63 and 64, so the disc is symmetric on
            // the 128-pixel grid.
            double d = std::hypot(x - 63.5, y - 63.5);
            unsigned char* p = &px[(std::size_t(y) * s + x) * 4];
            // Pixels within distance 62 are opaque, and those beyond 46 take different second and
            // third channels, so a ring surrounds an inner disc; for example, (63,10) has d ≈ 53.5
            // and falls in the ring, while the corner (0,0) has d ≈ 89.8 and stays transparent.
            if (d <= 62) p[0] = 245, p[1] = d > 46 ? 158 : 255, p[2] = d > 46 ? 11 : 255, p[3] = 255;
        }
    std::string png;
    stbi_write_png_to_func(
        [](void* c, void* d, int n) {
            static_cast<std::string*>(c)->append(static_cast<char*>(d), std::size_t(n));
        },
        &png, s, s, 4, px.data(), s * 4);
    return "data:image/png;base64," + pdf::encodeBase64(png);
}

const FormSchema& gs01() {
    // The function-local static loads the schema once, on the first call; a failed load aborts
    // because no render can run without it.
    static auto schema = [] {
        auto loaded = loadSchema("GB", "GS-01");
        if (!loaded) {
            std::cerr << loaded.error().message << '\n';
            std::abort();
        }
        return *loaded;
    }();
    return *schema;
}

void report(benchmark::State& state, const CertificatePdf& pdf) {
    // These counters come from one extra render after the timed loop, so the work that produces
    // them is not timed.
    state.counters["bytes"] = double(pdf.bytes.size());
    state.counters["pages"] = double(pdf.layout.pageCount);
}

void renderGasSafetyRecord(benchmark::State& state) {
    std::ifstream in(std::string(QUORVEL_CERT_FIXTURES) + "/gs01-full-form.json");
    // json::parse throws, ending the run, when the fixture is missing or malformed; it is read
    // once, outside timing.
    json form = json::parse(in);
    // Generated PNGs replace whatever signatures the fixture holds, so the images embedded are the
    // same on every run.
    form["engineerSignature"] = signatureDataUrl(0);
    form["tenantSignature"] = signatureDataUrl(1.7);
    PdfBranding branding{std::string("Hughes Heating"), std::nullopt, logoDataUrl()};
    for (auto _ : state) {
        auto pdf = renderCertificatePdf(gs01(), form, branding);
        if (!pdf) {
            // After SkipWithError the function returns at once, because the benchmark library
            // expects no further iterations once a run is skipped.
            state.SkipWithError(pdf.error().message.c_str());
            return;
        }
        // Passing the byte pointer to DoNotOptimize keeps the compiler from dropping the render as
        // unused.
        benchmark::DoNotOptimize(pdf->bytes.data());
    }
    auto pdf = renderCertificatePdf(gs01(), form, branding);
    // When this last render fails, the counters are simply left unset.
    if (pdf) report(state, *pdf);
}
BENCHMARK(renderGasSafetyRecord)->Unit(benchmark::kMillisecond);

void renderRepeatingTable(benchmark::State& state) {
    // The schema is built in code with only header settings and one repeating section, so the
    // table itself dominates the measured work.
    FormSchema schema;
    schema.issueDateField = "issueDate";
    schema.pdf.title = "Electrical Installation Condition Report";
    schema.pdf.subtitle = "Schedule of Test Results";
    schema.pdf.certRefField = "certRef";
    PdfRepeating circuits;
    circuits.key = "circuits";
    circuits.title = "Schedule of Test Results";
    // Each column gives a key, a header, a width and a type string; only designation has no width,
    // and only result is typed "enum", and the "\n" in a header splits it over two lines.
    circuits.columns = {{"_index", "No.", 10.0, ""},    {"designation", "Designation", std::nullopt, ""},
                        {"type", "Type", 14.0, ""},     {"rating", "Rating\n(A)", 14.0, ""},
                        {"zs", "Zs\n(Ohm)", 16.0, ""},  {"r1r2", "R1+R2\n(Ohm)", 16.0, ""},
                        {"rcd", "RCD\n(ms)", 14.0, ""}, {"result", "Result", 18.0, "enum"}};
    schema.pdf.sections = {circuits};
    json items = json::array();
    // Comes from Arg(200) below.
    const auto rows = state.range(0);
    // Rows are numbered from 1, and every 17th (17, 34 … 187, which is 11 of 200) gets the second
    // result value, so the table mixes both values.
    for (int64_t i = 1; i <= rows; ++i)
        items.push_back({{"designation", "Ring final circuit, ground floor sockets " + std::to_string(i)},
                         {"type", "B"},
                         {"rating", "32"},
                         {"zs", "0.41"},
                         {"r1r2", "0.22"},
                         {"rcd", "18"},
                         {"result", i % 17 == 0 ? "c2_potentially_dangerous" : "pass"}});
    // The certRef and issueDate keys match certRefField and issueDateField set on the schema
    // above.
    json form = {{"certRef", "EICR-2025-0001"}, {"issueDate", "2025-03-31"}, {"circuits", items}};
    for (auto _ : state) {
        // Empty branding, so only the schema and form data shape the output.
        auto pdf = renderCertificatePdf(schema, form, {});
        if (!pdf) {
            state.SkipWithError(pdf.error().message.c_str());
            return;
        }
        benchmark::DoNotOptimize(pdf->bytes.data());
    }
    auto pdf = renderCertificatePdf(schema, form, {});
    if (pdf) report(state, *pdf);
}
BENCHMARK(renderRepeatingTable)->Arg(200)->Unit(benchmark::kMillisecond);

} // namespace
