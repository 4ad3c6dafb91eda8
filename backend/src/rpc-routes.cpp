// /rest/v1/rpc/{name}: stored procedures, looked up in one table by name. Each checks its caller the way
// the table rules do and runs in one transaction.

#include "access.h"
#include "auth-store.h"
#include "quorvel/backend/crypto.h"
#include "quorvel/backend/http-helpers.h"
#include "quorvel/backend/routes.h"
#include "quorvel/backend/services.h"

#include <httplib.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <functional>
#include <map>
#include <optional>

namespace quorvel::backend {
namespace {

using nlohmann::json;
using Procedure = Result<json> (*)(Services&, const Caller&, const json& args);

// Used only by clearMfaFactors; it answers 401 with code 42501 for every caller, where deniedFor
// below gives a signed-in user 403.
Error permissionDenied(std::string message) { return makeError(std::move(message), "42501", 401); }

// Removes every second factor of the caller. A verified factor can only be removed from a session that
// passed it (aal2); unverified ones (an abandoned set-up) can always go.
Result<json> clearMfaFactors(Services& s, const Caller& caller, const json& args) {
    // Only a signed-in user has factors to clear, so any other caller is refused before the
    // arguments are looked at.
    if (!caller.isUser()) return permissionDenied("permission denied for function clear_mfa_factors");
    // The procedure takes no arguments, so any key at all is treated as a call to another
    // signature and answers 404 PGRST202, as an unknown function would.
    if (!args.empty()) {
        return makeError("Could not find the function quorvel.clear_mfa_factors with these arguments", "PGRST202", 404);
    }
    // The check and the delete run in one transaction callback; returning an error from it skips
    // the DELETE and the null answer.
    auto done = s.db->transaction<bool>([&](Connection& c) -> Result<bool> {
        auto factors = listFactors(c, caller.userId);
        if (!factors) return factors.error();
        // Example: a user with one verified and one unverified factor on an aal1 session gets 403
        // and keeps both; on an aal2 session both are deleted.
        if (hasVerifiedFactor(*factors) && caller.aal != "aal2") {
            return makeError("Removing a verified second factor needs a session verified with it (aal2)", "42501", 403);
        }
        auto gone = c.query("DELETE FROM auth_factors WHERE user_id = $1", {caller.userId});
        if (!gone) return gone.error();
        return true;
    });
    if (!done) return done.error();
    // Success is a JSON null body, as for every procedure here that only changes rows.
    return json(nullptr);
}

// ---- helpers shared by the product procedures ------------------------------------------------------

Error deniedFor(const Caller& caller, const std::string& what) {
    // A signed-in user without the right gets 403 and any other caller gets 401, so the status
    // tells an anonymous caller apart from a signed-in one.
    return makeError("permission denied: " + what, "42501", caller.isUser() ? 403 : 401);
}

// Uses the same PGRST202 code and 404 status as an unknown procedure name, so wrong argument names
// look like a missing function.
Error noSuchFunction(const std::string& name) {
    return makeError("Could not find the function quorvel." + name + " with these arguments in the schema cache",
                     "PGRST202", 404);
}

// Malformed values (missing, wrong type, out of range) answer 400 with code 22023.
Error badArgument(const std::string& message) { return makeError(message, "22023", 400); }

// Checks that `args` names only `known` arguments (others mean another signature: not found).
Result<void> expectArgs(const std::string& name, const json& args, std::initializer_list<const char*> known) {
    // Only extra keys are rejected. A missing known key passes here and is caught, if required, by
    // textArg or by the procedure's own checks. An empty object always passes.
    for (const auto& [key, value] : args.items()) {
        bool found = false;
        for (const char* k : known) found = found || key == k;
        if (!found) return noSuchFunction(name);
    }
    return {};
}

// A text argument; `required` ones must be present and non-empty.
Result<std::optional<std::string>> textArg(const json& args, const char* name, bool required = true) {
    auto it = args.find(name);
    // Absent and JSON null are treated alike: a required argument gets 400, an optional one comes
    // back as an empty optional, not as an empty string.
    if (it == args.end() || it->is_null()) {
        if (required) return badArgument(std::string("The argument ") + name + " is required");
        return std::optional<std::string>{};
    }
    // Numbers, booleans and objects are refused rather than converted, so {"p_user_id": 5} is a
    // 400.
    if (!it->is_string()) return badArgument(std::string("The argument ") + name + " must be text");
    // An empty string fails only when the argument is required; an optional empty string comes
    // back as "" and callers such as nextNumber treat it like an absent one.
    if (required && it->get<std::string>().empty()) return badArgument(std::string("The argument ") + name + " is required");
    return std::optional<std::string>(it->get<std::string>());
}

std::int64_t changedRows(const QueryResult& r) { return r.changes; }

// ---- numbering ---------------------------------------------------------------------------------------

// Numbers are per organisation when one is given (so colleagues never clash), else per user, and count
// up from 1 in one row per scope and kind: "JOB-0001", "QUO-0001", "INV-0001" (more digits past 9999).
Result<json> nextNumber(Services& s, const Caller& caller, const json& args, const char* function, const char* kind,
                        const char* prefix) {
    // Argument names are checked before the caller, so a wrong signature answers 404 even to
    // anonymous callers.
    if (auto ok = expectArgs(function, args, {"p_user_id", "p_org_id"}); !ok) return ok.error();
    if (!caller.isUser()) return deniedFor(caller, std::string("function ") + function);
    auto userId = textArg(args, "p_user_id");
    if (!userId) return userId.error();
    auto orgId = textArg(args, "p_org_id", false);
    if (!orgId) return orgId.error();
    auto number = s.db->transaction<std::int64_t>([&](Connection& c) -> Result<std::int64_t> {
        auto access = loadAccessContext(c, caller);
        if (!access) return access.error();
        // Non-administrators may only draw numbers for themselves, whatever p_org_id says.
        if (!access->admin && **userId != caller.userId) return deniedFor(caller, "numbers are issued to their own user");
        // An empty p_org_id counts as no organisation and falls back to the user scope; a
        // non-empty one needs membership unless the caller is an administrator.
        if (*orgId && !(*orgId)->empty() && !access->admin && !access->inOrg(**orgId)) {
            return deniedFor(caller, "not a member of that organisation");
        }
        // The "org:" and "user:" prefixes keep an organisation and a user whose ids have the same
        // text from sharing a counter. Example: org "42" with kind "quote" uses the row ("org:42",
        // "quote").
        std::string scope = *orgId && !(*orgId)->empty() ? "org:" + **orgId : "user:" + **userId;
        // One upsert both creates the row at 1 and increments it later, and RETURNING gives the
        // new value in the same statement, so no separate read sits between choosing and storing a
        // number. Example: the first call gives 1 and the third gives 3.
        auto next = c.query("INSERT INTO number_sequences (scope, kind, last_value) VALUES ($1, $2, 1) "
                            "ON CONFLICT (scope, kind) DO UPDATE SET last_value = last_value + 1 RETURNING last_value",
                            {scope, std::string(kind)});
        if (!next) return next.error();
        // An upsert with RETURNING yields one row whether it inserted or updated, so rows.at(0)
        // holds the issued number.
        return next->rows.at(0).integer("last_value");
    });
    if (!number) return number.error();
    // {:04d} pads to at least four digits: 7 becomes "JOB-0007" and 12345 becomes "JOB-12345". The
    // JSON answer is a bare string.
    return json(fmt::format("{}-{:04d}", prefix, *number));
}

// The first text is the public procedure name used in error messages, the second selects the
// counter row and the third is the text before the dash.
Result<json> nextJobNumber(Services& s, const Caller& c, const json& a) { return nextNumber(s, c, a, "next_job_number", "job", "JOB"); }
Result<json> nextQuoteNumber(Services& s, const Caller& c, const json& a) { return nextNumber(s, c, a, "next_quote_number", "quote", "QUO"); }
Result<json> nextInvoiceNumber(Services& s, const Caller& c, const json& a) { return nextNumber(s, c, a, "next_invoice_number", "invoice", "INV"); }

// ---- membership lists --------------------------------------------------------------------------------

// Adds or removes `userId` in the TextList column `column` of one row; answers false when no such row.
Result<bool> changeMemberList(Connection& c, const std::string& table, const std::string& column, const std::string& id,
                              const std::string& userId, bool add) {
    // Table and column names are pasted into the SQL text, and every caller here passes fixed
    // literals; only the id is a bound parameter.
    auto row = c.query("SELECT " + column + " AS list FROM " + table + " WHERE id = $1", {id});
    if (!row) return row.error();
    if (row->rows.empty()) return false;
    // The list is stored as JSON text. Unparsable text or a non-array is treated as an empty list,
    // so an add then writes a one-element array over it.
    json list = json::parse(row->rows[0].text("list"), nullptr, false);
    if (!list.is_array()) list = json::array();
    json next = json::array();
    bool present = false;
    // Removal drops every copy of userId. Adding keeps the existing order and appends only when
    // the id is absent. Example: ["a","b"] with "c" added becomes ["a","b","c"]; with "a" removed
    // it becomes ["b"].
    for (const auto& m : list) {
        if (m == userId) {
            present = true;
            if (!add) continue;
        }
        next.push_back(m);
    }
    if (add && !present) next.push_back(userId);
    // Nothing is written when the list is unchanged, so a repeated add or the removal of a
    // non-member leaves updated_at untouched; the answer is still true.
    if (next != list) {
        auto done = c.query("UPDATE " + table + " SET " + column + " = $1, updated_at = $2 WHERE id = $3",
                            {next.dump(), isoTime(nowMillis()), id});
        if (!done) return done.error();
    }
    return true;
}

// Joining by organisation id is how the product invites (the id is handed from person to person);
// the creator adds approved requesters; administrators add anyone.
Result<json> changeOrgMember(Services& s, const Caller& caller, const json& args, const char* function, bool add) {
    if (auto ok = expectArgs(function, args, {"p_org_id", "p_user_id"}); !ok) return ok.error();
    if (!caller.isUser()) return deniedFor(caller, std::string("function ") + function);
    auto orgId = textArg(args, "p_org_id");
    if (!orgId) return orgId.error();
    auto userId = textArg(args, "p_user_id");
    if (!userId) return userId.error();
    auto done = s.db->transaction<bool>([&](Connection& c) -> Result<bool> {
        auto access = loadAccessContext(c, caller);
        if (!access) return access.error();
        auto org = c.query("SELECT created_by_uid FROM organisations WHERE id = $1", {**orgId});
        if (!org) return org.error();
        if (org->rows.empty()) return makeError("Organisation not found", "P0002", 404);
        // Creator status comes from organisations.created_by_uid compared with the caller's own
        // id.
        bool creator = org->rows[0].text("created_by_uid") == caller.userId;
        // Any signed-in user holding the id may add or remove themselves; changing someone else
        // needs the creator or an administrator.
        if (!access->admin && !creator && **userId != caller.userId) {
            return deniedFor(caller, "only the organisation's creator may add or remove other members");
        }
        // The procedure answers null whether or not the list actually changed.
        return changeMemberList(c, "organisations", "member_uids", **orgId, **userId, add);
    });
    if (!done) return done.error();
    return json(nullptr);
}

Result<json> addOrgMember(Services& s, const Caller& c, const json& a) { return changeOrgMember(s, c, a, "quorvel_add_org_member", true); }
Result<json> removeOrgMember(Services& s, const Caller& c, const json& a) { return changeOrgMember(s, c, a, "quorvel_remove_org_member", false); }

// Members of a property (and its organisation) add people; an invited address adds itself; an
// invitation for the role "owner" makes the invitee the owner of a property that has none.
Result<json> addPropertyMember(Services& s, const Caller& caller, const json& args) {
    if (auto ok = expectArgs("quorvel_add_property_member", args, {"p_property_id", "p_user_id", "p_role"}); !ok) {
        return ok.error();
    }
    if (!caller.isUser()) return deniedFor(caller, "function quorvel_add_property_member");
    auto propertyId = textArg(args, "p_property_id");
    if (!propertyId) return propertyId.error();
    auto userId = textArg(args, "p_user_id");
    if (!userId) return userId.error();
    auto role = textArg(args, "p_role", false);
    if (!role) return role.error();
    auto done = s.db->transaction<bool>([&](Connection& c) -> Result<bool> {
        auto access = loadAccessContext(c, caller);
        if (!access) return access.error();
        // One query reads the property's organisation and owner and, through EXISTS, whether the
        // caller is in property_members; member comes back as 1 or 0.
        auto property = c.query("SELECT org_id, owner_id, EXISTS (SELECT 1 FROM property_members m WHERE "
                                "m.property_id = p.id AND m.user_id = $2) AS member FROM properties p WHERE p.id = $1",
                                {**propertyId, caller.userId});
        if (!property) return property.error();
        if (property->rows.empty()) return makeError("Property not found", "P0002", 404);
        const Row& p = property->rows[0];
        // Membership of the property's organisation counts the same as membership of the property
        // itself.
        bool allowed = access->admin || p.integer("member") == 1 || access->inOrg(p.text("org_id"));
        // The invitation route is only for adding oneself, and it needs an email on the session to
        // match against.
        if (!allowed && **userId == caller.userId && !caller.email.empty()) {
            // The invite's email is compared case-insensitively and must be pending or accepted.
            // It counts only if whoever sent it is still a member of the property.
            auto invite = c.query("SELECT 1 FROM property_invites WHERE property_id = $1 AND lower(invited_email) = "
                                  "lower($2) AND status IN ('pending', 'accepted') AND invited_by_uid IN "
                                  "(SELECT user_id FROM property_members WHERE property_id = $1) LIMIT 1",
                                  {**propertyId, caller.email});
            if (!invite) return invite.error();
            allowed = !invite->rows.empty();
        }
        if (!allowed) return deniedFor(caller, "not a member of this property and not invited to it");
        // Adding is idempotent: someone already listed is left as is.
        auto changed = changeMemberList(c, "properties", "member_uids", **propertyId, **userId, true);
        if (!changed) return changed.error();
        // Only the role "owner" has an effect here, and only while owner_id is null, so an
        // existing owner is never replaced; any other role value is accepted with no effect.
        if (*role && **role == "owner" && p.isNull("owner_id")) {
            auto owner = c.query("UPDATE properties SET owner_id = $1, updated_at = $2 WHERE id = $3",
                                 {**userId, isoTime(nowMillis()), **propertyId});
            if (!owner) return owner.error();
        }
        return true;
    });
    if (!done) return done.error();
    return json(nullptr);
}

// ---- certificate photos --------------------------------------------------------------------------------

// The certificate's photos change only for whoever may change the certificate.
Result<json> changeCertificatePhotos(Services& s, const Caller& caller, const std::string& certId,
                                     const std::function<Result<json>(const json& photos)>& change) {
    auto done = s.db->transaction<bool>([&](Connection& c) -> Result<bool> {
        auto access = loadAccessContext(c, caller);
        if (!access) return access.error();
        // The result of findTable is dereferenced without a check, so "certificates" must be a
        // defined table.
        const TableDef& table = *findTable("certificates");
        SqlParams params;
        // The id is added to params first, so its placeholder number comes before those that
        // rowPredicate appends for the update rule.
        std::string id = params.add(certId);
        // rowPredicate with kUpdate limits the SELECT to certificates the caller may update, so a
        // certificate they may only read answers the same 404 as one that does not exist.
        std::string predicate = rowPredicate(table, "t", kUpdate, *access, params);
        auto row = c.query("SELECT t.photos AS photos FROM certificates t WHERE t.id = " + id + " AND (" + predicate + ")",
                           params.values());
        if (!row) return row.error();
        if (row->rows.empty()) return makeError("Certificate not found", "P0002", 404);
        // photos is JSON text; anything but an array starts again from an empty array.
        json photos = json::parse(row->rows[0].text("photos"), nullptr, false);
        if (!photos.is_array()) photos = json::array();
        // The callback computes the new array inside the transaction; if it returns an error,
        // nothing is written.
        auto next = change(photos);
        if (!next) return next.error();
        // The write is keyed on the id alone, because the SELECT above has already applied the
        // access rule.
        auto saved = c.query("UPDATE certificates SET photos = $1, updated_at = $2 WHERE id = $3",
                             {next->dump(), isoTime(nowMillis()), certId});
        if (!saved) return saved.error();
        return true;
    });
    if (!done) return done.error();
    return json(nullptr);
}

Result<json> appendCertificatePhoto(Services& s, const Caller& caller, const json& args) {
    if (auto ok = expectArgs("quorvel_append_certificate_photo", args, {"p_cert_id", "p_photo"}); !ok) return ok.error();
    if (!caller.isUser()) return deniedFor(caller, "function quorvel_append_certificate_photo");
    auto certId = textArg(args, "p_cert_id");
    if (!certId) return certId.error();
    auto photo = args.find("p_photo");
    // The photo must be an object with a string path; it is stored exactly as sent, including any
    // other keys.
    if (photo == args.end() || !photo->is_object() || !photo->contains("path") || !(*photo)["path"].is_string()) {
        return badArgument("p_photo must be an object with a path");
    }
    json value = *photo;
    // The photo is appended unconditionally, so the same path can appear twice.
    return changeCertificatePhotos(s, caller, **certId, [&value](const json& photos) -> Result<json> {
        json next = photos;
        next.push_back(value);
        return next;
    });
}

Result<json> removeCertificatePhoto(Services& s, const Caller& caller, const json& args) {
    if (auto ok = expectArgs("quorvel_remove_certificate_photo", args, {"p_cert_id", "p_photo_path"}); !ok) {
        return ok.error();
    }
    if (!caller.isUser()) return deniedFor(caller, "function quorvel_remove_certificate_photo");
    auto certId = textArg(args, "p_cert_id");
    if (!certId) return certId.error();
    auto path = textArg(args, "p_photo_path");
    if (!path) return path.error();
    std::string target = **path;
    // Every object whose path equals the target is dropped, while non-object entries and objects
    // with another path stay. With no match, the unchanged array is still written and updated_at
    // moves.
    return changeCertificatePhotos(s, caller, **certId, [&target](const json& photos) -> Result<json> {
        json next = json::array();
        for (const auto& p : photos) {
            if (!(p.is_object() && p.value("path", "") == target)) next.push_back(p);
        }
        return next;
    });
}

// ---- public procedures (the anonymous role may call these) --------------------------------------------

// Counts one opening of an active, unexpired link; says nothing about links that are not.
Result<json> incrementShareLinkAccess(Services& s, const Caller&, const json& args) {
    // There is no caller check, so any caller may run this; the token alone selects the link.
    if (auto ok = expectArgs("quorvel_increment_share_link_access", args, {"p_token"}); !ok) return ok.error();
    auto token = textArg(args, "p_token");
    if (!token) return token.error();
    auto done = s.db->transaction<bool>([&](Connection& c) -> Result<bool> {
        // expires_at is compared with the current time as text, so both must be in the isoTime
        // form for the order to hold. A link expiring at this exact moment still counts.
        auto r = c.query("UPDATE share_links SET access_count = access_count + 1 WHERE id = $1 AND active = 1 AND "
                         "expires_at >= $2",
                         {**token, isoTime(nowMillis())});
        if (!r) return r.error();
        return changedRows(*r) > 0;
    });
    if (!done) return done.error();
    return json(nullptr);
}

// The client's answer on the public quote page: only a sent quote takes one, once.
Result<json> respondToQuote(Services& s, const Caller&, const json& args) {
    if (auto ok = expectArgs("respond_to_quote", args, {"p_quote_id", "p_accept"}); !ok) return ok.error();
    auto quoteId = textArg(args, "p_quote_id");
    if (!quoteId) return quoteId.error();
    auto accept = args.find("p_accept");
    // p_accept must be a real JSON boolean; the string "true" or the number 1 gets a 400.
    if (accept == args.end() || !accept->is_boolean()) return badArgument("p_accept must be true or false");
    bool accepted = accept->get<bool>();
    auto done = s.db->transaction<bool>([&](Connection& c) -> Result<bool> {
        // Anyone holding the quote id may answer; there is no caller check.
        auto quote = c.query("SELECT status FROM quotes WHERE id = $1", {**quoteId});
        if (!quote) return quote.error();
        if (quote->rows.empty()) return makeError("Quote not found", "P0002", 404);
        // The status is read and updated in one transaction, which makes the answer one-shot: once
        // accepted or rejected the quote is no longer "sent", and later calls get P0001.
        if (quote->rows[0].text("status") != "sent") {
            return makeError("This quote can no longer be answered", "P0001", 400);
        }
        std::string now = isoTime(nowMillis());
        // Only acceptance records accepted_at; both branches set updated_at, and acceptance gives
        // both columns the same timestamp.
        auto r = accepted ? c.query("UPDATE quotes SET status = 'accepted', accepted_at = $1, updated_at = $1 WHERE id = $2",
                                    {now, **quoteId})
                          : c.query("UPDATE quotes SET status = 'rejected', updated_at = $1 WHERE id = $2", {now, **quoteId});
        if (!r) return r.error();
        return true;
    });
    if (!done) return done.error();
    return json(nullptr);
}

// The name and logo heading the public quote page: the quote's organisation, else its creator's.
Result<json> getQuoteBranding(Services& s, const Caller&, const json& args) {
    if (auto ok = expectArgs("get_quote_branding", args, {"p_quote_id"}); !ok) return ok.error();
    auto quoteId = textArg(args, "p_quote_id");
    if (!quoteId) return quoteId.error();
    // Uses a plain connection with no transaction, because the procedure only reads.
    auto lease = s.db->connect();
    if (!lease) return lease.error();
    // COALESCE picks the quote's own org_id, else the creator's users.org_id. The LEFT JOIN keeps
    // quotes whose creator has no users row, and the inner join to organisations gives an empty
    // array when neither id names an organisation.
    auto rows = (*lease)->query(
        "SELECT o.name AS org_name, o.logo_url AS org_logo_url FROM quotes q "
        "LEFT JOIN users u ON u.uid = q.created_by_uid "
        "JOIN organisations o ON o.id = COALESCE(q.org_id, u.org_id) WHERE q.id = $1",
        {**quoteId});
    if (!rows) return rows.error();
    json out = json::array();
    for (const Row& r : rows->rows) {
        // An SQL NULL name or logo becomes JSON null rather than an empty string.
        out.push_back({{"org_name", r.optionalText("org_name") ? json(r.text("org_name")) : json(nullptr)},
                       {"org_logo_url", r.optionalText("org_logo_url") ? json(r.text("org_logo_url")) : json(nullptr)}});
    }
    return out;
}

// Organisations whose name contains the text (at least 2 characters), for the sign-up screen.
Result<json> searchOrganisationsPublic(Services& s, const Caller&, const json& args) {
    if (auto ok = expectArgs("search_organisations_public", args, {"search_text"}); !ok) return ok.error();
    auto text = textArg(args, "search_text", false);
    if (!text) return text.error();
    std::string needle = text->value_or("");
    // Spaces and tabs are trimmed at both ends. All-blank text ends up empty, because erase(0,
    // npos) clears it and the second erase then starts at 0.
    needle.erase(0, needle.find_first_not_of(" \t"));
    needle.erase(needle.find_last_not_of(" \t") + 1);
    // Fewer than two characters answer an empty array without touching the database.
    if (needle.size() < 2) return json::array();
    std::string pattern = "%";
    for (char ch : needle) {
        // LIKE wildcards and the escape character are escaped so they match literally. Example: "
        // ab_c " becomes the pattern "%ab\_c%".
        if (ch == '%' || ch == '_' || ch == '\\') pattern += '\\';
        pattern += ch;
    }
    pattern += "%";
    auto lease = s.db->connect();
    if (!lease) return lease.error();
    // The match ignores case, with lower() on both sides, and returns at most ten rows ordered by
    // name.
    auto rows = (*lease)->query("SELECT id, name FROM organisations WHERE lower(name) LIKE lower($1) ESCAPE '\\' "
                                "ORDER BY name LIMIT 10",
                                {pattern});
    if (!rows) return rows.error();
    json out = json::array();
    for (const Row& r : rows->rows) out.push_back({{"id", r.text("id")}, {"name", r.text("name")}});
    return out;
}

// ---- administration ------------------------------------------------------------------------------------

Result<AccessContext> requireAdmin(Connection& c, const Caller& caller, const char* function) {
    auto access = loadAccessContext(c, caller);
    if (!access) return access.error();
    // The admin flag comes from loadAccessContext; through deniedFor a signed-in non-administrator
    // gets 403 and any other caller 401.
    if (!access->admin) {
        return deniedFor(caller, std::string("function ") + function +
                                     " needs an administrator signed in with a verified second factor");
    }
    return access;
}

// Removes the account (sign-in, sessions, factors) and its personal rows: profile, drafts, notifications,
// preferences, referral code, memberships. Certificates, jobs, quotes and invoices stay: they are records
// other people rely on.
Result<json> adminDeleteUser(Services& s, const Caller& caller, const json& args) {
    if (auto ok = expectArgs("admin_delete_user", args, {"target_uid"}); !ok) return ok.error();
    auto target = textArg(args, "target_uid");
    if (!target) return target.error();
    auto done = s.db->transaction<bool>([&](Connection& c) -> Result<bool> {
        auto access = requireAdmin(c, caller, "admin_delete_user");
        if (!access) return access.error();
        // Self-deletion is refused with 400, and only after the administrator check.
        if (**target == caller.userId) return badArgument("Administrators cannot delete their own account here");
        // Membership rows are read first, and the target is removed from each organisation's or
        // property's member_uids list before any account row is deleted.
        auto orgs = c.query("SELECT org_id FROM org_members WHERE user_id = $1", {**target});
        if (!orgs) return orgs.error();
        for (const Row& r : orgs->rows) {
            if (auto x = changeMemberList(c, "organisations", "member_uids", r.text("org_id"), **target, false); !x) {
                return x.error();
            }
        }
        auto props = c.query("SELECT property_id FROM property_members WHERE user_id = $1", {**target});
        if (!props) return props.error();
        for (const Row& r : props->rows) {
            if (auto x = changeMemberList(c, "properties", "member_uids", r.text("property_id"), **target, false); !x) {
                return x.error();
            }
        }
        // The deletes run in this order, users before auth_users, and the first failure returns
        // its error from the transaction.
        for (const char* sql : {"DELETE FROM form_drafts WHERE user_id = $1", "DELETE FROM notifications WHERE user_id = $1",
                                "DELETE FROM reminder_preferences WHERE user_id = $1",
                                "DELETE FROM referral_codes WHERE user_id = $1", "DELETE FROM users WHERE uid = $1",
                                "DELETE FROM auth_users WHERE id = $1"}) {
            if (auto x = c.query(sql, {**target}); !x) return x.error();
        }
        return true;
    });
    if (!done) return done.error();
    return json(nullptr);
}

Result<json> adminFunnelStats(Services& s, const Caller& caller, const json& args) {
    // The known list is empty, so any argument at all answers 404.
    if (auto ok = expectArgs("quorvel_admin_funnel_stats", args, {}); !ok) return ok.error();
    auto lease = s.db->connect();
    if (!lease) return lease.error();
    // The administrator check uses the same leased connection as the query, without a transaction.
    auto access = requireAdmin(**lease, caller, "quorvel_admin_funnel_stats");
    if (!access) return access.error();
    // signups counts every users row; certified counts distinct certificate issuers who still have
    // a users row.
    auto row = (*lease)->query("SELECT (SELECT count(*) FROM users) AS signups, (SELECT count(DISTINCT c.issued_by_uid) "
                               "FROM certificates c JOIN users u ON u.uid = c.issued_by_uid) AS certified");
    if (!row) return row.error();
    // Answers a one-element array holding one object, as a set-returning SQL function would.
    return json::array({{{"signups", row->rows[0].integer("signups")}, {"certified", row->rows[0].integer("certified")}}});
}

// One row per week (Monday to Monday, UTC), oldest first, labelled with the Monday's date.
Result<json> adminWeeklyStats(Services& s, const Caller& caller, const json& args) {
    if (auto ok = expectArgs("quorvel_admin_weekly_stats", args, {"p_weeks"}); !ok) return ok.error();
    // Defaults to 12 weeks when p_weeks is absent or null; otherwise it must be an integer from 1
    // to 520.
    std::int64_t weeks = 12;
    if (auto it = args.find("p_weeks"); it != args.end() && !it->is_null()) {
        if (!it->is_number_integer() || it->get<std::int64_t>() < 1 || it->get<std::int64_t>() > 520) {
            return badArgument("p_weeks must be a whole number from 1 to 520");
        }
        weeks = it->get<std::int64_t>();
    }
    auto lease = s.db->connect();
    if (!lease) return lease.error();
    auto access = requireAdmin(**lease, caller, "quorvel_admin_weekly_stats");
    if (!access) return access.error();
    constexpr std::int64_t kDay = 86400000;
    std::int64_t today = nowMillis() / kDay;         // days since 1970-01-01, a Thursday
    // Day 0 is a Thursday, so (today + 3) % 7 is the number of days since Monday. Example: today =
    // 0 gives 3, so monday = -3, which is 1969-12-29.
    std::int64_t monday = today - ((today + 3) % 7); // the Monday of this week
    json out = json::array();
    // i counts down, so the oldest week comes first and i = 0 is the current week, still running.
    // Example: weeks = 2 yields last week, then this week.
    for (std::int64_t i = weeks - 1; i >= 0; --i) {
        std::string from = isoTime((monday - 7 * i) * kDay);
        // Ranges are half-open, [from, to), so a row created exactly at Monday midnight counts in
        // the week that starts then.
        std::string to = isoTime((monday - 7 * i + 7) * kDay);
        // One query per week, all on the same connection.
        auto row = (*lease)->query(
            "SELECT (SELECT count(*) FROM users WHERE created_at >= $1 AND created_at < $2) AS users, "
            "(SELECT count(*) FROM certificates WHERE created_at >= $1 AND created_at < $2) AS certificates, "
            "(SELECT count(*) FROM properties WHERE created_at >= $1 AND created_at < $2) AS properties",
            {from, to});
        if (!row) return row.error();
        const Row& r = row->rows[0];
        // The label is the first ten characters of from, which is its date part.
        out.push_back({{"week_label", from.substr(0, 10)},
                       {"users", r.integer("users")},
                       {"certificates", r.integer("certificates")},
                       {"properties", r.integer("properties")}});
    }
    return out;
}

const std::map<std::string, Procedure>& procedures() {
    // Built once on first use as a function-local static and only read afterwards; its keys are
    // the names accepted in the URL.
    static const std::map<std::string, Procedure> kProcedures = {
        {"clear_mfa_factors", clearMfaFactors},
        {"next_job_number", nextJobNumber},
        {"next_quote_number", nextQuoteNumber},
        {"next_invoice_number", nextInvoiceNumber},
        {"quorvel_add_property_member", addPropertyMember},
        {"quorvel_add_org_member", addOrgMember},
        {"quorvel_remove_org_member", removeOrgMember},
        {"quorvel_append_certificate_photo", appendCertificatePhoto},
        {"quorvel_remove_certificate_photo", removeCertificatePhoto},
        {"quorvel_increment_share_link_access", incrementShareLinkAccess},
        {"respond_to_quote", respondToQuote},
        {"get_quote_branding", getQuoteBranding},
        {"search_organisations_public", searchOrganisationsPublic},
        {"admin_delete_user", adminDeleteUser},
        {"quorvel_admin_funnel_stats", adminFunnelStats},
        {"quorvel_admin_weekly_stats", adminWeeklyStats},
    };
    return kProcedures;
}

} // namespace

void registerRpcRoutes(httplib::Server& server, Services& services) {
    // The pattern admits only letters, digits and underscores, and the procedure name is the first
    // capture.
    server.Post(R"(/rest/v1/rpc/([A-Za-z0-9_]+))",
                withCaller(services, ErrorShape::Rest,
                           [&services](const httplib::Request& req, httplib::Response& res, const Caller& caller) {
                               std::string profile = req.get_header_value("Content-Profile");
                               // A missing Content-Profile header is accepted; any value other
                               // than quorvel answers 406 PGRST106.
                               if (!profile.empty() && profile != "quorvel") {
                                   return sendRestError(res, makeError("The schema must be one of the following: quorvel",
                                                                       "PGRST106", 406));
                               }
                               // The name is looked up before the body is read, so an unknown
                               // function answers 404 even when the body is malformed.
                               auto it = procedures().find(req.matches[1]);
                               if (it == procedures().end()) {
                                   return sendRestError(res, makeError("Could not find the function quorvel." +
                                                                           std::string(req.matches[1]),
                                                                       "PGRST202", 404));
                               }
                               auto args = readJsonObject(req);
                               if (!args) return sendRestError(res, args.error());
                               // Procedure errors are sent in the REST error shape, and success
                               // always goes out as 200 with the JSON answer.
                               auto answer = it->second(services, caller, *args);
                               if (!answer) return sendRestError(res, answer.error());
                               sendJson(res, 200, *answer);
                           }));
}

} // namespace quorvel::backend
