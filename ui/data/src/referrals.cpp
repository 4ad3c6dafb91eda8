/*
 * Creates, looks up and reports on referral codes and referrals, reading and writing the
 * referral_codes, referrals, users and certificates tables through the from() query builder. A
 * user first gets a code via getOrCreateReferralCode, which returns the stored one or inserts a
 * newly generated one. lookupReferralCode matches a typed code, normalised the same way, against
 * that table. Referral rows link referrer and referred uids and move from pending to qualified in
 * qualifyReferralIfNeeded. Read helpers meant for display fall back to empty or default results
 * instead of errors.
 */
#include "quorvel/data/referrals.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <map>

#include "db-internal.h"

namespace quorvel::data {

using namespace detail;

// Trims spaces, tabs and line breaks at both ends and upper-cases the rest, so "  abc-1x \n"
// becomes "ABC-1X"; input that is all whitespace yields "".
std::string normaliseReferralCode(const std::string& code) {
    auto begin = code.find_first_not_of(" \t\r\n");
    if (begin == std::string::npos) return {};
    auto end = code.find_last_not_of(" \t\r\n");
    std::string out = code.substr(begin, end - begin + 1);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::toupper(c); });
    return out;
}

// Takes up to five A–Z letters from the display name, pads to three with X, then adds a dash and
// four random characters. "Jo Li" gives "JOLI-" plus four, and "Al" gives "ALX-" plus four.
std::string generateReferralCode(const std::string& displayName, const RandomBytes& random) {
    std::string letters;
    for (unsigned char c : displayName) {
        char u = static_cast<char>(std::toupper(c));
        if (u >= 'A' && u <= 'Z' && letters.size() < 5) letters += u;
    }
    while (letters.size() < 3)
        letters += 'X';
    unsigned char bytes[4];
    random(bytes, sizeof bytes);
    std::string code = letters + "-";
    for (unsigned char r : bytes)
        code += kReferralAlphabet[r % 32];
    return code;
}

std::string generateReferralCode(const std::string& displayName) {
    return generateReferralCode(displayName, secureRandomBytes);
}

Result<core::ReferralCode> getOrCreateReferralCode(const BackendClient& backend, const std::string& userId,
                                                   const std::string& displayName,
                                                   const RandomBytes& random) {
    // An existing code is returned as is, so repeated calls for the same user keep one code.
    auto existing = from(backend, "referral_codes").eq("user_id", userId).maybeSingle();
    if (!existing) return existing.error();
    if (*existing) return core::mapReferralCode(**existing);
    // Up to three inserts are tried; each retry draws a fresh random suffix.
    for (int attempt = 0; attempt < 3; ++attempt) {
        std::string code = generateReferralCode(displayName, random);
        auto rows = from(backend, "referral_codes").insert(Json{{"user_id", userId}, {"code", code}}, "*");
        if (!rows) {
            // 23505 is PostgreSQL's unique-violation code, meaning the generated code is already
            // taken, so another is tried.
            if (rows.error().code == "23505") continue;
            return rows.error();
        }
        if (!rows->is_array() || rows->empty())
            return makeError("The backend did not answer the new code", "invalid_response");
        return core::mapReferralCode((*rows)[0]);
    }
    // The final error reuses the unique-violation code so callers can tell a collision streak from
    // other failures.
    return makeError("Failed to generate a unique referral code after 3 attempts", "23505");
}

ReferralLookup lookupReferralCode(const BackendClient& backend, const std::string& code) {
    ReferralLookup none;
    auto row = from(backend, "referral_codes")
                   .select("user_id")
                   .eq("code", normaliseReferralCode(code))
                   .maybeSingle();
    // Any request failure, missing row or non-string user_id yields the default ReferralLookup.
    if (!row || !*row || !(**row).contains("user_id") || !(**row)["user_id"].is_string()) return none;
    std::string uid = (**row)["user_id"].get<std::string>();
    // A failed or empty name lookup does not fail the match; the generic label is used instead.
    auto user = from(backend, "users").select("display_name").eq("uid", uid).maybeSingle();
    std::string name;
    if (user && *user && (**user).contains("display_name") && (**user)["display_name"].is_string())
        name = (**user)["display_name"].get<std::string>();
    return ReferralLookup{true, name.empty() ? "a Quorvel user" : name, uid};
}

Result<void> createReferral(const BackendClient& backend, const std::string& referrerUid,
                            const std::string& referredUid, const std::string& code) {
    return done(
        from(backend, "referrals")
            .insert(
                Json{{"referrer_uid", referrerUid}, {"referred_uid", referredUid}, {"referral_code", code}}));
}

Result<ReferralStats> getReferralStats(const BackendClient& backend, const std::string& userId) {
    auto rows = from(backend, "referrals").select("status").eq("referrer_uid", userId).many();
    if (!rows) return rows.error();
    ReferralStats stats;
    if (!rows->is_array()) return stats;
    for (const auto& r : *rows) {
        ++stats.total;
        // Missing status reads as "", and any status outside the three named ones counts only
        // toward total.
        std::string status = r.value("status", "");
        if (status == "pending")
            ++stats.pending;
        else if (status == "qualified")
            ++stats.qualified;
        else if (status == "rewarded")
            ++stats.rewarded;
    }
    return stats;
}

std::vector<core::Referral> getMyReferrals(const BackendClient& backend, const std::string& userId) {
    // Referrals come back newest first; a failed request or no rows gives an empty list.
    auto rows = from(backend, "referrals").eq("referrer_uid", userId).order("created_at", false).many();
    if (!rows || !rows->is_array() || rows->empty()) return {};
    auto referrals = mapRows<core::Referral>(*rows, [](const Json& r) { return core::mapReferral(r); });

    // Distinct referred uids are gathered so all names come from one batched in() query.
    std::vector<std::string> uids;
    for (const auto& r : referrals)
        if (std::find(uids.begin(), uids.end(), r.referredUid) == uids.end()) uids.push_back(r.referredUid);
    std::map<std::string, std::string> names;
    if (auto users = from(backend, "users").select("uid,display_name").in("uid", uids).many();
        users && users->is_array())
        for (const auto& u : *users)
            if (u.contains("uid") && u["uid"].is_string() && u.contains("display_name") &&
                u["display_name"].is_string())
                names[u["uid"].get<std::string>()] = u["display_name"].get<std::string>();
    for (auto& r : referrals) {
        auto it = names.find(r.referredUid);
        // Users missing from the reply, or with an empty name, are shown as "Unknown"; a failed
        // name query leaves every entry that way.
        r.referredName = it != names.end() && !it->second.empty() ? it->second : "Unknown";
    }
    return referrals;
}

void qualifyReferralIfNeeded(const BackendClient& backend, const std::string& userId) {
    auto referral = from(backend, "referrals")
                        .select("id")
                        .eq("referred_uid", userId)
                        .eq("status", "pending")
                        .limit(1)
                        .many();
    if (!referral || !referral->is_array() || referral->empty() || !(*referral)[0].contains("id")) return;
    auto issued = from(backend, "certificates").eq("issued_by_uid", userId).count();
    // Only when the referred user has issued exactly one certificate does the pending referral
    // qualify; a count of 0 or 2 leaves it pending.
    if (!issued || *issued != 1) return;
    // One timestamp is used for both qualified_at and updated_at so they match.
    std::string now = nowIso();
    (void)from(backend, "referrals")
        .eq("id", (*referral)[0]["id"])
        .update(Json{{"status", "qualified"}, {"qualified_at", now}, {"updated_at", now}});
}

} // namespace quorvel::data
