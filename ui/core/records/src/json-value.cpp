/*
 * Wraps an immutable JSON document behind a shared pointer, so copies of a JsonValue share one
 * document. A null document is stored as no pointer and read back as one static null. Equality
 * checks pointer identity before comparing contents.
 */
#include "quorvel/core/json-value.h"

#include <nlohmann/json.hpp>

namespace quorvel::core {

namespace {
const nlohmann::json& nullDocument() {
    static const nlohmann::json kNull;
    return kNull;
}
} // namespace

JsonValue JsonValue::from(nlohmann::json value) {
    JsonValue result;
    if (!value.is_null()) result.m_value = std::make_shared<const nlohmann::json>(std::move(value));
    return result;
}

const nlohmann::json& JsonValue::get() const { return m_value ? *m_value : nullDocument(); }

bool JsonValue::isNull() const { return get().is_null(); }

std::string JsonValue::dump() const { return get().dump(); }

bool operator==(const JsonValue& a, const JsonValue& b) {
    return a.m_value == b.m_value || a.get() == b.get();
}

} // namespace quorvel::core
