/*
 * Reads values from a query row by column name and opens a database from a URL. Row::at finds the
 * value, and text, integer and optionalText convert it leniently. openDatabase accepts only
 * sqlite: URLs, takes the file path from them and passes it to openSqliteDatabase.
 */
#include "quorvel/backend/store.h"

#include <stdexcept>

namespace quorvel::backend {

std::unique_ptr<Database> openSqliteDatabase(const std::string& path, Error& error);

const Value& Row::at(std::string_view column) const {
    for (size_t i = 0; i < columns->size(); ++i) {
        if ((*columns)[i] == column) return values[i];
    }
    // Asking for a column the answer lacks is a caller's mistake, so this throws instead of
    // returning null.
    throw std::logic_error("no column " + std::string(column) + " in the answer");
}

bool Row::isNull(std::string_view column) const { return std::holds_alternative<std::monostate>(at(column)); }

std::string Row::text(std::string_view column) const {
    const Value& v = at(column);
    if (auto s = std::get_if<std::string>(&v)) return *s;
    if (auto i = std::get_if<std::int64_t>(&v)) return std::to_string(*i);
    if (auto d = std::get_if<double>(&v)) return std::to_string(*d);
    // A null value gives an empty string here, so use optionalText to tell null from empty.
    return {};
}

std::int64_t Row::integer(std::string_view column) const {
    const Value& v = at(column);
    if (auto i = std::get_if<std::int64_t>(&v)) return *i;
    if (auto d = std::get_if<double>(&v)) return static_cast<std::int64_t>(*d);
    // std::stoll throws on text such as "abc", while "42x" gives 42.
    if (auto s = std::get_if<std::string>(&v)) return std::stoll(*s);
    return 0;
}

std::optional<std::string> Row::optionalText(std::string_view column) const {
    if (isNull(column)) return std::nullopt;
    return text(column);
}

Result<std::unique_ptr<Database>> openDatabase(const std::string& url) {
    std::string path;
    if (url.rfind("sqlite://", 0) == 0) {
        path = url.substr(9);
    } else if (url.rfind("sqlite:", 0) == 0) {
        path = url.substr(7);
    } else if (url.rfind("postgres://", 0) == 0 || url.rfind("postgresql://", 0) == 0) {
        return makeError("PostgreSQL databases are not supported by this build yet", "unsupported_database");
    } else {
        return makeError("Unknown database URL; expected sqlite:PATH", "invalid_database_url");
    }
    if (path.empty()) return makeError("The database URL names no file", "invalid_database_url");
    Error error;
    auto db = openSqliteDatabase(path, error);
    // A null result means openSqliteDatabase failed and filled error.
    if (!db) return error;
    return db;
}

} // namespace quorvel::backend
