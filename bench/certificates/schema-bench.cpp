// How long the schema layer takes on the gas safety record: parsing the compiled-in document, the
// build-time check, and the review-page rules (checklist, warnings, defaults, one field edit) on a full
// form with three appliances.

#include "quorvel/certificates/schema-check.h"
#include "quorvel/certificates/schema-registry.h"
#include "quorvel/certificates/schema-rules.h"

#include <nlohmann/json.hpp>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fstream>
#include <iostream>

using namespace quorvel::certificates;
using nlohmann::json;

namespace {

std::string_view gs01Source() {
    // The view refers to schema text compiled into the program; the parse and check benchmarks
    // abort without it, since they have nothing else to read.
    auto source = getSchemaSource("GB", "GS-01");
    if (!source) {
        std::cerr << "GB/GS-01 is not compiled in\n";
        std::abort();
    }
    return *source;
}

const FormSchema& gs01() {
    // The schema is loaded once and shared by the rule benchmarks; a failed load aborts.
    static std::shared_ptr<const FormSchema> schema = [] {
        auto loaded = loadSchema("GB", "GS-01");
        if (!loaded) {
            std::cerr << loaded.error().message << '\n';
            std::abort();
        }
        return *loaded;
    }();
    return *schema;
}

const json& fullForm() {
    // The fixture is parsed once and then only read by the rule benchmarks; the setPath benchmarks
    // take their own copies.
    static const json form = [] {
        std::ifstream in(std::string(QUORVEL_CERT_FIXTURES) + "/gs01-full-form.json");
        return json::parse(in);
    }();
    return form;
}

void parseGasSafetyRecord(benchmark::State& state) {
    std::string_view source = gs01Source();
    for (auto _ : state) {
        // The document is parsed from source on every iteration, so this times the parser alone,
        // with no registry lookup.
        auto schema = parseFormSchema(source);
        benchmark::DoNotOptimize(schema);
    }
    // Iterations × source size lets the library report parsing throughput in bytes per second.
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(source.size()));
}
BENCHMARK(parseGasSafetyRecord)->Unit(benchmark::kMicrosecond);

void checkGasSafetyRecord(benchmark::State& state) {
    std::string_view source = gs01Source();
    for (auto _ : state) {
        auto faults = checkSchemaText(source, "GB", "GS-01");
        benchmark::DoNotOptimize(faults);
    }
}
BENCHMARK(checkGasSafetyRecord)->Unit(benchmark::kMicrosecond);

void loadKeptSchema(benchmark::State& state) {
    // This call performs the first load before timing starts, so the loop measures only the later
    // calls to loadSchema.
    gs01();
    for (auto _ : state) {
        auto schema = loadSchema("GB", "GS-01");
        benchmark::DoNotOptimize(schema);
    }
}
BENCHMARK(loadKeptSchema);

void evaluateChecklistOnFullForm(benchmark::State& state) {
    const FormSchema& schema = gs01();
    const json& form = fullForm();
    for (auto _ : state) {
        // The code dereferences complianceChecklist without a check, so this relies on GS-01
        // defining a checklist; the second argument to isChecklistSatisfied is empty.
        auto results = evaluateChecklist(*schema.complianceChecklist, form);
        bool satisfied = isChecklistSatisfied(results, {});
        benchmark::DoNotOptimize(satisfied);
    }
}
BENCHMARK(evaluateChecklistOnFullForm);

void evaluateWarningsOnFullForm(benchmark::State& state) {
    const FormSchema& schema = gs01();
    const json& form = fullForm();
    for (auto _ : state) {
        auto fired = evaluateWarnings(schema.warnings, form);
        benchmark::DoNotOptimize(fired);
    }
}
BENCHMARK(evaluateWarningsOnFullForm);

// GS-01 has no warning rules; these are the shapes other schemas use (per item with a fixed value,
// per item against another field, and top level), run over the same three appliances.
void evaluateRepeatingWarningsOnFullForm(benchmark::State& state) {
    // The first three rules are scoped to the "appliances" items, and the second compares against
    // another field instead of a fixed value; the last has no scope, so it reads the top level of
    // the form.
    const std::vector<WarningRule> rules{
        {"operatingPressure", "gt", 20.0, std::nullopt, "appliances", "Operating pressure above 20 mbar"},
        {"burnerPressure", "lt", std::nullopt, "operatingPressure", "appliances", "Burner below operating pressure"},
        {"operatingPressure", "gte", 25.0, std::nullopt, "appliances", "Operating pressure at or above 25 mbar"},
        {"coReading", "gt", 200.0, std::nullopt, std::nullopt, "CO reading exceeds 200 ppm"},
    };
    const json& form = fullForm();
    for (auto _ : state) {
        auto fired = evaluateWarnings(rules, form);
        benchmark::DoNotOptimize(fired);
    }
}
BENCHMARK(evaluateRepeatingWarningsOnFullForm);

// The review page: checklist, warnings and the visibility of every section and field.
void reviewRulesOnFullForm(benchmark::State& state) {
    const FormSchema& schema = gs01();
    const json& form = fullForm();
    for (auto _ : state) {
        auto results = evaluateChecklist(*schema.complianceChecklist, form);
        auto fired = evaluateWarnings(schema.warnings, form);
        // Each condition adds its bool as 0 or 1, and the sum goes to DoNotOptimize so that no
        // evaluation can be discarded.
        int visible = 0;
        for (const FormStep& step : schema.steps)
            for (const StepContent& content : step.content)
                if (const auto* section = std::get_if<FormSection>(&content)) {
                    visible += evaluateCondition(section->visibleWhen, form);
                    for (const FormField& f : section->fields)
                        visible += evaluateCondition(f.visibleWhen, form);
                }
        benchmark::DoNotOptimize(results);
        benchmark::DoNotOptimize(fired);
        benchmark::DoNotOptimize(visible);
    }
}
BENCHMARK(reviewRulesOnFullForm);

void buildDefaults(benchmark::State& state) {
    const FormSchema& schema = gs01();
    for (auto _ : state) {
        // Defaults come from the schema alone, with no form data.
        json data = buildFormDefaults(schema);
        benchmark::DoNotOptimize(data);
    }
}
BENCHMARK(buildDefaults);

// One keystroke in an appliance field, keeping the previous form data (copy) or replacing it (move).
void setPathKeepingOldForm(benchmark::State& state) {
    // A mutable copy, since form is an lvalue that stays in place for every iteration.
    json form = fullForm();
    for (auto _ : state) {
        // The dotted path selects item 2 of the appliances array and sets its make field.
        json next = setPath(form, "appliances.2.make", "Bosch");
        benchmark::DoNotOptimize(next);
    }
}
BENCHMARK(setPathKeepingOldForm);

void setPathReplacingForm(benchmark::State& state) {
    json form = fullForm();
    for (auto _ : state) {
        // The result is moved back into form, so only one document lives between iterations; from
        // the second iteration on, the field already holds "Bosch".
        form = setPath(std::move(form), "appliances.2.make", "Bosch");
        benchmark::DoNotOptimize(form);
    }
}
BENCHMARK(setPathReplacingForm);

} // namespace
