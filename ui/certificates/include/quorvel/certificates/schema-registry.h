#pragma once
// The schema registry: which (country, type code) pairs have a form schema, and the parsed schemas.
// Schema documents are compiled into the program; each is parsed the first time it is asked for and
// kept until the program ends. All operations are safe to call from any thread.

#include "quorvel/certificates/form-schema.h"
#include "quorvel/result.h"

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel::certificates {

// The schema of a type. Fails with "No schema registered for GB/XX-99" for an unknown pair, or with
// the parse error of a broken document (code "schema_invalid").
Result<std::shared_ptr<const FormSchema>> loadSchema(std::string_view country, std::string_view code);

// Whether a schema is registered for the pair.
bool hasSchema(std::string_view country, std::string_view code);

// The registered type codes of a country, sorted; empty for an unknown country.
std::vector<std::string> getFormSchemaTypes(std::string_view country);

// The compiled-in document text of a schema, or none (for tools and measurements).
std::optional<std::string_view> getSchemaSource(std::string_view country, std::string_view code);

// Remembers a schema's step count under "<country>:<code>" for the life of the program.
void cacheSchemaStepCount(std::string_view country, std::string_view code, int count);

// The remembered step count, or 0.
int getSchemaStepCount(std::string_view country, std::string_view code);

// A rough filling time for a step count: "" for 0 or less, "~2 min" up to 4, "~5 min" up to 6,
// "~10 min" up to 8, "~15 min" above.
std::string estimateTime(int stepCount);

} // namespace quorvel::certificates
