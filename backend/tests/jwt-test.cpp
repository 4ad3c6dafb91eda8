/*
 * Unit tests of TokenSigner and the crypto helpers run in-process with no backend: signing and
 * verifying claims, refusing tampered or malformed tokens, deriving the anon key, and sealing
 * secrets under derived keys. Time is passed into verify explicitly, so expiry can be checked
 * against set numbers.
 */
#include "quorvel/backend/crypto.h"
#include "quorvel/backend/jwt.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using namespace quorvel::backend;
using nlohmann::json;

namespace {
const std::string kSecret = "a-test-secret-of-more-than-32-characters";

// Builds a token from any header and claims plus a signature string used exactly as given, so
// tests can create tokens the signer would never produce.
std::string forge(const json& header, const json& claims, const std::string& signature) {
    return base64UrlEncode(header.dump()) + "." + base64UrlEncode(claims.dump()) + "." + signature;
}

class BackendJwt : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(initCrypto()); }
    TokenSigner signer{kSecret};
    // With exp 2000, verifying at now 1000 is inside the lifetime.
    json claims = {{"sub", "u1"}, {"role", "authenticated"}, {"exp", 2000}};
};
} // namespace

TEST_F(BackendJwt, verifiesItsOwnTokensAndReturnsTheClaims) {
    auto verified = signer.verify(signer.sign(claims), 1000);
    ASSERT_TRUE(verified.ok());
    EXPECT_EQ((*verified)["sub"], "u1");
}

TEST_F(BackendJwt, refusesForgedAndExpiredTokens) {
    std::string good = signer.sign(claims);
    std::string payloadSwapped =
        good.substr(0, good.find('.') + 1) + base64UrlEncode(json{{"sub", "admin"}, {"role", "authenticated"}, {"exp", 2000}}.dump()) +
        good.substr(good.rfind('.'));
    struct Case {
        const char* what;
        std::string token;
        std::int64_t now;
    };
    std::vector<Case> cases = {
        {"expired", good, 2000},
        {"other secret", TokenSigner("another-secret-of-more-than-32-characters").sign(claims), 1000},
        {"alg none without signature", forge({{"alg", "none"}, {"typ", "JWT"}}, claims, ""), 1000},
        {"alg none with the right MAC",
         forge({{"alg", "none"}}, claims,
               base64UrlEncode(hmacSha256(kSecret, base64UrlEncode(json{{"alg", "none"}}.dump()) + "." +
                                                       base64UrlEncode(claims.dump())))),
         1000},
        {"HS512 header", forge({{"alg", "HS512"}}, claims, "abc"), 1000},
        {"payload swapped", payloadSwapped, 1000},
        {"two segments", good.substr(0, good.rfind('.')), 1000},
        {"four segments", good + ".x", 1000},
        {"not base64", "###.###.###", 1000},
        {"no expiry", signer.sign({{"sub", "u1"}, {"role", "anon"}}), 1000},
    };
    // Every rejection must report the same code and status, so callers get no hint of which check
    // failed.
    for (const auto& c : cases) {
        auto verified = signer.verify(c.token, c.now);
        ASSERT_FALSE(verified.ok()) << c.what;
        EXPECT_EQ(verified.error().code, "bad_jwt") << c.what;
        EXPECT_EQ(verified.error().status, 401) << c.what;
    }
}

TEST_F(BackendJwt, anonKeyIsAPureFunctionOfTheSecret) {
    EXPECT_EQ(signer.anonKey(), TokenSigner(kSecret).anonKey());
    EXPECT_NE(signer.anonKey(), TokenSigner(kSecret + "x").anonKey());
    // The anon key is itself a token signed with the secret, and it verifies at the current time
    // with role "anon".
    auto claims = signer.verify(signer.anonKey(), nowSeconds());
    ASSERT_TRUE(claims.ok());
    EXPECT_EQ((*claims)["role"], "anon");
}

TEST_F(BackendJwt, sealedSecretsOpenOnlyWithTheirKey) {
    std::string key = deriveKey(kSecret, "purpose one");
    std::string sealed = sealSecret(key, "totp secret bytes");
    // The sealed form must not show the plaintext.
    EXPECT_EQ(sealed.find("totp"), std::string::npos);
    auto opened = openSecret(key, sealed);
    ASSERT_TRUE(opened.ok());
    EXPECT_EQ(*opened, "totp secret bytes");
    // Keys derived for different purposes must not open each other's secrets, and losing two
    // trailing characters must also make opening fail.
    EXPECT_FALSE(openSecret(deriveKey(kSecret, "purpose two"), sealed).ok());
    EXPECT_FALSE(openSecret(key, sealed.substr(0, sealed.size() - 2)).ok());
}
