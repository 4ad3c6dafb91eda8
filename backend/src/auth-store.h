#pragma once
// Rows of the account tables and their JSON forms on the wire. Internal to the backend library.

#include "quorvel/backend/store.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <vector>

namespace quorvel::backend {

struct UserRecord {
    std::string id;
    std::string email;
    std::string passwordHash;
    nlohmann::json userMetadata = nlohmann::json::object();
    std::string role = "authenticated";
    std::string createdAt;
    std::string updatedAt;
    std::optional<std::string> lastSignInAt;
};

struct FactorRecord {
    std::string id;
    std::string userId;
    std::string factorType;
    std::string status; // "unverified" or "verified"
    std::string friendlyName;
    std::string secretSealed;
    std::int64_t lastUsedStep = -1;
    std::string createdAt;
    std::string updatedAt;
};

[[nodiscard]] Result<std::optional<UserRecord>> findUserByEmail(Connection& c, const std::string& email);
[[nodiscard]] Result<std::optional<UserRecord>> findUserById(Connection& c, const std::string& id);
[[nodiscard]] Result<void> insertUser(Connection& c, const UserRecord& user);
[[nodiscard]] Result<std::vector<FactorRecord>> listFactors(Connection& c, const std::string& userId);
[[nodiscard]] Result<std::optional<FactorRecord>> findFactor(Connection& c, const std::string& factorId,
                                                             const std::string& userId);
bool hasVerifiedFactor(const std::vector<FactorRecord>& factors);

nlohmann::json factorJson(const FactorRecord& factor);
nlohmann::json userJson(const UserRecord& user, const std::vector<FactorRecord>& factors);

// Lower-cased, trimmed address; empty when it does not look like one address.
std::string normaliseEmail(const std::string& email);

} // namespace quorvel::backend
