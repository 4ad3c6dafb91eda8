// How long the application takes to answer one request: a framed page through the router, and a
// compressed asset from the table.
#include <benchmark/benchmark.h>

#include <cstdlib>

#include "quorvel/app/app.h"
#include "quorvel/assets/asset-table.h"

namespace {

// Builds an app on a fresh temporary data folder and times app.handle for the same request in each
// iteration, so the loop measures only routing and response building; DoNotOptimize keeps the body
// from being discarded.
void answer(benchmark::State& state, const char* path) {
    char dir[] = "/tmp/quorvel-bench-XXXXXX";
    quorvel::app::AppConfig config;
    config.dataDir = mkdtemp(dir);
    quorvel::app::App app(config);
    quorvel::core::HttpRequest request;
    request.path = path;
    for (auto _ : state) {
        auto response = app.handle(request);
        benchmark::DoNotOptimize(response.body.data());
    }
    // The asset table's entry count and its raw and compressed byte totals are reported as
    // counters beside the timings.
    auto size = quorvel::assets::assetTableSize();
    state.counters["table_entries"] = static_cast<double>(size.entries);
    state.counters["table_bytes"] = static_cast<double>(size.bytes);
    state.counters["table_compressed"] = static_cast<double>(size.compressedBytes);
}

void BM_LandingPage(benchmark::State& state) { answer(state, "/"); }
// This path matches no page, so it times the not-found response.
void BM_NotFoundPage(benchmark::State& state) { answer(state, "/jobs/1/unknown"); }
void BM_StyleSheetAsset(benchmark::State& state) { answer(state, "/assets/app.css"); }
void BM_ScriptAsset(benchmark::State& state) { answer(state, "/assets/vendor/htmx.min.js"); }

} // namespace

BENCHMARK(BM_LandingPage);
BENCHMARK(BM_NotFoundPage);
BENCHMARK(BM_StyleSheetAsset);
BENCHMARK(BM_ScriptAsset);
