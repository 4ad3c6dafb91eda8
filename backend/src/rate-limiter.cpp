/*
 * Counts attempts per key in fixed time windows, stored in the auth_rate_limits table. hit records
 * one attempt, blocked only reads the count and reports whether the current window is full, and
 * clear drops the key's row. A window starts at the first hit after the previous window has run
 * out.
 */
#include "quorvel/backend/rate-limiter.h"

#include "quorvel/backend/store.h"

namespace quorvel::backend {

Result<bool> RateLimiter::blocked(const std::string& key, RateRule rule, std::int64_t now) {
    auto lease = m_db.connect();
    if (!lease) return lease.error();
    auto found = (*lease)->query("SELECT window_start, hits FROM auth_rate_limits WHERE key = $1", {key});
    if (!found) return found.error();
    if (found->rows.empty()) return false;
    const Row& row = found->rows.front();
    // An expired window stops blocking even though its row stays. For example, with window_start
    // 1000 and windowSeconds 60, the key is free from now 1060 until the next hit starts a new
    // window.
    if (row.integer("window_start") + rule.windowSeconds <= now) return false;
    // With limit 5, the check refuses once five hits are recorded in the window.
    return row.integer("hits") >= rule.limit;
}

Result<void> RateLimiter::hit(const std::string& key, RateRule rule, std::int64_t now) {
    auto lease = m_db.connect();
    if (!lease) return lease.error();
    // One statement, so concurrent hits are all counted.
    auto done = (*lease)->query(
        "INSERT INTO auth_rate_limits (key, window_start, hits) VALUES ($1, $2, 1) "
        "ON CONFLICT (key) DO UPDATE SET "
        "hits = CASE WHEN auth_rate_limits.window_start + $3 <= $2 THEN 1 ELSE auth_rate_limits.hits + 1 END, "
        "window_start = CASE WHEN auth_rate_limits.window_start + $3 <= $2 THEN $2 "
        "ELSE auth_rate_limits.window_start END",
        {key, now, std::int64_t{rule.windowSeconds}});
    if (!done) return done.error();
    return {};
}

Result<void> RateLimiter::clear(const std::string& key) {
    auto lease = m_db.connect();
    if (!lease) return lease.error();
    auto done = (*lease)->query("DELETE FROM auth_rate_limits WHERE key = $1", {key});
    if (!done) return done.error();
    return {};
}

} // namespace quorvel::backend
