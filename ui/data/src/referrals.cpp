#include "quorvel/data/referrals.h"

#include <sys/random.h>

#include <algorithm>
#include <cctype>
#include <stdexcept>

#include "quorvel/data/rest.h"

namespace quorvel::data {

std::string normaliseReferralCode(const std::string& code) {
    auto begin = code.find_first_not_of(" \t\r\n");
    if (begin == std::string::npos) return {};
    auto end = code.find_last_not_of(" \t\r\n");
    std::string out = code.substr(begin, end - begin + 1);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::toupper(c); });
    return out;
}

std::string generateReferralCode(const std::string& displayName) {
    std::string letters;
    for (unsigned char c : displayName) {
        char u = static_cast<char>(std::toupper(c));
        if (u >= 'A' && u <= 'Z' && letters.size() < 5) letters += u;
    }
    while (letters.size() < 3) letters += 'X';
    unsigned char random[4];
    if (getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random))
        throw std::runtime_error("the system's random source failed");
    std::string code = letters + "-";
    for (unsigned char r : random) code += kReferralAlphabet[r % 32];
    return code;
}

ReferralLookup lookupReferralCode(const BackendClient& backend, const std::string& code) {
    ReferralLookup none;
    auto row = from(backend, "referral_codes").select("user_id").eq("code", normaliseReferralCode(code)).maybeSingle();
    if (!row || !*row || !(**row).contains("user_id") || !(**row)["user_id"].is_string()) return none;
    std::string uid = (**row)["user_id"].get<std::string>();
    auto user = from(backend, "users").select("display_name").eq("uid", uid).maybeSingle();
    std::string name;
    if (user && *user && (**user).contains("display_name") && (**user)["display_name"].is_string())
        name = (**user)["display_name"].get<std::string>();
    return ReferralLookup{true, name.empty() ? "a Quorvel user" : name, uid};
}

Result<void> createReferral(const BackendClient& backend, const std::string& referrerUid,
                            const std::string& referredUid, const std::string& code) {
    auto r = from(backend, "referrals")
                 .insert(Json{{"referrer_uid", referrerUid}, {"referred_uid", referredUid}, {"referral_code", code}});
    if (!r) return r.error();
    return {};
}

} // namespace quorvel::data
