#pragma once
// Versioned schema changes, applied in order at start-up. Each runs once, inside a transaction, and is
// recorded in `schema_migrations`; running them again changes nothing. New changes are appended to the
// list with the next version number; published entries are never edited.

#include "quorvel/result.h"

#include <string>
#include <vector>

namespace quorvel::backend {

class Database;

struct Migration {
    int version;
    std::string name;
    std::string sql; // one or more statements, without parameters
};

// Every migration of the backend, in version order.
const std::vector<Migration>& backendMigrations();

// Applies the migrations not yet recorded. Answers how many were applied.
[[nodiscard]] Result<int> applyMigrations(Database& db, const std::vector<Migration>& migrations);

} // namespace quorvel::backend
