#include "quorvel/backend/migrations.h"

#include "quorvel/backend/crypto.h"
#include "quorvel/backend/store.h"

#include <fmt/format.h>

namespace quorvel::backend {

const std::vector<Migration>& backendMigrations() {
    static const std::vector<Migration> kMigrations = {
        {1, "accounts", R"sql(
CREATE TABLE auth_users (
    id TEXT PRIMARY KEY,
    email TEXT NOT NULL UNIQUE,
    password_hash TEXT NOT NULL,
    user_metadata TEXT NOT NULL DEFAULT '{}',
    role TEXT NOT NULL DEFAULT 'authenticated',
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL,
    last_sign_in_at TEXT
);
CREATE TABLE auth_sessions (
    id TEXT PRIMARY KEY,
    user_id TEXT NOT NULL REFERENCES auth_users(id) ON DELETE CASCADE,
    aal TEXT NOT NULL,
    amr TEXT NOT NULL,
    revoked INTEGER NOT NULL DEFAULT 0,
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL
);
CREATE INDEX auth_sessions_user ON auth_sessions(user_id);
CREATE TABLE auth_refresh_tokens (
    token_hash TEXT PRIMARY KEY,
    session_id TEXT NOT NULL REFERENCES auth_sessions(id) ON DELETE CASCADE,
    revoked INTEGER NOT NULL DEFAULT 0,
    created_at TEXT NOT NULL
);
CREATE INDEX auth_refresh_tokens_session ON auth_refresh_tokens(session_id);
CREATE TABLE auth_one_time_tokens (
    token_hash TEXT PRIMARY KEY,
    user_id TEXT NOT NULL REFERENCES auth_users(id) ON DELETE CASCADE,
    purpose TEXT NOT NULL,
    expires_at INTEGER NOT NULL,
    created_at TEXT NOT NULL
);
CREATE INDEX auth_one_time_tokens_user ON auth_one_time_tokens(user_id, purpose);
CREATE TABLE auth_factors (
    id TEXT PRIMARY KEY,
    user_id TEXT NOT NULL REFERENCES auth_users(id) ON DELETE CASCADE,
    factor_type TEXT NOT NULL,
    status TEXT NOT NULL,
    friendly_name TEXT,
    secret_sealed TEXT NOT NULL,
    last_used_step INTEGER NOT NULL DEFAULT -1,
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL
);
CREATE INDEX auth_factors_user ON auth_factors(user_id);
CREATE TABLE auth_challenges (
    id TEXT PRIMARY KEY,
    factor_id TEXT NOT NULL REFERENCES auth_factors(id) ON DELETE CASCADE,
    expires_at INTEGER NOT NULL,
    used INTEGER NOT NULL DEFAULT 0,
    created_at TEXT NOT NULL
);
CREATE INDEX auth_challenges_factor ON auth_challenges(factor_id);
CREATE TABLE auth_rate_limits (
    key TEXT PRIMARY KEY,
    window_start INTEGER NOT NULL,
    hits INTEGER NOT NULL
);
)sql"},
    };
    return kMigrations;
}

Result<int> applyMigrations(Database& db, const std::vector<Migration>& migrations) {
    auto lease = db.connect();
    if (!lease) return lease.error();
    auto created = (*lease)->executeScript("CREATE TABLE IF NOT EXISTS schema_migrations ("
                                           "version INTEGER PRIMARY KEY, name TEXT NOT NULL, applied_at TEXT NOT NULL)");
    if (!created) return created.error();
    lease->reset();
    int applied = 0;
    for (const Migration& m : migrations) {
        auto step = db.transaction<bool>([&](Connection& c) -> Result<bool> {
            // Checked inside the transaction: two instances starting at once apply each change once.
            auto seen = c.query("SELECT 1 FROM schema_migrations WHERE version = $1", {std::int64_t{m.version}});
            if (!seen) return seen.error();
            if (!seen->rows.empty()) return false;
            if (auto run = c.executeScript(m.sql); !run) {
                Error e = run.error();
                e.message = fmt::format("Migration {} ({}) failed: {}", m.version, m.name, e.message);
                return e;
            }
            auto recorded = c.query("INSERT INTO schema_migrations (version, name, applied_at) VALUES ($1, $2, $3)",
                                    {std::int64_t{m.version}, m.name, isoTime(nowMillis())});
            if (!recorded) return recorded.error();
            return true;
        });
        if (!step) return step.error();
        if (*step) ++applied;
    }
    return applied;
}

} // namespace quorvel::backend
