/*
 * Turns a request's apikey header and optional Bearer token into a Caller. The API key must verify
 * on its own. Without an Authorization header the key's claims describe the caller; otherwise the
 * Bearer token's claims do. For the authenticated role, the token's session must still exist in
 * auth_sessions, unrevoked and belonging to the token's subject, so signing out takes effect for
 * every token of that session.
 */
#include "quorvel/backend/request-auth.h"

#include "quorvel/backend/crypto.h"
#include "quorvel/backend/services.h"

#include <httplib.h>
#include <nlohmann/json.hpp>

namespace quorvel::backend {
namespace {

Result<Caller> callerFromClaims(Services& services, const nlohmann::json& claims) {
    Caller caller;
    caller.role = claims.value("role", "");
    // Anonymous callers need no subject, no session and no database lookup.
    if (caller.role == "anon") return caller;
    if (caller.role != "authenticated") return makeError("Invalid JWT: unknown role", "bad_jwt", 401);
    if (!claims.contains("sub") || !claims["sub"].is_string() || !claims.contains("session_id") ||
        !claims["session_id"].is_string()) {
        return makeError("Invalid JWT: no subject or session", "bad_jwt", 401);
    }
    caller.userId = claims["sub"].get<std::string>();
    caller.sessionId = claims["session_id"].get<std::string>();
    caller.email = claims.value("email", "");
    // A token without an aal claim counts as aal1.
    caller.aal = claims.value("aal", "aal1");
    // A signed-out session ends its access tokens too, not only its refresh token.
    auto lease = services.db->connect();
    if (!lease) return lease.error();
    auto live = (*lease)->query("SELECT 1 FROM auth_sessions WHERE id = $1 AND user_id = $2 AND revoked = 0",
                                {caller.sessionId, caller.userId});
    if (!live) return live.error();
    if (live->rows.empty()) return makeError("Session not found or signed out", "session_not_found", 401);
    return caller;
}

} // namespace

Result<Caller> authenticateRequest(Services& services, const httplib::Request& request) {
    std::string apikey = request.get_header_value("apikey");
    if (apikey.empty()) return makeError("No API key found in request", "no_api_key", 401);
    std::int64_t now = nowSeconds();
    auto keyClaims = services.signer.verify(apikey, now);
    if (!keyClaims) return makeError("Invalid API key", "bad_jwt", 401);

    std::string authorization = request.get_header_value("Authorization");
    if (authorization.empty()) return callerFromClaims(services, *keyClaims);
    constexpr std::string_view kBearer = "Bearer ";
    // The scheme word is matched regardless of case, so "bearer " also passes. At least one
    // character of token must follow it.
    if (authorization.size() <= kBearer.size() ||
        !std::equal(kBearer.begin(), kBearer.end(), authorization.begin(),
                    [](char a, char b) { return std::tolower(a) == std::tolower(b); })) {
        return makeError("Authorization must be a Bearer token", "bad_jwt", 401);
    }
    auto claims = services.signer.verify(std::string_view(authorization).substr(kBearer.size()), now);
    // A bad Bearer token keeps the verifier's own error, while a bad API key is always reported as
    // the generic "Invalid API key".
    if (!claims) return claims.error();
    return callerFromClaims(services, *claims);
}

} // namespace quorvel::backend
