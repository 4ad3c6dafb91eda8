#pragma once
// What every route handler is given: settings, the database, the mailer, the token signer and limiter.
// One object per server, built at start-up and passed by reference; nothing here holds per-user state.

#include "quorvel/backend/jwt.h"
#include "quorvel/backend/mailer.h"
#include "quorvel/backend/rate-limiter.h"
#include "quorvel/backend/settings.h"
#include "quorvel/backend/store.h"

#include <memory>
#include <string>

namespace quorvel::backend {

struct Services {
    BackendSettings settings;
    std::unique_ptr<Database> db;
    std::unique_ptr<Mailer> mailer;
    TokenSigner signer;
    std::string anonKey;
    std::string factorKey; // seals second-factor secrets at rest; derived from the JWT secret
    std::string storageKey; // signs file download URLs; derived from the JWT secret
    RateLimiter limiter;

    Services(BackendSettings s, std::unique_ptr<Database> database, std::unique_ptr<Mailer> mail, std::string secret);
};

} // namespace quorvel::backend
