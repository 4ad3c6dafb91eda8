#pragma once
// Internal: turns a parsed schema document into the FormSchema model while collecting every fault with
// its JSON path. Shared by parseFormSchema (which fails on the first fault) and the schema checker.

#include "quorvel/certificates/form-schema.h"
#include "quorvel/certificates/schema-check.h"

#include <nlohmann/json_fwd.hpp>

#include <vector>

namespace quorvel::certificates::detail {

FormSchema readFormSchema(const nlohmann::json& document, std::vector<SchemaFault>& faults);

} // namespace quorvel::certificates::detail
