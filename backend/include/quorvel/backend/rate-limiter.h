#pragma once
// Counting limiter for repeated failures (sign-in, code checks, reset mails). Counts live in the database,
// so several backend instances share them and a restart does not reset them.

#include "quorvel/result.h"

#include <cstdint>
#include <string>

namespace quorvel::backend {

class Database;

struct RateRule {
    int limit;         // hits allowed in one window
    int windowSeconds; // length of the window
};

class RateLimiter {
  public:
    explicit RateLimiter(Database& db) : m_db(db) {}

    // True when `key` already has `rule.limit` hits in its current window.
    [[nodiscard]] Result<bool> blocked(const std::string& key, RateRule rule, std::int64_t now);
    // Counts one hit for `key` (a new window starts when the last one has ended).
    [[nodiscard]] Result<void> hit(const std::string& key, RateRule rule, std::int64_t now);
    // Forgets `key` (after a success).
    [[nodiscard]] Result<void> clear(const std::string& key);

  private:
    Database& m_db;
};

} // namespace quorvel::backend
