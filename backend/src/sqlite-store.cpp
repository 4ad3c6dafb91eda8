// SQLite behind the store interface: WAL journal, a busy timeout, foreign keys on, one connection per
// thread from a small pool, and write transactions taken with BEGIN IMMEDIATE so that two writers queue
// on the busy timeout instead of failing on a lock upgrade.

#include "quorvel/backend/store.h"

#include <fmt/format.h>
#include <sqlite3.h>

#include <mutex>

namespace quorvel::backend {
namespace {

// Deleters that let unique_ptr close a connection or finalize a statement on every return path.
struct SqliteCloser {
    void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
struct StatementFinalizer {
    void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
};
using SqliteHandle = std::unique_ptr<sqlite3, SqliteCloser>;
using StatementHandle = std::unique_ptr<sqlite3_stmt, StatementFinalizer>;

// Maps SQLite failures onto SQLSTATE-style codes. With a connection, the extended code and its
// message are used; without one, everything comes from rc. Foreign-key, not-null and check
// violations get 23503, 23502 and 23514. The status is always 500, and callers such as upload turn
// a code like 23505 into a 409.
Error sqliteError(sqlite3* db, int rc) {
    Error e;
    e.message = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    int ext = db ? sqlite3_extended_errcode(db) : rc;
    // Unique clashes carry the code clients already know from PostgreSQL.
    if (ext == SQLITE_CONSTRAINT_UNIQUE || ext == SQLITE_CONSTRAINT_PRIMARYKEY) {
        e.code = "23505";
    } else if (ext == SQLITE_CONSTRAINT_FOREIGNKEY) {
        e.code = "23503";
    } else if (ext == SQLITE_CONSTRAINT_NOTNULL) {
        e.code = "23502";
    } else if (ext == SQLITE_CONSTRAINT_CHECK) {
        e.code = "23514";
    } else if ((ext & 0xff) == SQLITE_BUSY) {
        e.code = "database_busy";
    } else {
        e.code = "database_error";
    }
    e.status = 500;
    return e;
}

class SqliteConnection final : public Connection {
  public:
    explicit SqliteConnection(SqliteHandle db) : m_db(std::move(db)) {}

    // Only the first statement in sql is prepared, and anything after it is not run. Placeholders
    // are written $1, $2, ... and bound by name, so params[0] fills every $1. A parameter the SQL
    // never mentions is skipped, and a placeholder without a parameter stays NULL.
    Result<QueryResult> query(std::string_view sql, const std::vector<Value>& params) override {
        sqlite3_stmt* raw = nullptr;
        int rc = sqlite3_prepare_v2(m_db.get(), sql.data(), static_cast<int>(sql.size()), &raw, nullptr);
        if (rc != SQLITE_OK) return sqliteError(m_db.get(), rc);
        StatementHandle stmt(raw);
        // Whitespace-only or comment-only SQL prepares successfully but yields no statement.
        if (!stmt) return makeError("Empty statement", "database_error", 500);
        for (size_t i = 0; i < params.size(); ++i) {
            std::string name = fmt::format("${}", i + 1);
            int index = sqlite3_bind_parameter_index(stmt.get(), name.c_str());
            if (index == 0) continue; // a parameter the statement does not use
            const Value& v = params[i];
            if (std::holds_alternative<std::monostate>(v)) {
                rc = sqlite3_bind_null(stmt.get(), index);
            } else if (auto n = std::get_if<std::int64_t>(&v)) {
                rc = sqlite3_bind_int64(stmt.get(), index, *n);
            } else if (auto d = std::get_if<double>(&v)) {
                rc = sqlite3_bind_double(stmt.get(), index, *d);
            } else {
                const auto& s = std::get<std::string>(v);
                // SQLITE_TRANSIENT makes SQLite take its own copy of the text.
                rc = sqlite3_bind_text64(stmt.get(), index, s.data(), s.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
            }
            if (rc != SQLITE_OK) return sqliteError(m_db.get(), rc);
        }
        QueryResult out;
        // One vector of column names is shared by every row of the result; it stays null for
        // statements that return no columns.
        std::shared_ptr<std::vector<std::string>> columns;
        int count = sqlite3_column_count(stmt.get());
        if (count > 0) {
            columns = std::make_shared<std::vector<std::string>>();
            for (int c = 0; c < count; ++c) columns->emplace_back(sqlite3_column_name(stmt.get(), c));
        }
        while ((rc = sqlite3_step(stmt.get())) == SQLITE_ROW) {
            Row row;
            row.columns = columns;
            row.values.reserve(count);
            for (int c = 0; c < count; ++c) {
                switch (sqlite3_column_type(stmt.get(), c)) {
                case SQLITE_INTEGER: row.values.emplace_back(std::int64_t{sqlite3_column_int64(stmt.get(), c)}); break;
                case SQLITE_FLOAT: row.values.emplace_back(sqlite3_column_double(stmt.get(), c)); break;
                case SQLITE_NULL: row.values.emplace_back(std::monostate{}); break;
                // Text and blob columns both arrive here as std::string. The text pointer is
                // fetched before the byte count, and the count is used so that embedded NUL bytes
                // are kept.
                default: {
                    auto text = reinterpret_cast<const char*>(sqlite3_column_text(stmt.get(), c));
                    row.values.emplace_back(std::string(text ? text : "", sqlite3_column_bytes(stmt.get(), c)));
                }
                }
            }
            out.rows.push_back(std::move(row));
        }
        // Any step result other than SQLITE_DONE, such as a constraint failure partway through an
        // UPDATE, discards the rows gathered so far.
        if (rc != SQLITE_DONE) return sqliteError(m_db.get(), rc);
        // Counts rows changed by the most recent INSERT, UPDATE or DELETE on this connection.
        out.changes = sqlite3_changes64(m_db.get());
        return out;
    }

    // Runs every statement in sql in order, stopping at the first failure. The copy supplies the
    // NUL terminator that sqlite3_exec needs. SQLite's own message, when present, replaces the
    // generic one.
    Result<void> executeScript(std::string_view sql) override {
        std::string text(sql);
        char* message = nullptr;
        int rc = sqlite3_exec(m_db.get(), text.c_str(), nullptr, nullptr, &message);
        if (rc != SQLITE_OK) {
            Error e = sqliteError(m_db.get(), rc);
            if (message) e.message = message;
            sqlite3_free(message);
            return e;
        }
        return {};
    }

    Result<void> begin() override { return executeScript("BEGIN IMMEDIATE"); }
    Result<void> commit() override { return executeScript("COMMIT"); }
    void rollback() override {
        // Autocommit is off exactly while a transaction is open, so this does nothing outside one;
        // a failed ROLLBACK is ignored.
        if (!sqlite3_get_autocommit(m_db.get())) (void)executeScript("ROLLBACK");
    }

  private:
    SqliteHandle m_db;
};

class SqliteDatabase final : public Database {
  public:
    explicit SqliteDatabase(std::string path) : m_path(std::move(path)) {}

