/*
 * Stores string values under string keys in a single SQLite table inside the data directory. Each
 * get, set or remove takes the object's mutex, opens a fresh connection through open(), prepares
 * one statement, binds its text with bindText and steps it once. The file, its directory and the
 * table are created on demand by that first open. The RAII handles close the connection and
 * finalize the statement on every return path, including the early error returns.
 */
#include "quorvel/data/key-value-store.h"

#include <fmt/format.h>
#include <sqlite3.h>

#include <memory>

namespace quorvel::data {
namespace {

constexpr char kCode[] = "storage_error";

struct DatabaseDeleter {
    // Passing a null handle to sqlite3_close is a no-op, so an empty Database is fine to destroy.
    void operator()(sqlite3* db) const { sqlite3_close(db); }
};
struct StatementDeleter {
    void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
};
using Database = std::unique_ptr<sqlite3, DatabaseDeleter>;
using Statement = std::unique_ptr<sqlite3_stmt, StatementDeleter>;

// A null db means SQLite could not even allocate a handle, so there is no message to read from it.
Error storageError(sqlite3* db, std::string_view what) {
    return makeError(fmt::format("key-value store: {}: {}", what, db ? sqlite3_errmsg(db) : "out of memory"),
                     kCode);
}

Result<Database> open(const std::filesystem::path& file) {
    std::error_code error;
    // The directory must exist before SQLite can create the file in it.
    std::filesystem::create_directories(file.parent_path(), error);
    if (error)
        return makeError(fmt::format("key-value store: cannot create {}: {}", file.parent_path().string(),
                                     error.message()),
                         kCode);
    sqlite3* raw = nullptr;
    const int rc = sqlite3_open_v2(file.string().c_str(), &raw,
                                   SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
    // The handle is owned before rc is checked because sqlite3_open_v2 can hand back a handle even
    // on failure, and that handle must still be closed.
    Database db(raw);
    if (rc != SQLITE_OK) return storageError(db.get(), "open");
    // Waits up to 5000 ms for locks held by other connections to the same file before a statement
    // reports busy.
    sqlite3_busy_timeout(db.get(), 5000);
    if (sqlite3_exec(db.get(), "CREATE TABLE IF NOT EXISTS kv (key TEXT PRIMARY KEY, value TEXT NOT NULL)",
                     nullptr, nullptr, nullptr) != SQLITE_OK)
        return storageError(db.get(), "create table");
    return db;
}

Result<Statement> prepare(sqlite3* db, const char* sql) {
    sqlite3_stmt* raw = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &raw, nullptr) != SQLITE_OK) return storageError(db, "prepare");
    return Statement(raw);
}

void bindText(sqlite3_stmt* statement, int index, std::string_view text) {
    // An empty view may have no data pointer, which SQLite would store as NULL rather than "".
    sqlite3_bind_text(statement, index, text.empty() ? "" : text.data(), static_cast<int>(text.size()),
                      SQLITE_TRANSIENT);
}

} // namespace

// m_file is fixed here; nothing touches the disk until the first call opens it.
KeyValueStore::KeyValueStore(std::filesystem::path dataDir)
    : m_file(std::move(dataDir) / kKeyValueFileName) {}

Result<std::optional<std::string>> KeyValueStore::get(std::string_view key) const {
    // Serialises callers on this object, since each call builds its own connection and NOMUTEX
    // leaves that connection without SQLite's own locking.
    std::lock_guard lock(m_mutex);
    auto db = open(m_file);
    if (!db) return db.error();
    auto statement = prepare(db->get(), "SELECT value FROM kv WHERE key = ?1");
    if (!statement) return statement.error();
    bindText(statement->get(), 1, key);
    const int rc = sqlite3_step(statement->get());
    // No matching row ends the step with SQLITE_DONE, which is reported as an empty optional
    // rather than an error.
    if (rc == SQLITE_DONE) return std::optional<std::string>();
    if (rc != SQLITE_ROW) return storageError(db->get(), "read");
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement->get(), 0));
    // The byte count is read after sqlite3_column_text so it matches the text form just fetched.
    const int size = sqlite3_column_bytes(statement->get(), 0);
    return std::optional<std::string>(std::string(text ? text : "", static_cast<size_t>(size)));
}

Result<void> KeyValueStore::set(std::string_view key, std::string_view value) {
    std::lock_guard lock(m_mutex);
    auto db = open(m_file);
    if (!db) return db.error();
    // One upsert statement either inserts the key or overwrites its value in place, so set never
    // fails on an existing key.
    auto statement = prepare(db->get(), "INSERT INTO kv (key, value) VALUES (?1, ?2) "
                                        "ON CONFLICT (key) DO UPDATE SET value = excluded.value");
    if (!statement) return statement.error();
    bindText(statement->get(), 1, key);
    bindText(statement->get(), 2, value);
    if (sqlite3_step(statement->get()) != SQLITE_DONE) return storageError(db->get(), "write");
    return {};
}

Result<void> KeyValueStore::remove(std::string_view key) {
    std::lock_guard lock(m_mutex);
    auto db = open(m_file);
    if (!db) return db.error();
    auto statement = prepare(db->get(), "DELETE FROM kv WHERE key = ?1");
    if (!statement) return statement.error();
    bindText(statement->get(), 1, key);
    // Deleting a key that is not present still finishes with SQLITE_DONE and counts as success.
    if (sqlite3_step(statement->get()) != SQLITE_DONE) return storageError(db->get(), "remove");
    return {};
}

} // namespace quorvel::data
