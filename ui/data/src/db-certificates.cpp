/*
 * Reads and writes properties, property invitations, certificates, their stored files and photos,
 * and public share links through the backend's query builder, row-mapping helpers and named remote
 * procedures. Own-plus-organisation reads run two queries and merge them newest first. Certificate
 * saves, deletes and file uploads run under a time limit and cancel signal taken from CallOptions.
 * A share link stores a snapshot of the certificate with drawn signatures replaced, keyed by a
 * random token that is both the row id and what getShareLinkByToken looks up; the link stays valid
 * while it is active and unexpired.
 */
#include "quorvel/data/db-certificates.h"

#include <nlohmann/json.hpp>

#include <cctype>
#include <cstdio>
#include <ctime>
#include <future>

#include "db-internal.h"
#include "quorvel/data/db-organisations.h"
#include "quorvel/data/referrals.h"
#include "time-limit.h"

namespace quorvel::data {

using namespace detail;

namespace {

core::Property toProperty(const Json& row) {
    return core::mapProperty(row);
}
core::Certificate toCertificate(const Json& row) {
    return core::mapCertificate(row);
}
core::PropertyInvite toInvite(const Json& row) {
    return core::mapPropertyInvite(row);
}

} // namespace

// ---- properties ----------------------------------------------------------------------------------------

Result<std::vector<core::Property>> getProperties(const BackendClient& backend, const std::string& userId) {
    // Properties whose member_uids array holds the user, newest first, with every column selected;
    // unlike getPropertiesForUser, no organisation rows are added.
    return mapResult<core::Property>(from(backend, "properties")
                                         .select("*")
                                         .contains("member_uids", {userId})
                                         .order("created_at", false)
                                         .many(),
                                     toProperty);
}

Result<std::vector<core::Property>> getPropertiesForUser(const BackendClient& backend,
                                                         const std::string& userId,
                                                         const std::optional<std::string>& orgId) {
    // Without a non-empty organisation id only the member query runs, keeping its own order.
    // Otherwise both run at once, a member property wins over the same id from the organisation
    // list, and the result is sorted by createdAt again. One half failing yields just the other
    // half; an error returns only when both fail with network or timeout errors.
    return mergedRead<core::Property>(
        orgId,
        [&] {
            return std::move(
                from(backend, "properties").contains("member_uids", {userId}).order("created_at", false));
        },
        [&] {
            // mergedRead only builds this query after hasOrg has passed, so orgId holds a value
            // here.
            return std::move(from(backend, "properties").eq("org_id", *orgId).order("created_at", false));
        },
        toProperty, [](auto& list) { sortNewestFirst(list); });
}

Result<std::optional<core::Property>> getProperty(const BackendClient& backend, const std::string& id) {
    return mapOne<core::Property>(from(backend, "properties").eq("id", id).maybeSingle(), toProperty);
}

Result<std::string> addProperty(const BackendClient& backend, const NewProperty& p) {
    // The address and member list are always sent; each optional column is written only when set
    // and is otherwise left out of the row.
    Json row{{"address", p.address}, {"member_uids", p.memberUids}};
    putPresent(row, "postcode", p.postcode);
    putPresent(row, "property_type", p.propertyType);
    putPresent(row, "owner_name", p.ownerName);
    putPresent(row, "owner_email", p.ownerEmail);
    putPresent(row, "notes", p.notes);
    putPresent(row, "client_id", p.clientId);
    putPresent(row, "org_id", p.orgId);
    putPresent(row, "owner_id", p.ownerId); // neither absent nor null: an optional without a value is both
    // Asks the insert to answer the id column; insertedId takes it from the first row of an array
    // or from a single object, and otherwise reports invalid_response.
    return insertedId(from(backend, "properties").insert(row, "id"));
}

Result<void> updateProperty(const BackendClient& backend, const std::string& id, const PropertyChanges& c) {
    // Starting from an empty object means a call with no fields set still sends {} rather than
    // JSON null; org_id and owner_id cannot be changed through this function.
    Json changes = Json::object();
    putPresent(changes, "address", c.address);
    putPresent(changes, "postcode", c.postcode);
    putPresent(changes, "property_type", c.propertyType);
    putPresent(changes, "owner_name", c.ownerName);
    putPresent(changes, "owner_email", c.ownerEmail);
    putPresent(changes, "notes", c.notes);
    putPresent(changes, "client_id", c.clientId);
    return done(from(backend, "properties").eq("id", id).update(changes));
}

Result<void> deleteProperty(const BackendClient& backend, const std::string& id) {
    return from(backend, "properties").eq("id", id).remove();
}

// ---- property invitations ----------------------------------------------------------------------------

namespace {
std::string lowerCase(std::string text) {
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}
} // namespace

Result<std::string> createPropertyInvite(const BackendClient& backend, const NewPropertyInvite& i) {
    // The invited email is stored lower-cased and getPendingInvitesForUser lower-cases its
    // argument the same way, so the lookup ignores ASCII letter case; every new invite starts as
    // pending.
    Json row{{"property_id", i.propertyId},
             {"property_address", i.propertyAddress},
             {"invited_by_uid", i.invitedByUid},
             {"invited_by_name", i.invitedByName},
             {"invited_email", lowerCase(i.invitedEmail)},
             {"role", i.role},
             {"status", "pending"}};
    return insertedId(from(backend, "property_invites").insert(row, "id"));
}

Result<std::vector<core::PropertyInvite>> getPendingInvitesForUser(const BackendClient& backend,
                                                                   const std::string& email) {
    return mapResult<core::PropertyInvite>(from(backend, "property_invites")
                                               .eq("invited_email", lowerCase(email))
                                               .eq("status", "pending")
                                               .many(),
                                           toInvite);
}

Result<std::vector<core::PropertyInvite>> getInvitesForProperty(const BackendClient& backend,
                                                                const std::string& propertyId,
                                                                const std::string& inviterUid) {
    return mapResult<core::PropertyInvite>(from(backend, "property_invites")
                                               .eq("property_id", propertyId)
                                               .eq("invited_by_uid", inviterUid)
                                               .order("created_at", false)
                                               .many(),
                                           toInvite);
}

Result<void> acceptPropertyInvite(const BackendClient& backend, const std::string& inviteId,
                                  const std::string& userId, const std::string& propertyId,
                                  const std::string& role) {
    // The invite is marked accepted before the membership procedure runs: an update error returns
    // at once and the procedure is not called, while an error from the procedure is returned with
    // the invite already marked accepted.
    if (auto r = from(backend, "property_invites").eq("id", inviteId).update(Json{{"status", "accepted"}});
        !r)
        return r.error();
    return done(rpc(backend, "quorvel_add_property_member",
                    Json{{"p_property_id", propertyId}, {"p_user_id", userId}, {"p_role", role}}));
}

Result<void> declinePropertyInvite(const BackendClient& backend, const std::string& inviteId) {
    return done(from(backend, "property_invites").eq("id", inviteId).update(Json{{"status", "declined"}}));
}

// ---- certificates ----------------------------------------------------------------------------------

Result<std::vector<core::Certificate>> getCertificatesForUser(const BackendClient& backend,
                                                              const std::string& userId,
                                                              const std::optional<std::string>& orgId) {
    // Same merge as getPropertiesForUser, with the own half being the certificates this user
    // issued rather than the properties they belong to.
    return mergedRead<core::Certificate>(
        orgId,
        [&] {
            return std::move(
                from(backend, "certificates").eq("issued_by_uid", userId).order("created_at", false));
        },
        [&] {
            return std::move(from(backend, "certificates").eq("org_id", *orgId).order("created_at", false));
        },
        toCertificate, [](auto& list) { sortNewestFirst(list); });
}

Result<CertificatePage> getCertificatesPaged(const BackendClient& backend, const std::string& userId,
                                             int pageSize, int offset) {
    // Checked before any query: a size below 1 or a negative offset returns invalid_argument.
    if (pageSize < 1 || offset < 0)
        return makeError("A page needs a size of at least 1 and an offset of 0 or more", "invalid_argument");
    // The range spans one row beyond the page so the answer shows whether more exist: with
    // pageSize 20 and offset 40 it is range(40, 60), and if more than 20 rows come back the extra
    // is trimmed.
    auto rows = from(backend, "certificates")
                    .eq("issued_by_uid", userId)
                    .order("created_at", false)
                    .range(offset, offset + pageSize)
                    .many();
    if (!rows) return rows.error();
    CertificatePage page;
    page.items = mapRows<core::Certificate>(*rows, toCertificate);
    // For that example the page keeps 20 items, hasMore becomes true and nextOffset becomes 60; a
    // short page leaves both as their defaults.
    if (static_cast<int>(page.items.size()) > pageSize) {
        page.items.resize(static_cast<size_t>(pageSize));
        page.hasMore = true;
        page.nextOffset = offset + pageSize;
    }
    return page;
}

Result<std::vector<core::Certificate>> getCertificatesForProperty(const BackendClient& backend,
                                                                  const std::string& propertyId) {
    return mapResult<core::Certificate>(
        from(backend, "certificates").eq("property_id", propertyId).order("issue_date", false).many(),
        toCertificate);
}

Result<std::optional<core::Certificate>> getMostRecentCertForPropertyAndType(const BackendClient& backend,
                                                                             const std::string& propertyId,
                                                                             const std::string& typeCode) {
    // limit(1) keeps maybeSingle to one row, the latest issue_date for that property and type
    // code; none gives an empty optional.
    return mapOne<core::Certificate>(from(backend, "certificates")
                                         .eq("property_id", propertyId)
                                         .eq("type_code", typeCode)
                                         .order("issue_date", false)
                                         .limit(1)
                                         .maybeSingle(),
                                     toCertificate);
}

Result<std::optional<core::Certificate>> getCertificate(const BackendClient& backend, const std::string& id) {
    return mapOne<core::Certificate>(from(backend, "certificates").eq("id", id).maybeSingle(), toCertificate);
}

Result<std::string> addCertificate(const BackendClient& backend, const NewCertificate& c,
                                   const CallOptions& options) {
    // Country falls back to GB and dates are sent as date-only text; expiry_date is always
    // present, as JSON null when the certificate has none.
    Json row{{"type_code", c.typeCode},
             {"type_name", c.typeName},
             {"country", c.country.value_or("GB")},
             {"property_id", c.propertyId},
             {"issued_by_uid", c.issuedByUid},
             {"issued_by_name", c.issuedByName},
             {"issue_date", core::formatDateOnly(c.issueDate)},
             {"expiry_date", c.expiryDate ? Json(core::formatDateOnly(*c.expiryDate)) : Json()}};
    putPresent(row, "pdf_url", c.pdfUrl);
    putPresent(row, "file_name", c.fileName);
    putPresent(row, "notes", c.notes);
    if (c.formData) row["form_data"] = c.formData->get();
    putPresent(row, "org_id", c.orgId);
    putPresent(row, "job_id", c.jobId);

    // The insert runs under the caller's time limit, or kCertificateSaveLimit when none is given,
    // and the caller's cancel signal; the lambda hands that signal to the query through cancelOn.
    auto id =
        raceWithLimit(options.timeLimit.value_or(kCertificateSaveLimit), "Certificate save timed out",
                      options.cancel, [&](const bridge::CancelSignal& cancel) {
                          return insertedId(from(backend, "certificates").cancelOn(cancel).insert(row, "id"));
                      });
    if (!id) return id;
    qualifyReferralIfNeeded(backend, c.issuedByUid); // never fails the certificate
    return id;
}

Result<void> supersedeCertificate(const BackendClient& backend, const std::string& oldId,
                                  const std::string& newId) {
    return done(from(backend, "certificates")
                    .eq("id", oldId)
                    .update(Json{{"is_superseded", true}, {"superseded_by", newId}}));
}

Result<void> updateCertificateReminder(const BackendClient& backend, const std::string& id, bool flag) {
    return done(from(backend, "certificates").eq("id", id).update(Json{{"customer_reminder", flag}}));
}

Result<void> deleteCertificate(const BackendClient& backend, const std::string& id,
                               const std::optional<std::string>& filePath,
                               const std::vector<core::CertificatePhoto>& photos, bool online,
                               const CallOptions& options) {
    if (online) {
        // The files go first and at the same time; a file that cannot be removed does not keep the row.
        std::future<void> file;
        // The PDF removal runs on its own thread while the photo paths go out in one batch on this
        // thread; an empty PDF path is skipped.
        if (filePath && !filePath->empty())
            file = std::async(std::launch::async,
                              [&] { (void)removeObjects(backend, kFileBucket, {*filePath}); });
        if (!photos.empty()) {
            std::vector<std::string> paths;
            for (const auto& p : photos)
                paths.push_back(p.path);
            (void)removeObjects(backend, kFileBucket, paths);
        }
        // Waiting here makes the row delete start only after both storage removals have finished.
        if (file.valid()) file.get();
    }
    // The row delete then runs under the caller's time limit, or kCertificateDeleteLimit, with the
    // cancel signal passed to the query.
    return raceWithLimit(options.timeLimit.value_or(kCertificateDeleteLimit), "Certificate delete timed out",
                         options.cancel, [&](const bridge::CancelSignal& cancel) {
                             return from(backend, "certificates").eq("id", id).cancelOn(cancel).remove();
                         });
}

// ---- files and photos ------------------------------------------------------------------------------

Result<std::string> uploadCertificateFile(const BackendClient& backend, const std::string& userId,
                                          const FileData& file, const CallOptions& options) {
    // The storage path, not a URL, is what the caller gets back; getFileUrl turns it into a signed
    // link when one is needed.
    std::string path = certificateFilePath(userId, nowMillis(), file.name);
    auto stored = raceWithLimit(options.timeLimit.value_or(kUploadLimit), "Upload timed out", options.cancel,
                                [&](const bridge::CancelSignal& cancel) {
                                    return uploadObject(backend, kFileBucket, path, file, false, cancel);
                                });
    if (!stored) return stored.error();
    return path;
}

Result<std::string> getFileUrl(const BackendClient& backend, const std::string& path,
                               std::int64_t expiresInSeconds) {
    return createSignedUrl(backend, kFileBucket, path, expiresInSeconds);
}

Result<core::CertificatePhoto> uploadCertificatePhoto(const BackendClient& backend, const std::string& userId,
                                                      const std::string& certificateId,
                                                      const FileData& file) {
    // One timestamp feeds both the storage path and the photo's createdAt, so the record and the
    // stored object agree.
    std::int64_t millis = nowMillis();
    core::CertificatePhoto photo{certificatePhotoPath(userId, certificateId, millis, file.name), file.name,
                                 millis};
    // Unlike the file upload, this runs without a time limit or cancel signal; if appending the
    // record fails, that error is returned and the object stays in the bucket.
    if (auto stored = uploadObject(backend, kFileBucket, photo.path, file, false); !stored)
        return stored.error();
    Json value{{"path", photo.path}, {"fileName", photo.fileName}, {"createdAt", photo.createdAt}};
    if (auto appended = rpc(backend, "quorvel_append_certificate_photo",
                            Json{{"p_cert_id", certificateId}, {"p_photo", value}});
        !appended)
        return appended.error();
    return photo;
}

Result<void> deleteCertificatePhoto(const BackendClient& backend, const std::string& certificateId,
                                    const core::CertificatePhoto& photo) {
    (void)removeObjects(backend, kFileBucket, {photo.path});
    return done(rpc(backend, "quorvel_remove_certificate_photo",
                    Json{{"p_cert_id", certificateId}, {"p_photo_path", photo.path}}));
}

// ---- share links -----------------------------------------------------------------------------------

std::string generateShareToken(const RandomBytes& random) {
    return randomHex(24, random);
}

namespace {

bool isDrawing(const Json& value) {
    // A drawing is a string starting with "data:"; rfind from position 0 only tests that prefix.
    return value.is_string() && value.get<std::string>().rfind("data:", 0) == 0;
}

// Replaces drawn signatures at every depth: repeating groups keep one signature per row, and a public
// link must not carry any of them.
void redactInPlace(Json& value, bool underSignatureKey) {
    // A key counts as a signature key when its lower-cased form contains "signature", so
    // "engineerSignature" and "SIGNATURE_2" both do. A drawing directly under such a key is
    // replaced; anything else is searched further with the flag carried, so {"signatures":
    // ["data:...", "x"]} becomes ["[signature on file]", "x"].
    if (value.is_object()) {
        for (auto& [key, entry] : value.items()) {
            bool signatureKey = lowerCase(key).find("signature") != std::string::npos;
            if (signatureKey && isDrawing(entry))
                entry = "[signature on file]";
            else
                redactInPlace(entry, signatureKey);
        }
    } else if (value.is_array()) {
        // Arrays pass the flag on unchanged, so nested arrays under a signature key are searched
        // the same way; an object inside them is judged by its own keys instead.
        for (auto& element : value) {
            if (underSignatureKey && isDrawing(element))
                element = "[signature on file]";
            else
                redactInPlace(element, underSignatureKey);
        }
    }
}

} // namespace

core::JsonValue redactSignatures(const core::JsonValue& formData) {
    // Form data that is not an object is returned unchanged; otherwise a copy is redacted, so the
    // caller's value is left as it was.
    if (!formData.get().is_object()) return formData;
    Json copy = formData.get();
    redactInPlace(copy, false);
    return core::JsonValue::from(std::move(copy));
}

core::TimePoint addLocalCalendarDays(core::TimePoint from, int days) {
    using namespace std::chrono;
    // Milliseconds split into whole seconds rounded down and a remainder that is never negative:
    // 1500 gives 1 s and 500 ms, and -1500 gives (-1500 - 999) / 1000 = -2 s and 500 ms.
    auto millis = from.time_since_epoch().count();
    std::time_t seconds = static_cast<std::time_t>(millis >= 0 ? millis / 1000 : (millis - 999) / 1000);
    auto remainder = millis - static_cast<std::int64_t>(seconds) * 1000;
    std::tm local{};
    localtime_r(&seconds, &local);
    // An out-of-range day is normalised by mktime, so 30 January plus 5 days becomes 4 February.
    local.tm_mday += days;
    local.tm_isdst = -1; // the same wall-clock time, whatever the daylight-saving state of the new day
    std::time_t moved = std::mktime(&local);
    return core::TimePoint(milliseconds(static_cast<std::int64_t>(moved) * 1000 + remainder));
}

Result<core::ShareLink> createShareLink(const BackendClient& backend, const std::string& certificateId,
                                        const std::string& userId, int days, const RandomBytes& random) {
    const std::string token = generateShareToken(random);
    const core::TimePoint now = core::currentTime();
    // Expiry counts local calendar days at the same wall-clock time, so a 7-day link made at 10:00
    // expires at 10:00 seven days later even across a daylight-saving change.
    const core::TimePoint expiresAt = addLocalCalendarDays(now, days);

    auto found = getCertificate(backend, certificateId);
    if (!found) return found.error();
    if (!*found) return makeError("Certificate not found", "not_found");
    const core::Certificate& cert = **found;

    std::optional<core::Property> property;
    if (!cert.propertyId.empty()) {
        auto p = getProperty(backend, cert.propertyId);
        if (!p) return p.error();
        property = *p;
    }

    std::optional<std::string> fileUrl;
    if (cert.pdfUrl && !cert.pdfUrl->empty()) {
        // The signed file URL lasts as long as the link: 7 days is 7 × 24 × 3600 = 604800 seconds,
        // computed in 64 bits after the cast.
        auto url = getFileUrl(backend, *cert.pdfUrl, static_cast<std::int64_t>(days) * 24 * 3600);
        if (!url) return url.error();
        fileUrl = *url;
    }

    std::optional<Json> organisation;
    // The organisation is that of the user making the link, read best effort: a failed lookup, no
    // row, or a missing or non-string org_id leaves it out, and the link is still created.
    auto user = from(backend, "users").select("org_id").eq("uid", userId).maybeSingle();
    if (user && *user && (**user).contains("org_id") && (**user)["org_id"].is_string()) {
        auto org = getOrganisation(backend, (**user)["org_id"].get<std::string>());
        if (org && *org) {
            organisation = Json{{"name", (*org)->name}};
            if ((*org)->logoUrl) (*organisation)["logoUrl"] = *(*org)->logoUrl;
        }
    }

    // The snapshot copies the certificate as it is now, so later edits do not reach the link;
    // dates here are full ISO date-times, and an empty country becomes GB.
    Json snapshot{{"typeName", cert.typeName},
                  {"typeCode", cert.typeCode},
                  {"country", cert.country.empty() ? "GB" : cert.country},
                  {"issuedByName", cert.issuedByName},
                  {"issueDate", core::formatIsoDateTime(cert.issueDate)},
                  {"expiryDate", cert.expiryDate ? Json(core::formatIsoDateTime(*cert.expiryDate)) : Json()},
                  {"notes", cert.notes ? Json(*cert.notes) : Json()},
                  {"fileName", cert.fileName ? Json(*cert.fileName) : Json()}};
    if (fileUrl) snapshot["fileUrl"] = *fileUrl;
    // Form data goes out only after redactSignatures, so no drawn signature is stored in the
    // public row.
    if (cert.formData && !cert.formData->isNull())
        snapshot["formData"] = redactSignatures(*cert.formData).get();

    Json row{{"id", token},
             {"certificate_id", certificateId},
             {"created_by_uid", userId},
             {"expires_at", core::formatIsoDateTime(expiresAt)},
             {"access_count", 0},
             {"active", true},
             {"certificate", snapshot},
             {"property_address", property ? Json(property->address) : Json("Unknown")},
             {"property_postcode", property ? Json(property->postcode) : Json("")}};
    if (organisation) row["organisation"] = *organisation;
    if (auto inserted = from(backend, "share_links").insert(row); !inserted) return inserted.error();

    core::ShareLink link;
    link.id = link.token = token;
    link.certificateId = certificateId;
    link.createdByUid = userId;
    link.expiresAt = expiresAt;
    link.accessCount = 0;
    link.active = true;
    link.createdAt = now;
    link.certificate = core::mapSharedCertificateSnapshot(snapshot, now);
    link.propertyAddress = row["property_address"].get<std::string>();
    link.propertyPostcode = row["property_postcode"].get<std::string>();
    if (organisation) link.organisation = core::JsonValue::from(*organisation);
    return link;
}

Result<std::optional<core::ShareLink>> getShareLinkByToken(const BackendClient& backend,
                                                           const std::string& token) {
    const core::TimePoint now = core::currentTime();
    // Only active rows whose expires_at is not before now match, with now written in the same ISO
    // format the links are stored in.
    auto row = from(backend, "share_links")
                   .eq("id", token)
                   .eq("active", true)
                   .gte("expires_at", core::formatIsoDateTime(now))
                   .maybeSingle();
    if (!row) return row.error();
    if (!*row) return std::optional<core::ShareLink>{};
    // The filter already asked for it; the check stands in case the backend's clock and ours differ.
    if (core::normaliseDate((**row).value("expires_at", Json()), now) < now)
        return std::optional<core::ShareLink>{};
    return std::optional<core::ShareLink>(core::mapShareLink(**row, now));
}

void incrementShareLinkAccess(const BackendClient& backend, const std::string& token) {
    // A counting failure is only written to stderr; the caller is never told.
    if (auto r = rpc(backend, "quorvel_increment_share_link_access", Json{{"p_token", token}}); !r)
        std::fprintf(stderr, "Failed to increment share link access count: %s\n", r.error().message.c_str());
}

Result<void> revokeShareLink(const BackendClient& backend, const std::string& linkId) {
    return done(from(backend, "share_links").eq("id", linkId).update(Json{{"active", false}}));
}

Result<bool> hasUserSharedAnyCert(const BackendClient& backend, const std::string& userId) {
    auto rows = from(backend, "share_links").select("id").eq("created_by_uid", userId).limit(1).many();
    if (!rows) return rows.error();
    return rows->is_array() && !rows->empty();
}

} // namespace quorvel::data
