/*
 * Serves the form schemas embedded in the program. Lookups by country and code scan
 * detail::embeddedSchemas in order. Each document is parsed at most once, on the first loadSchema
 * for it, into the Slot at the same index. std::call_once makes later callers and other threads
 * share that parsed schema or that error. A mutex-guarded map separately holds step counts keyed
 * "country:code", and estimateTime turns a count into a rough duration text.
 */
#include "quorvel/certificates/schema-registry.h"

#include "embedded-schemas.h"

#include <algorithm>
#include <map>
#include <mutex>

namespace quorvel::certificates {

namespace {

// One parse result per embedded document, made once on first use.
struct Slot {
    // Exactly one of schema or error is set once the flag has run.
    std::once_flag once;
    std::shared_ptr<const FormSchema> schema;
    std::optional<Error> error;
};

std::vector<Slot>& slots() {
    // Sized once to the number of embedded documents; slot i belongs to embedded document i.
    static std::vector<Slot> all(detail::embeddedSchemas().size());
    return all;
}

std::optional<std::size_t> indexOf(std::string_view country, std::string_view code) {
    auto schemas = detail::embeddedSchemas();
    for (std::size_t i = 0; i < schemas.size(); ++i)
        if (schemas[i].country == country && schemas[i].code == code) return i;
    return std::nullopt;
}

std::mutex& stepCountMutex() {
    static std::mutex m;
    return m;
}

std::map<std::string, int, std::less<>>& stepCounts() {
    static std::map<std::string, int, std::less<>> counts;
    return counts;
}

// For example, "GB" and "GS-01" give the key "GB:GS-01".
std::string stepCountKey(std::string_view country, std::string_view code) {
    std::string key(country);
    key += ':';
    key += code;
    return key;
}

} // namespace

Result<std::shared_ptr<const FormSchema>> loadSchema(std::string_view country, std::string_view code) {
    auto index = indexOf(country, code);
    if (!index)
        return makeError("No schema registered for " + std::string(country) + "/" + std::string(code),
                         "schema_not_found");
    Slot& slot = slots()[*index];
    // A failed parse is cached as well and never retried, so every later call returns the same
    // error.
    std::call_once(slot.once, [&] {
        auto parsed = parseFormSchema(detail::embeddedSchemas()[*index].text);
        if (parsed) {
            slot.schema = std::make_shared<const FormSchema>(std::move(parsed).value());
        } else {
            Error e = parsed.error();
            e.message = "Schema " + std::string(country) + "/" + std::string(code) +
                        " could not be read: " + e.message;
            slot.error = std::move(e);
        }
    });
    if (slot.error) return *slot.error;
    return slot.schema;
}

bool hasSchema(std::string_view country, std::string_view code) {
    return indexOf(country, code).has_value();
}

// Codes come back sorted, and repeated codes are kept.
std::vector<std::string> getFormSchemaTypes(std::string_view country) {
    std::vector<std::string> codes;
    for (const auto& s : detail::embeddedSchemas())
        if (s.country == country) codes.emplace_back(s.code);
    std::sort(codes.begin(), codes.end());
    return codes;
}

std::optional<std::string_view> getSchemaSource(std::string_view country, std::string_view code) {
    auto index = indexOf(country, code);
    if (!index) return std::nullopt;
    // Returns a view into the embedded text itself, not a copy.
    return detail::embeddedSchemas()[*index].text;
}

void cacheSchemaStepCount(std::string_view country, std::string_view code, int count) {
    std::lock_guard lock(stepCountMutex());
    // A later call for the same pair replaces the earlier count.
    stepCounts()[stepCountKey(country, code)] = count;
}

int getSchemaStepCount(std::string_view country, std::string_view code) {
    std::lock_guard lock(stepCountMutex());
    auto it = stepCounts().find(stepCountKey(country, code));
    // A pair that was never cached reads as 0, which estimateTime turns into an empty text.
    return it == stepCounts().end() ? 0 : it->second;
}

// For example, 3 steps give "~2 min", 5 give "~5 min", 8 give "~10 min" and 9 or more give "~15
// min".
std::string estimateTime(int stepCount) {
    if (stepCount <= 0) return "";
    if (stepCount <= 4) return "~2 min";
    if (stepCount <= 6) return "~5 min";
    if (stepCount <= 8) return "~10 min";
    return "~15 min";
}

} // namespace quorvel::certificates
