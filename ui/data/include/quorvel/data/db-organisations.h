#pragma once
// Data access for organisations (teams), their membership, logos and join requests.

#include <optional>
#include <string>
#include <vector>

#include "quorvel/core/records.h"
#include "quorvel/data/backend-client.h"
#include "quorvel/data/storage.h"
#include "quorvel/result.h"

namespace quorvel::data {

struct NewOrganisation {
    std::string name;
    std::string createdByUid;
};
// Inserts the organisation with its creator as the only member, then sets the creator's `org_id`.
// Not atomic: a failed second step leaves the two disagreeing until it is repeated.
[[nodiscard]] Result<std::string> createOrganisation(const BackendClient& backend,
                                                     const NewOrganisation& organisation);
[[nodiscard]] Result<std::optional<core::Organisation>> getOrganisation(const BackendClient& backend,
                                                                        const std::string& id);

struct OrganisationChanges {
    std::optional<std::string> name, phone, email, website, address, logoUrl, logoPath;
};
[[nodiscard]] Result<void> updateOrganisation(const BackendClient& backend, const std::string& id,
                                              const OrganisationChanges& changes);

struct JoinCheck {
    bool allowed = false;
    std::optional<std::string> orgName; // when the organisation exists
    std::optional<std::string> reason;  // when not allowed
};
[[nodiscard]] Result<JoinCheck> canJoinOrganisation(const BackendClient& backend, const std::string& orgId);
// Adds the user to the organisation's members, then sets the user's `org_id`.
[[nodiscard]] Result<void> joinOrganisation(const BackendClient& backend, const std::string& orgId,
                                            const std::string& userId);
// Removes the user from the members, then clears the user's `org_id`.
[[nodiscard]] Result<void> leaveOrganisation(const BackendClient& backend, const std::string& orgId,
                                             const std::string& userId);

struct StoredLogo {
    std::string path;
    std::string url; // public address
};
// Uploads to a new time-prefixed path of `public-assets` (overwrite allowed); answers path and URL.
[[nodiscard]] Result<StoredLogo> uploadOrgLogo(const BackendClient& backend, const std::string& orgId,
                                               const FileData& file);
// Removes a logo file; failures are ignored.
void deleteOrgLogo(const BackendClient& backend, const std::string& path);

struct OrganisationMatch {
    std::string id;
    std::string name;
};
// `search_organisations_public`: callable before the account exists.
[[nodiscard]] Result<std::vector<OrganisationMatch>> searchOrganisationsPublic(const BackendClient& backend,
                                                                               const std::string& searchText);
// Inserts a pending join request, then (ignoring failures) notifies the organisation's creator.
[[nodiscard]] Result<void> createOrgJoinRequest(const BackendClient& backend, const std::string& orgId,
                                                const std::string& userId,
                                                const std::optional<std::string>& name,
                                                const std::optional<std::string>& email);
// Pending requests, newest first; any failure gives an empty list.
std::vector<core::OrgJoinRequest> getOrgJoinRequests(const BackendClient& backend, const std::string& orgId);
// Marks the request approved, then joins the user to the organisation (a failed join leaves the
// request approved and is reported).
[[nodiscard]] Result<void> approveOrgJoinRequest(const BackendClient& backend, const std::string& requestId,
                                                 const std::string& orgId, const std::string& userId);
[[nodiscard]] Result<void> rejectOrgJoinRequest(const BackendClient& backend, const std::string& requestId);

} // namespace quorvel::data
