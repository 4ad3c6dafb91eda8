#include <fmt/format.h>

#include <chrono>
#include <cstdio>

#include "quorvel/core/row-mappers.h"
#include "quorvel/data/db.h"
#include "quorvel/data/rest.h"

namespace quorvel::data {

namespace {
std::string nowIso() { return core::formatIsoDateTime(core::currentTime()); }
} // namespace

Result<std::optional<core::UserProfile>> getUserProfile(const BackendClient& backend, const std::string& uid) {
    auto row = from(backend, "users").select("*").eq("uid", uid).maybeSingle();
    if (!row) return row.error();
    if (!*row) return std::optional<core::UserProfile>{};
    return std::optional<core::UserProfile>(core::mapUserProfile(**row));
}

Result<void> recordLogin(const BackendClient& backend, const std::string& uid) {
    auto r = from(backend, "users").eq("uid", uid).update(Json{{"last_login_at", nowIso()}});
    if (!r) return r.error();
    return {};
}

Result<void> upsertUserProfile(const BackendClient& backend, const NewUserProfile& p) {
    Json row{{"uid", p.uid},       {"email", p.email},     {"display_name", p.displayName},
             {"role", p.role},     {"country", p.country}, {"trades", p.trades}};
    auto r = from(backend, "users").upsert(row, "uid");
    if (!r) return r.error();
    return {};
}

Result<void> setReferredBy(const BackendClient& backend, const std::string& uid, const std::string& referrerUid) {
    auto r = from(backend, "users").eq("uid", uid).update(Json{{"referred_by", referrerUid}});
    if (!r) return r.error();
    return {};
}

Result<std::vector<OrganisationMatch>> searchOrganisationsPublic(const BackendClient& backend,
                                                                 const std::string& searchText) {
    auto rows = rpc(backend, "search_organisations_public", Json{{"search_text", searchText}});
    if (!rows) return rows.error();
    std::vector<OrganisationMatch> out;
    if (rows->is_array())
        for (const auto& r : *rows)
            if (r.is_object() && r.contains("id") && r.contains("name") && r["id"].is_string() && r["name"].is_string())
                out.push_back({r["id"].get<std::string>(), r["name"].get<std::string>()});
    return out;
}

Result<void> createOrgJoinRequest(const BackendClient& backend, const std::string& orgId, const std::string& userId,
                                  const std::optional<std::string>& name, const std::optional<std::string>& email) {
    Json row{{"org_id", orgId},
             {"user_id", userId},
             {"user_name", name ? Json(*name) : Json()},
             {"user_email", email ? Json(*email) : Json()}};
    auto inserted = from(backend, "org_join_requests").insert(row);
    if (!inserted) return inserted.error();

    // Telling the organisation's creator is a courtesy: its failures do not undo the request.
    auto org = from(backend, "organisations").select("created_by_uid,name").eq("id", orgId).maybeSingle();
    if (!org || !*org) return {};
    const Json& o = **org;
    if (!o.contains("created_by_uid") || !o["created_by_uid"].is_string()) return {};
    std::string orgName = o.value("name", "");
    Json note{{"user_id", o["created_by_uid"]},
              {"type", "org_join_request"},
              {"title", fmt::format("{} wants to join {}", name && !name->empty() ? *name : "Someone", orgName)},
              {"body", fmt::format("{} has requested to join your organisation.",
                                   email && !email->empty() ? *email : "A new user")},
              {"link", "/account"}};
    if (auto sent = from(backend, "notifications").insert(note); !sent)
        std::fprintf(stderr, "Failed to notify the organisation owner: %s\n", sent.error().message.c_str());
    return {};
}

Result<void> insertFeedback(const BackendClient& backend, const FeedbackRow& f) {
    Json row{{"user_id", f.userId},
             {"user_email", f.userEmail ? Json(*f.userEmail) : Json()},
             {"user_name", f.userName ? Json(*f.userName) : Json()},
             {"page_url", f.pageUrl},
             {"category", f.category},
             {"message", f.message},
             {"rating", f.rating ? Json(*f.rating) : Json()}};
    auto r = from(backend, "feedback").insert(row);
    if (!r) return r.error();
    return {};
}

} // namespace quorvel::data
