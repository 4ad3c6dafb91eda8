#pragma once
// The table, procedure, function and storage requests of the data access layer, built on the backend
// client. Filter values are always encoded as values: nothing a user types can change which table,
// column or operator a request names. For data-layer sources only (it carries the JSON library).

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <vector>

#include "quorvel/data/backend-client.h"
#include "quorvel/result.h"

namespace quorvel::data {

using Json = nlohmann::json;

// One request against a table of the `quorvel` schema.
class TableQuery {
  public:
    TableQuery(const BackendClient& backend, std::string table);

    TableQuery& select(std::string columns = "*");
    TableQuery& eq(const std::string& column, const Json& value);
    TableQuery& neq(const std::string& column, const Json& value);
    TableQuery& gt(const std::string& column, const Json& value);
    TableQuery& gte(const std::string& column, const Json& value);
    TableQuery& lt(const std::string& column, const Json& value);
    TableQuery& lte(const std::string& column, const Json& value);
    TableQuery& in(const std::string& column, const std::vector<std::string>& values);
    // The list column holds every one of `values`.
    TableQuery& contains(const std::string& column, const std::vector<std::string>& values);
    TableQuery& isNull(const std::string& column);
    TableQuery& ilike(const std::string& column, const std::string& pattern);
    TableQuery& order(const std::string& column, bool ascending = true);
    TableQuery& limit(int count);
    // Rows from..to, both inclusive (0-based).
    TableQuery& range(int from, int to);
    // Abandons the request (code "cancelled") when `signal` fires.
    TableQuery& cancelOn(const bridge::CancelSignal& signal);

    // Every matching row (a JSON array).
    [[nodiscard]] Result<Json> many() const;
    // Exactly one row; none or several fail (code "PGRST116").
    [[nodiscard]] Result<Json> single() const;
    // At most one row; none gives nullopt.
    [[nodiscard]] Result<std::optional<Json>> maybeSingle() const;
    // The number of matching rows, without rows.
    [[nodiscard]] Result<std::int64_t> count() const;

    // Inserts one row (object) or many (array); answers the stored rows when `returning` is given.
    [[nodiscard]] Result<Json> insert(const Json& rows, const std::optional<std::string>& returning = std::nullopt) const;
    // Inserts or, on a clash of `onConflict` (comma-separated columns), merges.
    [[nodiscard]] Result<Json> upsert(const Json& rows, const std::string& onConflict,
                                      const std::optional<std::string>& returning = std::nullopt) const;
    // Updates the matching rows with `changes`.
    [[nodiscard]] Result<Json> update(const Json& changes, const std::optional<std::string>& returning = std::nullopt) const;
    // Deletes the matching rows.
    [[nodiscard]] Result<void> remove() const;

  private:
    TableQuery& filter(const std::string& column, const std::string& op, const std::string& encodedValue);
    std::string queryString(bool withSelect) const;
    Result<BackendResponse> send(std::string_view method, std::optional<std::string> body, bridge::Headers headers,
                                 bool withSelect) const;

    const BackendClient& m_backend;
    std::string m_table;
    std::string m_select = "*";
    std::vector<std::pair<std::string, std::string>> m_params; // already encoded values
    std::vector<std::string> m_order;
    std::optional<int> m_limit;
    std::optional<std::pair<int, int>> m_range;
    bridge::CancelSignal m_cancel;
};

inline TableQuery from(const BackendClient& backend, std::string table) { return TableQuery(backend, std::move(table)); }

// Calls a stored procedure with named arguments; answers its JSON result (null for none).
[[nodiscard]] Result<Json> rpc(const BackendClient& backend, const std::string& name, const Json& args = Json::object());

// Calls a server-side function with a JSON body; answers its JSON result.
[[nodiscard]] Result<Json> invokeFunction(const BackendClient& backend, const std::string& name, const Json& body);

// A filter value as the table interface writes it: text as is, numbers and booleans in their JSON form.
std::string filterValue(const Json& value);
// A list member, double-quoted when it holds a character that would split or end the list.
std::string listMember(const std::string& value);

} // namespace quorvel::data
