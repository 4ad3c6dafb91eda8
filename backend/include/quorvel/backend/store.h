#pragma once
// The backend's relational store: a small interface over the database engine so that the endpoints never
// depend on which engine sits behind it. SQL is written with numbered placeholders `$1`, `$2`, ... and
// values are always bound, never spliced into the text. SQLite is the embedded default; a PostgreSQL
// implementation can follow behind the same interface.

#include "quorvel/result.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace quorvel::backend {

// One bound value or column value. NULL is std::monostate.
using Value = std::variant<std::monostate, std::int64_t, double, std::string>;

// One answer row; columns are looked up by name.
struct Row {
    std::shared_ptr<const std::vector<std::string>> columns;
    std::vector<Value> values;

    const Value& at(std::string_view column) const;
    bool isNull(std::string_view column) const;
    std::string text(std::string_view column) const;        // empty for NULL
    std::int64_t integer(std::string_view column) const;   // 0 for NULL
    std::optional<std::string> optionalText(std::string_view column) const;
};

struct QueryResult {
    std::vector<Row> rows;
    std::int64_t changes = 0; // rows inserted, updated or deleted by the statement
};

// A connection, used by one thread at a time.
class Connection {
  public:
    virtual ~Connection() = default;
    // Runs one statement with bound parameters ($1 is params[0]).
    [[nodiscard]] virtual Result<QueryResult> query(std::string_view sql, const std::vector<Value>& params = {}) = 0;
    // Runs several statements without parameters (migrations).
    [[nodiscard]] virtual Result<void> executeScript(std::string_view sql) = 0;
    [[nodiscard]] virtual Result<void> begin() = 0;
    [[nodiscard]] virtual Result<void> commit() = 0;
    virtual void rollback() = 0;
};

// A pool of connections to one database. Thread-safe.
class Database {
  public:
    virtual ~Database() = default;

    // A connection for the calling thread; it goes back to the pool when the handle dies.
    using Lease = std::unique_ptr<Connection, std::function<void(Connection*)>>;
    [[nodiscard]] virtual Result<Lease> connect() = 0;

    // "sqlite" or "postgres": for the few statements that differ between engines.
    virtual std::string dialect() const = 0;

    // Runs `work` inside one transaction (committed when it succeeds, rolled back when it fails).
    template <class T> [[nodiscard]] Result<T> transaction(const std::function<Result<T>(Connection&)>& work);
};

// Opens the database a URL names: "sqlite:PATH" or "sqlite://PATH" (a file; created when missing).
// "postgres://..." is recognised and refused with a clear error until that engine is built in.
[[nodiscard]] Result<std::unique_ptr<Database>> openDatabase(const std::string& url);

template <class T> Result<T> Database::transaction(const std::function<Result<T>(Connection&)>& work) {
    auto lease = connect();
    if (!lease) return lease.error();
    Connection& c = **lease;
    if (auto b = c.begin(); !b) return b.error();
    Result<T> out = work(c);
    if (!out) {
        c.rollback();
        return out;
    }
    if (auto done = c.commit(); !done) {
        c.rollback();
        return done.error();
    }
    return out;
}

} // namespace quorvel::backend
