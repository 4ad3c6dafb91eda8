#pragma once
// JsonValue: a stored JSON document (form data, an engineer profile, activity metadata) carried inside a
// record. Records are included by nearly every file, so this header only forward-declares the JSON type;
// code that looks inside a value includes <nlohmann/json.hpp> itself.

#include <memory>
#include <string>

#include <nlohmann/json_fwd.hpp>

namespace quorvel::core {

// An immutable JSON value. Copies share one document, so passing records around stays cheap and a
// value handed out can never be changed behind its holder's back.
class JsonValue {
  public:
    // JSON null.
    JsonValue() = default;

    // Takes ownership of `value`.
    static JsonValue from(nlohmann::json value);

    // The document; JSON null for a default-constructed value. Valid as long as any copy lives.
    const nlohmann::json& get() const;

    bool isNull() const;

    // Compact JSON text, as the backend would receive it.
    std::string dump() const;

    // Deep comparison of the documents, not of their addresses.
    friend bool operator==(const JsonValue& a, const JsonValue& b);

  private:
    std::shared_ptr<const nlohmann::json> m_value; // null pointer: JSON null
};

} // namespace quorvel::core