    Result<std::unique_ptr<SqliteConnection>> open() {
        sqlite3* raw = nullptr;
        // NOMUTEX drops SQLite's per-connection locking; each connection is used by one lease
        // holder at a time.
        int rc = sqlite3_open_v2(m_path.c_str(), &raw,
                                 SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
        // Wrapped before rc is checked because a failed open can still return a handle, which
        // carries the error message and must be closed.
        SqliteHandle db(raw);
        if (rc != SQLITE_OK) {
            Error e = sqliteError(db.get(), rc);
            e.message = fmt::format("Cannot open the database: {}", e.message);
            return e;
        }
        // Waits up to 5000 ms for a lock held by another connection before reporting a busy error.
        sqlite3_busy_timeout(db.get(), 5000);
        auto conn = std::make_unique<SqliteConnection>(std::move(db));
        // foreign_keys and synchronous apply per connection, so every newly opened connection runs
        // these.
        auto pragmas = conn->executeScript("PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL; "
                                           "PRAGMA foreign_keys=ON;");
        if (!pragmas) return pragmas.error();
        return conn;
    }

    // Reuses an idle connection when one is pooled. Otherwise it opens a new one outside the lock,
    // so a slow open does not hold up other threads. Connections in use at once have no upper
    // bound; only idle ones are capped.
    Result<Lease> connect() override {
        std::unique_ptr<Connection> conn;
        {
            std::lock_guard lock(m_mutex);
            if (!m_idle.empty()) {
                conn = std::move(m_idle.back());
                m_idle.pop_back();
            }
        }
        if (!conn) {
            auto opened = open();
            if (!opened) return opened.error();
            conn = std::move(*opened);
        }
        // The release function captures this, so the SqliteDatabase must outlive every lease. Once
        // 16 connections are idle, further returned ones are closed.
        return Lease(conn.release(), [this](Connection* c) {
            c->rollback(); // never hand on a connection in the middle of a transaction
            std::lock_guard lock(m_mutex);
            if (m_idle.size() < kMaxIdle) {
                m_idle.emplace_back(c);
            } else {
                delete c;
            }
        });
    }

    std::string dialect() const override { return "sqlite"; }

  private:
    static constexpr size_t kMaxIdle = 16;
    std::string m_path;
    std::mutex m_mutex;
    std::vector<std::unique_ptr<Connection>> m_idle;
};

} // namespace

std::unique_ptr<Database> openSqliteDatabase(const std::string& path, Error& error) {
    auto db = std::make_unique<SqliteDatabase>(path);
    auto first = db->connect(); // fail early on an unusable file
    if (!first) {
        error = first.error();
        return nullptr;
    }
    return db;
}

} // namespace quorvel::backend
