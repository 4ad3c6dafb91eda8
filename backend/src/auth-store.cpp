/*
 * Reads and writes rows of the auth_users and auth_factors tables through Connection queries with
 * bound parameters, turns the rows into UserRecord and FactorRecord, renders them as JSON, and
 * normalises email addresses. Lookups return an empty optional when no row matches and pass query
 * errors straight through. userJson embeds factorJson for each factor it is given, so a caller
 * loads the user, then listFactors, then renders both.
 */
#include "auth-store.h"

#include <algorithm>
#include <cctype>

namespace quorvel::backend {
namespace {

// Must name every column toUser reads by name, since findUser selects exactly this list.
constexpr const char* kUserColumns =
    "id, email, password_hash, user_metadata, role, created_at, updated_at, last_sign_in_at";

UserRecord toUser(const Row& r) {
    UserRecord u;
    u.id = r.text("id");
    u.email = r.text("email");
    u.passwordHash = r.text("password_hash");
    // Parsing with exceptions disabled yields a discarded value on malformed text instead of
    // throwing.
    u.userMetadata = nlohmann::json::parse(r.text("user_metadata"), nullptr, false);
    // Any non-object result, including the discarded value or an array, becomes an empty object,
    // so userMetadata is always an object.
    if (!u.userMetadata.is_object()) u.userMetadata = nlohmann::json::object();
    u.role = r.text("role");
    u.createdAt = r.text("created_at");
    u.updatedAt = r.text("updated_at");
    // The column may be NULL, so it maps to an optional rather than text.
    u.lastSignInAt = r.optionalText("last_sign_in_at");
    return u;
}

// Only the value is bound as $1; column is spliced into the SQL text, and the callers below pass
// only the fixed names "email" and "id". Only the first matching row is used.
Result<std::optional<UserRecord>> findUser(Connection& c, const std::string& column, const std::string& value) {
    auto found = c.query(std::string("SELECT ") + kUserColumns + " FROM auth_users WHERE " + column + " = $1", {value});
    if (!found) return found.error();
    if (found->rows.empty()) return std::optional<UserRecord>();
    return std::optional<UserRecord>(toUser(found->rows.front()));
}

FactorRecord toFactor(const Row& r) {
    FactorRecord f;
    f.id = r.text("id");
    f.userId = r.text("user_id");
    f.factorType = r.text("factor_type");
    f.status = r.text("status");
    f.friendlyName = r.text("friendly_name");
    f.secretSealed = r.text("secret_sealed");
    f.lastUsedStep = r.integer("last_used_step");
    f.createdAt = r.text("created_at");
    f.updatedAt = r.text("updated_at");
    return f;
}

// Must cover every column toFactor reads, as both factor queries select exactly this list.
constexpr const char* kFactorColumns =
    "id, user_id, factor_type, status, friendly_name, secret_sealed, last_used_step, created_at, updated_at";

} // namespace

Result<std::optional<UserRecord>> findUserByEmail(Connection& c, const std::string& email) {
    return findUser(c, "email", email);
}

Result<std::optional<UserRecord>> findUserById(Connection& c, const std::string& id) { return findUser(c, "id", id); }

Result<void> insertUser(Connection& c, const UserRecord& u) {
    // Metadata is stored as serialised JSON text, and an absent lastSignInAt binds a
    // default-constructed Value.
    auto done = c.query("INSERT INTO auth_users (id, email, password_hash, user_metadata, role, created_at, "
                        "updated_at, last_sign_in_at) VALUES ($1, $2, $3, $4, $5, $6, $7, $8)",
                        {u.id, u.email, u.passwordHash, u.userMetadata.dump(), u.role, u.createdAt, u.updatedAt,
                         u.lastSignInAt ? Value(*u.lastSignInAt) : Value()});
    if (!done) return done.error();
    return {};
}

Result<std::vector<FactorRecord>> listFactors(Connection& c, const std::string& userId) {
    // Sorting by id after created_at keeps the order stable when two factors share a timestamp.
    auto found = c.query(std::string("SELECT ") + kFactorColumns +
                             " FROM auth_factors WHERE user_id = $1 ORDER BY created_at, id",
                         {userId});
    if (!found) return found.error();
    std::vector<FactorRecord> out;
    for (const Row& r : found->rows) out.push_back(toFactor(r));
    return out;
}

Result<std::optional<FactorRecord>> findFactor(Connection& c, const std::string& factorId, const std::string& userId) {
    // Requiring user_id as well means a factor id that belongs to another user yields an empty
    // optional.
    auto found = c.query(std::string("SELECT ") + kFactorColumns + " FROM auth_factors WHERE id = $1 AND user_id = $2",
                         {factorId, userId});
    if (!found) return found.error();
    if (found->rows.empty()) return std::optional<FactorRecord>();
    return std::optional<FactorRecord>(toFactor(found->rows.front()));
}

// An empty list gives false; the status must equal "verified" exactly.
bool hasVerifiedFactor(const std::vector<FactorRecord>& factors) {
    return std::any_of(factors.begin(), factors.end(), [](const FactorRecord& f) { return f.status == "verified"; });
}

// secretSealed, userId and lastUsedStep are left out of the output.
nlohmann::json factorJson(const FactorRecord& f) {
    return {{"id", f.id},
            {"factor_type", f.factorType},
            {"status", f.status},
            {"friendly_name", f.friendlyName},
            {"created_at", f.createdAt},
            {"updated_at", f.updatedAt}};
}

nlohmann::json userJson(const UserRecord& u, const std::vector<FactorRecord>& factors) {
    nlohmann::json factorList = nlohmann::json::array();
    for (const auto& f : factors) factorList.push_back(factorJson(f));
    // A single email identity is built whose id, user_id and identity_id all reuse the user id.
    nlohmann::json identity = {{"id", u.id},
                               {"user_id", u.id},
                               {"identity_id", u.id},
                               {"provider", "email"},
                               {"identity_data", {{"sub", u.id}, {"email", u.email}}},
                               {"created_at", u.createdAt},
                               {"updated_at", u.updatedAt},
                               {"last_sign_in_at", u.lastSignInAt ? nlohmann::json(*u.lastSignInAt) : nlohmann::json()}};
    // email_confirmed_at reuses createdAt, and last_sign_in_at becomes JSON null when absent.
    return {{"id", u.id},
            {"aud", "authenticated"},
            {"email", u.email},
            {"role", u.role},
            {"user_metadata", u.userMetadata},
            {"app_metadata", {{"provider", "email"}, {"providers", {"email"}}}},
            {"identities", nlohmann::json::array({identity})},
            {"factors", factorList},
            {"email_confirmed_at", u.createdAt},
            {"created_at", u.createdAt},
            {"updated_at", u.updatedAt},
            {"last_sign_in_at", u.lastSignInAt ? nlohmann::json(*u.lastSignInAt) : nlohmann::json()}};
}

std::string normaliseEmail(const std::string& email) {
    auto begin = email.find_first_not_of(" \t");
    auto end = email.find_last_not_of(" \t");
    // Empty or all-blank input has no non-blank character and is rejected here.
    if (begin == std::string::npos) return {};
    std::string e = email.substr(begin, end - begin + 1);
    std::transform(e.begin(), e.end(), e.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    auto at = e.find('@');
    // Rejects more than 254 characters, a missing or leading '@', or a second '@'.
    if (e.size() > 254 || at == std::string::npos || at == 0 || e.find('@', at + 1) != std::string::npos) return {};
    std::string domain = e.substr(at + 1);
    auto dot = domain.find('.');
    if (domain.empty() || dot == std::string::npos || dot == 0 || domain.back() == '.') return {};
    for (unsigned char c : e) {
        if (c <= 0x20 || c == 0x7f || c == '<' || c == '>' || c == '(' || c == ')' || c == ',' || c == ';' ||
            c == ':' || c == '\\' || c == '"' || c == '[' || c == ']') {
            return {};
        }
    }
    return e;
}

} // namespace quorvel::backend
