/*
 * Issues and checks HS256 JSON Web Tokens with one shared secret. sign encodes the fixed header
 * and the claims as base64url segments and appends their HMAC-SHA256. verify accepts a token only
 * when its shape, encoding, algorithm, signature, expiry and role all pass. anonKey signs a fixed
 * claim set. Every rejection is a 401 error with code bad_jwt.
 */
#include "quorvel/backend/jwt.h"

#include "quorvel/backend/crypto.h"

#include <nlohmann/json.hpp>

namespace quorvel::backend {
namespace {
const std::string kHeader = R"({"alg":"HS256","typ":"JWT"})";

Error invalidToken(std::string message) { return makeError(std::move(message), "bad_jwt", 401); }
} // namespace

TokenSigner::TokenSigner(std::string secret) : m_secret(std::move(secret)) {}

// kHeader is encoded unchanged, so every token from sign has the same first segment.
std::string TokenSigner::sign(const nlohmann::json& claims) const {
    std::string signingInput = base64UrlEncode(kHeader) + "." + base64UrlEncode(claims.dump());
    return signingInput + "." + base64UrlEncode(hmacSha256(m_secret, signingInput));
}

Result<nlohmann::json> TokenSigner::verify(std::string_view token, std::int64_t now) const {
    auto first = token.find('.');
    // Finds the two dots. A token with fewer or more than two is rejected, so "a.b" and "a.b.c.d"
    // both fail here.
    auto second = first == std::string_view::npos ? first : token.find('.', first + 1);
    if (second == std::string_view::npos || token.find('.', second + 1) != std::string_view::npos) {
        return invalidToken("Invalid JWT: expected three segments");
    }
    std::string headerText, payloadText, signature;
    if (!base64UrlDecode(token.substr(0, first), headerText) ||
        !base64UrlDecode(token.substr(first + 1, second - first - 1), payloadText) ||
        !base64UrlDecode(token.substr(second + 1), signature)) {
        return invalidToken("Invalid JWT: bad encoding");
    }
    // Called with allow_exceptions false, parse returns a discarded value on malformed JSON
    // instead of throwing, and that value fails is_object.
    auto header = nlohmann::json::parse(headerText, nullptr, false);
    if (!header.is_object() || !header.contains("alg") || header["alg"] != "HS256") {
        return invalidToken("Invalid JWT: only HS256 is accepted");
    }
    // The MAC covers the token's own header.payload bytes rather than a re-encoding of the parsed
    // JSON, so any change to those bytes breaks the match.
    std::string expected = hmacSha256(m_secret, token.substr(0, second));
    if (!constantTimeEquals(expected, signature)) return invalidToken("Invalid JWT: signature does not match");
    auto claims = nlohmann::json::parse(payloadText, nullptr, false);
    if (!claims.is_object()) return invalidToken("Invalid JWT: claims are not an object");
    if (!claims.contains("exp") || !claims["exp"].is_number()) return invalidToken("Invalid JWT: no expiry");
    // An exp equal to now already counts as expired.
    if (claims["exp"].get<double>() <= static_cast<double>(now)) return invalidToken("JWT expired");
    if (!claims.contains("role") || !claims["role"].is_string()) return invalidToken("Invalid JWT: no role");
    return claims;
}

std::string TokenSigner::anonKey() const {
    // Fixed claims, so the key is a pure function of the secret and survives restarts.
    nlohmann::json claims = {{"iss", "quorvel"}, {"role", "anon"}, {"iat", 1767225600}, {"exp", 4102444800}};
    return sign(claims);
}

} // namespace quorvel::backend
