#pragma once
// Data access for properties, property invitations, certificates with their files and photos, and
// share links. See db.h for the conventions every operation follows.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "quorvel/core/records.h"
#include "quorvel/data/backend-client.h"
#include "quorvel/data/call-options.h"
#include "quorvel/data/secure-random.h"
#include "quorvel/data/storage.h"
#include "quorvel/result.h"

namespace quorvel::data {

// --- properties (table `properties`) ---

// Properties whose `member_uids` hold the user, newest first.
[[nodiscard]] Result<std::vector<core::Property>> getProperties(const BackendClient& backend,
                                                                const std::string& userId);
// Merged read: the user's properties and the organisation's.
[[nodiscard]] Result<std::vector<core::Property>>
getPropertiesForUser(const BackendClient& backend, const std::string& userId,
                     const std::optional<std::string>& orgId);
[[nodiscard]] Result<std::optional<core::Property>> getProperty(const BackendClient& backend,
                                                                const std::string& id);

struct NewProperty {
    std::string address;
    std::vector<std::string> memberUids;
    std::optional<std::string> postcode, propertyType, ownerName, ownerEmail, notes, ownerId, clientId, orgId;
};
// Inserts the property (present optional columns only); answers the new id.
[[nodiscard]] Result<std::string> addProperty(const BackendClient& backend, const NewProperty& property);

// Members, owner and organisation are not changed here.
struct PropertyChanges {
    std::optional<std::string> address, postcode, propertyType, ownerName, ownerEmail, notes, clientId;
};
[[nodiscard]] Result<void> updateProperty(const BackendClient& backend, const std::string& id,
                                          const PropertyChanges& changes);
[[nodiscard]] Result<void> deleteProperty(const BackendClient& backend, const std::string& id);

// --- property invitations (table `property_invites`) ---

struct NewPropertyInvite {
    std::string propertyId, propertyAddress, invitedByUid, invitedByName, invitedEmail, role;
};
// Inserts a pending invitation with the address lower-cased; answers its id.
[[nodiscard]] Result<std::string> createPropertyInvite(const BackendClient& backend,
                                                       const NewPropertyInvite& invite);
[[nodiscard]] Result<std::vector<core::PropertyInvite>> getPendingInvitesForUser(const BackendClient& backend,
                                                                                 const std::string& email);
[[nodiscard]] Result<std::vector<core::PropertyInvite>> getInvitesForProperty(const BackendClient& backend,
                                                                              const std::string& propertyId,
                                                                              const std::string& inviterUid);
// Marks the invitation accepted, then adds the user to the property. Not atomic: when the second step
// fails, the invitation stays accepted.
[[nodiscard]] Result<void> acceptPropertyInvite(const BackendClient& backend, const std::string& inviteId,
                                                const std::string& userId, const std::string& propertyId,
                                                const std::string& role);
[[nodiscard]] Result<void> declinePropertyInvite(const BackendClient& backend, const std::string& inviteId);

// --- certificates (table `certificates`) ---

// Merged read: certificates the user issued and the organisation's, newest first.
[[nodiscard]] Result<std::vector<core::Certificate>>
getCertificatesForUser(const BackendClient& backend, const std::string& userId,
                       const std::optional<std::string>& orgId);

struct CertificatePage {
    std::vector<core::Certificate> items;
    std::optional<int> nextOffset; // offset of the next page; nullopt on the last page
    bool hasMore = false;
};
// The user's own certificates, newest first, `pageSize` from `offset` (one more row is asked for to
// tell whether another page follows).
[[nodiscard]] Result<CertificatePage>
getCertificatesPaged(const BackendClient& backend, const std::string& userId, int pageSize, int offset = 0);
// Newest issue date first.
[[nodiscard]] Result<std::vector<core::Certificate>>
getCertificatesForProperty(const BackendClient& backend, const std::string& propertyId);
[[nodiscard]] Result<std::optional<core::Certificate>>
getMostRecentCertForPropertyAndType(const BackendClient& backend, const std::string& propertyId,
                                    const std::string& typeCode);
[[nodiscard]] Result<std::optional<core::Certificate>> getCertificate(const BackendClient& backend,
                                                                      const std::string& id);

struct NewCertificate {
    std::string typeCode, typeName;
    std::optional<std::string> country; // "GB" when absent
    std::string propertyId, issuedByUid, issuedByName;
    core::TimePoint issueDate{};
    std::optional<core::TimePoint> expiryDate;
    std::optional<std::string> pdfUrl, fileName, notes;
    std::optional<core::JsonValue> formData;
    std::optional<std::string> orgId, jobId;
};
// Inserts the certificate, racing the insert against 5 000 ms ("Certificate save timed out"), then
// qualifies the issuer's referral when this was their first certificate (ignoring its failures).
// Never queued: without the backend it fails. Answers the new id.
[[nodiscard]] Result<std::string> addCertificate(const BackendClient& backend,
                                                 const NewCertificate& certificate,
                                                 const CallOptions& options = {});
// Marks `oldId` superseded by `newId`.
[[nodiscard]] Result<void> supersedeCertificate(const BackendClient& backend, const std::string& oldId,
                                                const std::string& newId);
[[nodiscard]] Result<void> updateCertificateReminder(const BackendClient& backend, const std::string& id,
                                                     bool flag);
// When `online`: removes the certificate's file and photo files (both at once, failures ignored);
// then deletes the row, raced against 5 000 ms ("Certificate delete timed out").
[[nodiscard]] Result<void> deleteCertificate(const BackendClient& backend, const std::string& id,
                                             const std::optional<std::string>& filePath,
                                             const std::vector<core::CertificatePhoto>& photos,
                                             bool online = true, const CallOptions& options = {});

// --- certificate files and photos (bucket `quorvel`) ---

// Uploads a certificate file under the user's folder (no overwrite), raced against 10 000 ms
// ("Upload timed out"); answers its storage path.
[[nodiscard]] Result<std::string> uploadCertificateFile(const BackendClient& backend,
                                                        const std::string& userId, const FileData& file,
                                                        const CallOptions& options = {});
// A signed download URL of a stored file.
[[nodiscard]] Result<std::string> getFileUrl(const BackendClient& backend, const std::string& path,
                                             std::int64_t expiresInSeconds = 3600);
// Uploads the photo, then appends it to the certificate's photo list (a failed append leaves the file).
[[nodiscard]] Result<core::CertificatePhoto> uploadCertificatePhoto(const BackendClient& backend,
                                                                    const std::string& userId,
                                                                    const std::string& certificateId,
                                                                    const FileData& file);
// Removes the file (ignoring failure), then the photo from the certificate's list.
[[nodiscard]] Result<void> deleteCertificatePhoto(const BackendClient& backend,
                                                  const std::string& certificateId,
                                                  const core::CertificatePhoto& photo);

// --- share links (table `share_links`) ---

// 24 random bytes as 48 lower-case hexadecimal digits.
std::string generateShareToken(const RandomBytes& random = secureRandomBytes);
// The form data a share link shows: a copy in which each entry whose key, lower-cased, contains
// "signature" and whose value is a text starting with "data:" reads "[signature on file]", at any depth
// (signatures inside repeating groups, and drawings listed under such a key, too). Other values stay.
core::JsonValue redactSignatures(const core::JsonValue& formData);
// `from` plus `days` calendar days of the local calendar, at the same local time of day.
core::TimePoint addLocalCalendarDays(core::TimePoint from, int days);

// Makes a link valid for `days` days holding a snapshot of the certificate, its property's address,
// a signed URL of its file valid as long as the link, and the issuer's organisation.
[[nodiscard]] Result<core::ShareLink> createShareLink(const BackendClient& backend,
                                                      const std::string& certificateId,
                                                      const std::string& userId, int days = 7,
                                                      const RandomBytes& random = secureRandomBytes);
// An active, unexpired link; nullopt for a revoked, expired or unknown token.
[[nodiscard]] Result<std::optional<core::ShareLink>> getShareLinkByToken(const BackendClient& backend,
                                                                         const std::string& token);
// Counts one opening; a failure is only written to standard error.
void incrementShareLinkAccess(const BackendClient& backend, const std::string& token);
[[nodiscard]] Result<void> revokeShareLink(const BackendClient& backend, const std::string& linkId);
[[nodiscard]] Result<bool> hasUserSharedAnyCert(const BackendClient& backend, const std::string& userId);

} // namespace quorvel::data
