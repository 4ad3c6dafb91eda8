/*
 * Reads and writes organisation data through a backend client, each function building a table
 * query with `from` or a procedure call with `rpc` and returning the outcome as a `Result`.
 * Creating an organisation also points its creator's user row at it. Joining and leaving first
 * change membership through a backend procedure and then set or clear the user's `org_id` through
 * `setUserOrg`, in that order. Join requests are stored by `createOrgJoinRequest` and listed by
 * `getOrgJoinRequests`. Approving one marks it and then runs the same join path, while rejecting
 * one only marks it.
 */
#include "quorvel/data/db-organisations.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <cstdio>

#include "db-internal.h"

namespace quorvel::data {

using namespace detail;

// Inserts the organisation with its creator as the only entry in `member_uids` and asks for the
// new `id` back, then writes that id into the creator's `org_id`. If that second write fails, the
// organisation row stays in place but the error is returned instead of the id.
Result<std::string> createOrganisation(const BackendClient& backend, const NewOrganisation& o) {
    auto id = insertedId(from(backend, "organisations")
                             .insert(Json{{"name", o.name},
                                          {"created_by_uid", o.createdByUid},
                                          {"member_uids", Json::array({o.createdByUid})}},
                                     "id"));
    if (!id) return id;
    if (auto r = from(backend, "users").eq("uid", o.createdByUid).update(Json{{"org_id", *id}}); !r)
        return r.error();
    return id;
}

Result<std::optional<core::Organisation>> getOrganisation(const BackendClient& backend,
                                                          const std::string& id) {
    return mapOne<core::Organisation>(from(backend, "organisations").eq("id", id).maybeSingle(),
                                      [](const Json& r) { return core::mapOrganisation(r); });
}

Result<void> updateOrganisation(const BackendClient& backend, const std::string& id,
                                const OrganisationChanges& c) {
    Json changes = Json::object();
    putPresent(changes, "name", c.name);
    putPresent(changes, "phone", c.phone);
    putPresent(changes, "email", c.email);
    putPresent(changes, "website", c.website);
    putPresent(changes, "address", c.address);
    putPresent(changes, "logo_url", c.logoUrl);
    putPresent(changes, "logo_path", c.logoPath);
    return done(from(backend, "organisations").eq("id", id).update(changes));
}

// Reads only the `name` column. A backend error is passed on. A missing organisation is not an
// error: it gives a `JoinCheck` with a reason and `allowed` untouched. A found one sets `allowed`
// and copies the name, or an empty string when the column is absent.
Result<JoinCheck> canJoinOrganisation(const BackendClient& backend, const std::string& orgId) {
    auto row = from(backend, "organisations").select("name").eq("id", orgId).maybeSingle();
    if (!row) return row.error();
    JoinCheck check;
    if (!*row) {
        check.reason = "Organisation not found.";
        return check;
    }
    check.allowed = true;
    check.orgName = (**row).value("name", "");
    return check;
}

namespace {
// Sets the user's `org_id`. The access rules let only the user change their own row; an update that
// reaches no row (someone else's) is reported rather than passed off as done.
Result<void> setUserOrg(const BackendClient& backend, const std::string& userId, const Json& orgId) {
    // Asks for the changed rows' `uid` back, so the check below can treat an empty or non-array
    // reply as no row changed.
    auto rows = from(backend, "users").eq("uid", userId).update(Json{{"org_id", orgId}}, "uid");
    if (!rows) return rows.error();
    if (!rows->is_array() || rows->empty()) {
        Error e =
            makeError("The user's profile could not be changed to record the organisation", "42501", 403);
        e.fromTable = true;
        return e;
    }
    return {};
}
} // namespace

// Membership is added first, so a failed procedure leaves the user row alone. If the `org_id`
// write then fails, the membership added by the procedure stays in place.
Result<void> joinOrganisation(const BackendClient& backend, const std::string& orgId,
                              const std::string& userId) {
    if (auto r = rpc(backend, "quorvel_add_org_member", Json{{"p_org_id", orgId}, {"p_user_id", userId}}); !r)
        return r.error();
    return setUserOrg(backend, userId, orgId);
}

Result<void> leaveOrganisation(const BackendClient& backend, const std::string& orgId,
                               const std::string& userId) {
    if (auto r = rpc(backend, "quorvel_remove_org_member", Json{{"p_org_id", orgId}, {"p_user_id", userId}});
        !r)
        return r.error();
    return setUserOrg(backend, userId, nullptr);
}

Result<StoredLogo> uploadOrgLogo(const BackendClient& backend, const std::string& orgId,
                                 const FileData& file) {
    std::string path = orgLogoPath(orgId, nowMillis(), file.name);
    if (auto stored = uploadObject(backend, kPublicBucket, path, file, true); !stored) return stored.error();
    return StoredLogo{path, publicObjectUrl(backend, kPublicBucket, path)};
}

// Best effort: the removal result is discarded, so a caller cannot tell whether the object was
// deleted.
void deleteOrgLogo(const BackendClient& backend, const std::string& path) {
    (void)removeObjects(backend, kPublicBucket, {path});
}

// Keeps only reply entries that are objects with string `id` and `name` and skips any other entry.
// A reply that is not an array gives an empty list rather than an error.
Result<std::vector<OrganisationMatch>> searchOrganisationsPublic(const BackendClient& backend,
                                                                 const std::string& searchText) {
    auto rows = rpc(backend, "search_organisations_public", Json{{"search_text", searchText}});
    if (!rows) return rows.error();
    std::vector<OrganisationMatch> out;
    if (rows->is_array())
        for (const auto& r : *rows)
            if (r.is_object() && r.contains("id") && r.contains("name") && r["id"].is_string() &&
                r["name"].is_string())
                out.push_back({r["id"].get<std::string>(), r["name"].get<std::string>()});
    return out;
}

Result<void> createOrgJoinRequest(const BackendClient& backend, const std::string& orgId,
                                  const std::string& userId, const std::optional<std::string>& name,
                                  const std::optional<std::string>& email) {
    Json row{{"org_id", orgId},
             {"user_id", userId},
             {"user_name", name ? Json(*name) : Json()},
             {"user_email", email ? Json(*email) : Json()}};
    if (auto inserted = from(backend, "org_join_requests").insert(row); !inserted) return inserted.error();

    // Telling the organisation's creator is a courtesy: its failures do not undo the request.
    auto org = from(backend, "organisations").select("created_by_uid,name").eq("id", orgId).maybeSingle();
    // A failed lookup or a missing organisation still reports success, because the request row is
    // already stored.
    if (!org || !*org) return {};
    const Json& o = **org;
    if (!o.contains("created_by_uid") || !o["created_by_uid"].is_string()) return {};
    std::string orgName = o.value("name", "");
    // With an empty or absent name the title begins "Someone wants to join", followed by the
    // organisation name. With an empty or absent email the body begins "A new user".
    Json note{
        {"user_id", o["created_by_uid"]},
        {"type", "org_join_request"},
        {"title", fmt::format("{} wants to join {}", name && !name->empty() ? *name : "Someone", orgName)},
        {"body", fmt::format("{} has requested to join your organisation.",
                             email && !email->empty() ? *email : "A new user")},
        {"link", "/account"}};
    // A failed notification is only written to stderr, and the function still returns success.
    if (auto sent = from(backend, "notifications").insert(note); !sent)
        std::fprintf(stderr, "Failed to notify the organisation owner: %s\n", sent.error().message.c_str());
    return {};
}

// Lists requests still marked pending, newest first. Any backend error is swallowed and returned
// as an empty list, so callers cannot tell a failure from having no requests.
std::vector<core::OrgJoinRequest> getOrgJoinRequests(const BackendClient& backend, const std::string& orgId) {
    auto rows = from(backend, "org_join_requests")
                    .eq("org_id", orgId)
                    .eq("status", "pending")
                    .order("created_at", false)
                    .many();
    if (!rows) return {};
    return mapRows<core::OrgJoinRequest>(*rows, [](const Json& r) { return core::mapOrgJoinRequest(r); });
}

// The request is marked approved before the member is added, so if that update fails nobody joins.
// If the join then fails, the request stays marked approved.
Result<void> approveOrgJoinRequest(const BackendClient& backend, const std::string& requestId,
                                   const std::string& orgId, const std::string& userId) {
    if (auto r = from(backend, "org_join_requests")
                     .eq("id", requestId)
                     .update(Json{{"status", "approved"}, {"responded_at", nowIso()}});
        !r)
        return r.error();
    return joinOrganisation(backend, orgId, userId);
}

Result<void> rejectOrgJoinRequest(const BackendClient& backend, const std::string& requestId) {
    return done(from(backend, "org_join_requests")
                    .eq("id", requestId)
                    .update(Json{{"status", "rejected"}, {"responded_at", nowIso()}}));
}

} // namespace quorvel::data
