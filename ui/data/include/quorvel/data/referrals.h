#pragma once
// The referral programme: one code per user; a new user who signs up with someone's code becomes that
// person's referral.

#include <string>

#include "quorvel/data/backend-client.h"
#include "quorvel/result.h"

namespace quorvel::data {

// The 32 symbols of referral codes: no I, O, 0 or 1.
inline constexpr char kReferralAlphabet[] = "ABCDEFGHJKLMNPQRSTUVWXYZ23456789";

// The display name's first Latin letters (at most 5, padded with "X" to 3), "-", and 4 random symbols
// drawn with the cryptographic source ("Dave Smith" -> "DAVES-7KQ2").
std::string generateReferralCode(const std::string& displayName);

struct ReferralLookup {
    bool valid = false;
    std::string referrerName;
    std::string referrerUid;
};
// Upper-cases and trims `code`; never fails (a failed read is "not valid").
ReferralLookup lookupReferralCode(const BackendClient& backend, const std::string& code);

// Inserts a pending referral.
[[nodiscard]] Result<void> createReferral(const BackendClient& backend, const std::string& referrerUid,
                                          const std::string& referredUid, const std::string& code);

// Upper case, surrounding white space removed.
std::string normaliseReferralCode(const std::string& code);

} // namespace quorvel::data
