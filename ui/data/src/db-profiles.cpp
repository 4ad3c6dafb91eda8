/*
 * Reads and updates rows of the `users` table and inserts feedback rows, each function sending one
 * request and returning the backend's outcome as a `Result`. Partial updates are built field by
 * field. The engineer profile is kept as a raw JSON column that is wrapped as a `core::JsonValue`
 * rather than mapped field by field.
 */
#include "quorvel/data/db-profiles.h"

#include <nlohmann/json.hpp>

#include "db-internal.h"

namespace quorvel::data {

using namespace detail;

Result<std::optional<core::UserProfile>> getUserProfile(const BackendClient& backend,
                                                        const std::string& uid) {
    return mapOne<core::UserProfile>(from(backend, "users").select("*").eq("uid", uid).maybeSingle(),
                                     [](const Json& r) { return core::mapUserProfile(r); });
}

Result<void> recordLogin(const BackendClient& backend, const std::string& uid) {
    return done(from(backend, "users").eq("uid", uid).update(Json{{"last_login_at", nowIso()}}));
}

// Upserts on `uid`, so the same call creates a first profile or overwrites these six fields on an
// existing one.
Result<void> upsertUserProfile(const BackendClient& backend, const NewUserProfile& p) {
    Json row{{"uid", p.uid},   {"email", p.email},     {"display_name", p.displayName},
             {"role", p.role}, {"country", p.country}, {"trades", p.trades}};
    return done(from(backend, "users").upsert(row, "uid"));
}

Result<void> setReferredBy(const BackendClient& backend, const std::string& uid,
                           const std::string& referrerUid) {
    return done(from(backend, "users").eq("uid", uid).update(Json{{"referred_by", referrerUid}}));
}

Result<void> updateUserProfile(const BackendClient& backend, const std::string& uid,
                               const UserProfileChanges& c) {
    Json changes = Json::object();
    putPresent(changes, "display_name", c.displayName);
    putPresent(changes, "phone", c.phone);
    putPresent(changes, "country", c.country);
    putPresent(changes, "trades", c.trades);
    // When no field was supplied, returns success without sending any request.
    if (changes.empty()) return {};
    return done(from(backend, "users").eq("uid", uid).update(changes));
}

Result<std::optional<core::EngineerProfile>> getEngineerProfile(const BackendClient& backend,
                                                                const std::string& uid) {
    auto row = from(backend, "users").select("engineer_profile").eq("uid", uid).maybeSingle();
    if (!row) return row.error();
    // A missing row, a missing column and a JSON null column all give an empty optional rather
    // than an error.
    if (!*row || !(**row).contains("engineer_profile") || (**row)["engineer_profile"].is_null())
        return std::optional<core::EngineerProfile>{};
    return std::optional<core::EngineerProfile>(core::JsonValue::from((**row)["engineer_profile"]));
}

Result<void> updateEngineerProfile(const BackendClient& backend, const std::string& uid,
                                   const core::EngineerProfile& profile) {
    return done(from(backend, "users").eq("uid", uid).update(Json{{"engineer_profile", profile.get()}}));
}

// Makes a random UUID from the given byte source and stores it in place of any earlier token. It
// is returned only after the write succeeds.
Result<std::string> generateCalendarToken(const BackendClient& backend, const std::string& uid,
                                          const RandomBytes& random) {
    std::string token = randomUuid(random);
    if (auto r = from(backend, "users").eq("uid", uid).update(Json{{"calendar_token", token}}); !r)
        return r.error();
    return token;
}

Result<void> revokeCalendarToken(const BackendClient& backend, const std::string& uid) {
    // Writing JSON null clears the token.
    return done(from(backend, "users").eq("uid", uid).update(Json{{"calendar_token", nullptr}}));
}

// An absent email, name or rating is stored as JSON null.
Result<void> insertFeedback(const BackendClient& backend, const FeedbackRow& f) {
    Json row{{"user_id", f.userId},
             {"user_email", f.userEmail ? Json(*f.userEmail) : Json()},
             {"user_name", f.userName ? Json(*f.userName) : Json()},
             {"page_url", f.pageUrl},
             {"category", f.category},
             {"message", f.message},
             {"rating", f.rating ? Json(*f.rating) : Json()}};
    return done(from(backend, "feedback").insert(row));
}

} // namespace quorvel::data
