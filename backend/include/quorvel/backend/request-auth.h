#pragma once
// Who is asking. Every request carries `apikey` (a token this backend signed) and may carry
// `Authorization: Bearer <token>`; without the latter the caller is whoever the apikey names.

#include "quorvel/result.h"

#include <string>

namespace httplib {
struct Request;
}

namespace quorvel::backend {

struct Services;

struct Caller {
    std::string role; // "anon" or "authenticated"
    std::string userId;
    std::string email;
    std::string sessionId;
    std::string aal; // "aal1" or "aal2" for users
    bool isUser() const { return role == "authenticated"; }
};

// Checks the request's tokens (HS256 only, signature, expiry) and, for users, that the session is live.
// Errors are 401 with codes "no_api_key", "bad_jwt" or "session_not_found".
[[nodiscard]] Result<Caller> authenticateRequest(Services& services, const httplib::Request& request);

} // namespace quorvel::backend
