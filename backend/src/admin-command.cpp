// Operator command: grant or revoke administrator rights of an account, by e-mail address. There is
// deliberately no request that does this; it takes someone with access to the data folder.
//   quorvel-backend --data DIR --grant-admin EMAIL
//   quorvel-backend --data DIR --revoke-admin EMAIL

#include <cstdio>

#include "quorvel/backend/admin-command.h"
#include "quorvel/backend/migrations.h"
#include "quorvel/backend/store.h"

namespace quorvel::backend {

int runAdminCommand(const BackendSettings& settings, const std::string& email, bool grant) {
    auto db = openDatabase(settings.databaseUrl);
    if (!db) {
        std::fprintf(stderr, "quorvel-backend: %s\n", db.error().message.c_str());
        return 1;
    }
    if (auto migrated = applyMigrations(**db, backendMigrations()); !migrated) {
        std::fprintf(stderr, "quorvel-backend: %s\n", migrated.error().message.c_str());
        return 1;
    }
    auto changed = (*db)->transaction<std::int64_t>([&](Connection& c) -> Result<std::int64_t> {
        auto r = c.query("UPDATE users SET is_admin = $1 WHERE lower(email) = lower($2)",
                         {std::int64_t(grant ? 1 : 0), email});
        if (!r) return r.error();
        return r->changes;
    });
    if (!changed) {
        std::fprintf(stderr, "quorvel-backend: %s\n", changed.error().message.c_str());
        return 1;
    }
    if (*changed == 0) {
        std::fprintf(stderr, "quorvel-backend: no profile with the address %s\n", email.c_str());
        return 1;
    }
    std::printf("%s: administrator rights %s\n", email.c_str(), grant ? "granted" : "revoked");
    return 0;
}

} // namespace quorvel::backend
