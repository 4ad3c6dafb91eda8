#pragma once
// The data access module: flat operations, each one backend call or a short fixed sequence, holding no
// state and no cache. Backend errors come back unchanged (message and code).

#include <optional>
#include <string>
#include <vector>

#include "quorvel/core/records.h"
#include "quorvel/data/backend-client.h"
#include "quorvel/result.h"

namespace quorvel::data {

// --- user profile (table `users`, keyed by `uid`) ---

// The profile row of `uid` (exactly one row expected; none gives nullopt).
[[nodiscard]] Result<std::optional<core::UserProfile>> getUserProfile(const BackendClient& backend, const std::string& uid);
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
[[nodiscard]] Result<void> setReferredBy(const BackendClient& backend, const std::string& uid, const std::string& referrerUid);

// --- organisations ---

struct OrganisationMatch {
    std::string id;
    std::string name;
};
// `search_organisations_public`: callable before the account exists.
[[nodiscard]] Result<std::vector<OrganisationMatch>> searchOrganisationsPublic(const BackendClient& backend,
                                                                               const std::string& searchText);
// Inserts a pending join request, then (ignoring failures) notifies the organisation's creator.
[[nodiscard]] Result<void> createOrgJoinRequest(const BackendClient& backend, const std::string& orgId,
                                                const std::string& userId, const std::optional<std::string>& name,
                                                const std::optional<std::string>& email);

// --- feedback ---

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
