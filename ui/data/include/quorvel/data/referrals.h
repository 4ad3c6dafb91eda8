#pragma once
// The referral programme: one code per user; a new user who signs up with someone's code becomes that
// person's referral, which turns "qualified" when the new user issues their first certificate.
// Rewards and the move to "rewarded" belong to the backend.

#include <cstdint>
#include <string>
#include <vector>

#include "quorvel/core/records.h"
#include "quorvel/data/backend-client.h"
#include "quorvel/data/secure-random.h"
#include "quorvel/result.h"

namespace quorvel::data {

// The 32 symbols of referral codes: no I, O, 0 or 1.
inline constexpr char kReferralAlphabet[] = "ABCDEFGHJKLMNPQRSTUVWXYZ23456789";

// The display name's first Latin letters (at most 5, padded with "X" to 3), "-", and 4 symbols each
// chosen by one random byte modulo 32 ("Dave Smith" -> "DAVES-7KQ2").
std::string generateReferralCode(const std::string& displayName);
std::string generateReferralCode(const std::string& displayName, const RandomBytes& random);

// The user's code, created when missing: up to 3 tries, a unique clash ("23505") moving to the next;
// any other failure is returned; three clashes fail with
// "Failed to generate a unique referral code after 3 attempts".
[[nodiscard]] Result<core::ReferralCode>
getOrCreateReferralCode(const BackendClient& backend, const std::string& userId,
                        const std::string& displayName, const RandomBytes& random = secureRandomBytes);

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

struct ReferralStats {
    std::int64_t total = 0, pending = 0, qualified = 0, rewarded = 0; // rejected count only in the total
};
[[nodiscard]] Result<ReferralStats> getReferralStats(const BackendClient& backend, const std::string& userId);

// The user's referrals as referrer, newest first, each with `referredName` ("Unknown" when the
// referred user has no name). Never fails: a failed read gives an empty list.
std::vector<core::Referral> getMyReferrals(const BackendClient& backend, const std::string& userId);

// After each certificate the user creates: when the user is a pending referral and has now issued
// exactly one certificate, the referral becomes "qualified". Never fails; it stops on any failure.
void qualifyReferralIfNeeded(const BackendClient& backend, const std::string& userId);

// Upper case, surrounding white space removed.
std::string normaliseReferralCode(const std::string& code);

} // namespace quorvel::data
