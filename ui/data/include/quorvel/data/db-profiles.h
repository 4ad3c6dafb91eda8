#pragma once
// Data access for the signed-in user's own profile row (table `users`, keyed by `uid`) and feedback.

#include <optional>
#include <string>
#include <vector>

#include "quorvel/core/records.h"
#include "quorvel/data/backend-client.h"
#include "quorvel/data/secure-random.h"
#include "quorvel/result.h"

namespace quorvel::data {

// The profile row of `uid` (none gives nullopt).
[[nodiscard]] Result<std::optional<core::UserProfile>> getUserProfile(const BackendClient& backend,
                                                                      const std::string& uid);
// Records a login: `last_login_at` = now.
[[nodiscard]] Result<void> recordLogin(const BackendClient& backend, const std::string& uid);

struct NewUserProfile {
    std::string uid;
    std::string email;
    std::string displayName;
    std::string role;
    std::string country;
    std::vector<std::string> trades;
};
// Creates or replaces the profile row of a new account (upsert on `uid`).
[[nodiscard]] Result<void> upsertUserProfile(const BackendClient& backend, const NewUserProfile& profile);
// Sets `referred_by` of the user's row.
[[nodiscard]] Result<void> setReferredBy(const BackendClient& backend, const std::string& uid,
                                         const std::string& referrerUid);

struct UserProfileChanges {
    std::optional<std::string> displayName, phone, country;
    std::optional<std::vector<std::string>> trades;
};
// Updates the present fields; with none present, makes no request at all.
[[nodiscard]] Result<void> updateUserProfile(const BackendClient& backend, const std::string& uid,
                                             const UserProfileChanges& changes);
// The stored engineer profile object, or nullopt when the row or the object is missing.
[[nodiscard]] Result<std::optional<core::EngineerProfile>> getEngineerProfile(const BackendClient& backend,
                                                                              const std::string& uid);
// Writes the whole object.
[[nodiscard]] Result<void> updateEngineerProfile(const BackendClient& backend, const std::string& uid,
                                                 const core::EngineerProfile& profile);
// A new random UUID (version 4) as the user's calendar token; answers it.
[[nodiscard]] Result<std::string> generateCalendarToken(const BackendClient& backend, const std::string& uid,
                                                        const RandomBytes& random = secureRandomBytes);
[[nodiscard]] Result<void> revokeCalendarToken(const BackendClient& backend, const std::string& uid);

struct FeedbackRow {
    std::string userId;
    std::optional<std::string> userEmail;
    std::optional<std::string> userName;
    std::string pageUrl;
    std::string category;
    std::string message;
    std::optional<int> rating;
};
[[nodiscard]] Result<void> insertFeedback(const BackendClient& backend, const FeedbackRow& row);

} // namespace quorvel::data
