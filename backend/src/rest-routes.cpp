// /rest/v1/{table}: reads, inserts, upserts, updates and deletes of the catalogue's tables, each under the
// table's access rules. Identifiers come from the catalogue; every value is a bound parameter.

#include "access.h"
#include "quorvel/backend/crypto.h"
#include "quorvel/backend/http-helpers.h"
#include "quorvel/backend/routes.h"
#include "quorvel/backend/services.h"
#include "rest-query.h"
#include "rest-values.h"
#include "table-catalogue.h"

#include <fmt/format.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <map>
#include <set>

namespace quorvel::backend {
namespace {

using nlohmann::json;

Error restError(std::string message, std::string code, int status, std::string details = {}) {
    Error e = makeError(std::move(message), std::move(code), status);
    e.details = std::move(details);
    return e;
}

Error tableNotFound(const std::string& name) {
    return restError("Could not find the table 'quorvel." + name + "' in the schema cache", "PGRST205", 404);
}

// An unknown column in a select, filter or order answers 400 with code 42703.
Error columnNotFound(const TableDef& table, const std::string& column) {
    return restError(fmt::format("column {}.{} does not exist", table.name, column), "42703", 400);
}

Error rowRefused(const TableDef& table) {
    return restError(fmt::format("new row violates row-level security policy for table \"{}\"", table.name), "42501",
                     403);
}

Error permissionDenied(std::string message) { return restError(std::move(message), "42501", 403); }

// Store errors carry PostgreSQL's codes; here they get the statuses clients expect.
Error storeError(Error e) {
    // Unique violations (23505) and foreign-key violations (23503) become 409. Not-null (23502)
    // and check (23514) violations become 400. In each case the store's message moves into details
    // under a fixed message. Any other error passes through unchanged.
    if (e.code == "23505") {
        e.details = e.message;
        e.message = "duplicate key value violates unique constraint";
        e.status = 409;
    } else if (e.code == "23503") {
        e.details = e.message;
        e.message = "insert or update violates a foreign key constraint";
        e.status = 409;
    } else if (e.code == "23502" || e.code == "23514") {
        e.details = e.message;
        e.message = e.code == "23502" ? "null value violates a not-null constraint" : "new row violates a check constraint";
        e.status = 400;
    }
    return e;
}

// Options read from Prefer headers. representation asks for the written rows in the answer, and
// countExact asks for a total in Content-Range. Either resolution flag turns a POST into an
// upsert.
struct Prefer {
    bool representation = false;
    bool countExact = false;
    bool mergeDuplicates = false;
    bool ignoreDuplicates = false;
};

// Reads every Prefer header and every comma-separated item in each, trimming spaces. Unknown items
// are ignored, and no item ever turns a flag back off.
Prefer parsePrefer(const httplib::Request& req) {
    Prefer p;
    auto range = req.headers.equal_range("Prefer");
    for (auto it = range.first; it != range.second; ++it) {
        std::string all = it->second;
        size_t start = 0;
        while (start <= all.size()) {
            size_t end = all.find(',', start);
            std::string item = all.substr(start, end == std::string::npos ? std::string::npos : end - start);
            item.erase(0, item.find_first_not_of(' '));
            item.erase(item.find_last_not_of(' ') + 1);
            if (item == "return=representation") p.representation = true;
            else if (item == "count=exact") p.countExact = true;
            else if (item == "resolution=merge-duplicates") p.mergeDuplicates = true;
            else if (item == "resolution=ignore-duplicates") p.ignoreDuplicates = true;
            if (end == std::string::npos) break;
            start = end + 1;
        }
    }
    return p;
}

// An absent profile header is accepted; any value other than quorvel is refused with 406 PGRST106.
Result<void> checkProfile(const httplib::Request& req, const char* header) {
    std::string profile = req.get_header_value(header);
    if (!profile.empty() && profile != "quorvel") {
        return restError("The schema must be one of the following: quorvel", "PGRST106", 406);
    }
    return {};
}

// httplib keeps parameters in a multimap, so they arrive sorted by key rather than in request
// order; repeated keys keep their arrival order.
std::vector<std::pair<std::string, std::string>> paramsOf(const httplib::Request& req) {
    return {req.params.begin(), req.params.end()};
}

Result<const ColumnDef*> columnOf(const TableDef& table, const std::string& name) {
    const ColumnDef* c = table.column(name);
    if (!c) return columnNotFound(table, name);
    return c;
}

// Collects the plain equality filters (eq, not negated, one value) into the shape passed to the
// access rules. A column filtered by eq more than once is dropped: with id=eq.1&id=eq.2 no value
// is recorded for id.
RequestShape shapeOf(const TableQuery& q) {
    RequestShape shape;
    std::set<std::string> repeated;
    for (const auto& f : q.filters) {
        if (f.op != "eq" || f.negated || f.values.size() != 1) continue;
        if (!shape.equalities.emplace(f.column, f.values[0]).second) repeated.insert(f.column);
    }
    for (const auto& c : repeated) shape.equalities.erase(c);
    return shape;
}

// ilike patterns: '*' is a wildcard like '%'.
std::string likePattern(const std::string& text) {
    std::string out;
    for (char c : text) out += c == '*' ? '%' : c;
    return out;
}

// Turns each filter into a parenthesised condition prefixed by AND, so the result can follow a
// WHERE clause directly. Values are added to params as bound placeholders, and columns are read
// through reader.expression. The first unknown column fails with 42703.
Result<std::string> filterSql(const TableDef& table, const ColumnReader& reader, const std::vector<Filter>& filters,
                              SqlParams& params) {
    std::string sql;
    for (const auto& f : filters) {
        auto column = columnOf(table, f.column);
        if (!column) return column.error();
        const ColumnDef& c = **column;
        std::string e = reader.expression(c);
        std::string condition;
        if (f.op == "is") {
            const std::string& v = f.values[0];
            // is.true and is.false become IS 1 and IS 0, which never match a null.
            condition = v == "null" ? e + " IS NULL" : e + (v == "true" ? " IS 1" : " IS 0");
        } else if (f.op == "cs") {
            if (c.type != ColumnType::TextList && c.type != ColumnType::Json) {
                return restError(fmt::format("operator does not exist: {} @> list", c.name), "42883", 400);
            }
            std::vector<std::string> parts;
            for (const auto& v : f.values) {
                // Each listed value must appear among the elements of the column's JSON array, so
                // cs.{a,b} needs both values. The values are bound as text with no type
                // conversion, and an empty cs.{} is always true.
                parts.push_back("EXISTS (SELECT 1 FROM json_each(" + e + ") WHERE value = " + params.add(v) + ")");
            }
            condition = parts.empty() ? "1" : "";
            for (size_t i = 0; i < parts.size(); ++i) condition += (i ? " AND " : "") + parts[i];
        } else if (f.op == "in") {
            std::string list;
            for (const auto& v : f.values) {
                auto value = valueFromText(c, v);
                if (!value) return value.error();
                list += (list.empty() ? "" : ", ") + params.add(*value);
            }
            // An empty in.() list becomes the constant 0, which matches nothing, instead of an
            // invalid IN ().
            condition = list.empty() ? "0" : e + " IN (" + list + ")";
        } else if (f.op == "ilike") {
            if (c.type != ColumnType::Text) {
                return restError(fmt::format("operator does not exist: {} ~~* unknown", c.name), "42883", 400);
            }
            // Case is ignored by lowering both sides, so ilike.*smith* compares lower(column) LIKE
            // lower('%smith%').
            condition = "lower(" + e + ") LIKE lower(" + params.add(likePattern(f.values[0])) + ")";
        } else {
            static const std::map<std::string, std::string> kComparisons = {
                {"eq", "="}, {"neq", "<>"}, {"gt", ">"}, {"gte", ">="}, {"lt", "<"}, {"lte", "<="}};
            // The text is converted by valueFromText for the column, and its error is returned as
            // is.
            auto value = valueFromText(c, f.values[0]);
            if (!value) return value.error();
            condition = e + " " + kComparisons.at(f.op) + " " + params.add(*value);
        }
        // Negation wraps the whole condition: not.in.(1,2) becomes AND NOT (column IN (...)).
        sql += " AND " + (f.negated ? "NOT (" + condition + ")" : "(" + condition + ")");
    }
    return sql;
}

// Builds the ORDER BY list from the terms, checking each column. It always ends with t.rowid, so
// the list is never empty and rows with equal values keep a fixed order.
Result<std::string> orderSql(const TableDef& table, const ColumnReader& reader, const std::vector<OrderTerm>& order) {
    std::string sql;
    for (const auto& term : order) {
        auto column = columnOf(table, term.column);
        if (!column) return column.error();
        // Without an explicit nulls modifier, nulls go last when ascending and first when
        // descending.
        bool nullsFirst = term.nullsFirst.value_or(term.descending);
        // Columns that are never null need no NULLS clause, and without one an index can serve the order.
        bool neverNull = term.column == table.key || term.column == "created_at" || term.column == "updated_at";
        // For example, order=name.desc gives the name expression DESC NULLS FIRST, then "t.rowid
        // DESC".
        sql += reader.expression(**column) + (term.descending ? " DESC" : " ASC") +
               (neverNull ? ", " : nullsFirst ? " NULLS FIRST, " : " NULLS LAST, ");
    }
    // A stable order for paging, in the direction of the last term so that an index on the ordered
    // columns (which holds the rowid last) serves the whole ORDER BY without a sort.
    return sql + (!order.empty() && order.back().descending ? "t.rowid DESC" : "t.rowid ASC");
}

// An empty name list means every catalogue column in catalogue order. Otherwise the named columns
// come in request order, duplicates kept, and the first unknown name fails.
Result<std::vector<const ColumnDef*>> selectedColumns(const TableDef& table, const std::vector<std::string>& names) {
    std::vector<const ColumnDef*> out;
    if (names.empty()) {
        for (const auto& c : table.columns) out.push_back(&c);
        return out;
    }
    for (const auto& n : names) {
        auto c = columnOf(table, n);
        if (!c) return c.error();
        out.push_back(*c);
    }
    return out;
}

// Pairs columns with row values by position, so the query must list its columns in the same order
// as `columns`.
json rowJson(const std::vector<const ColumnDef*>& columns, const Row& row) {
    json out = json::object();
    for (size_t i = 0; i < columns.size(); ++i) out[columns[i]->name] = valueToJson(columns[i]->type, row.values[i]);
    return out;
}

// Object mode is chosen whenever the Accept header contains the object media type anywhere.
bool wantsObject(const httplib::Request& req) {
    return req.get_header_value("Accept").find("application/vnd.pgrst.object+json") != std::string::npos;
}

// In object mode exactly one row must result. Zero or several rows answer 406 PGRST116 with the
// count in details, and no rows are sent.
void sendRows(httplib::Response& res, int status, const httplib::Request& req, const json& rows) {
    if (wantsObject(req)) {
        if (rows.size() != 1) {
            return sendRestError(res, restError("JSON object requested, multiple (or no) rows returned", "PGRST116",
                                                406, fmt::format("The result contains {} rows", rows.size())));
        }
        return sendJson(res, status, rows[0]);
    }
    sendJson(res, status, rows);
}

// ---- reads -------------------------------------------------------------------------------------------

void handleRead(Services& s, const httplib::Request& req, httplib::Response& res, const Caller& caller,
                const TableDef& table) {
    // HEAD skips the row query and always runs the count, answering only with Content-Range.
    bool headOnly = req.method == "HEAD";
    auto q = parseTableQuery(paramsOf(req));
    if (!q) return sendRestError(res, q.error());
    auto columns = selectedColumns(table, q->select);
    if (!columns) return sendRestError(res, columns.error());
    // The query's limit and offset come first. A Range header then replaces the offset and can
    // only tighten the limit: limit=50 with Range 10-19 reads 10 rows from offset 10.
    std::int64_t offset = q->offset.value_or(0);
    std::optional<std::int64_t> limit = q->limit;
    if (std::string range = req.get_header_value("Range"); !range.empty()) {
        auto r = parseRangeHeader(range);
        if (!r) return sendRestError(res, r.error());
        offset = r->first;
        if (r->second) limit = limit ? std::min(*limit, *r->second) : *r->second;
    }
    Prefer prefer = parsePrefer(req);

    auto lease = s.db->connect();
    if (!lease) return sendRestError(res, lease.error());
    Connection& c = **lease;
    auto access = loadAccessContext(c, caller);
    if (!access) return sendRestError(res, access.error());

    SqlParams params;
    // The reader, filterSql and rowFilter all add to one params list. The count and the row query
    // share the same FROM text, so both bind the same values.
    ColumnReader reader(table, "t", *access, params, shapeOf(*q));
    auto filters = filterSql(table, reader, q->filters, params);
    if (!filters) return sendRestError(res, filters.error());
    auto order = orderSql(table, reader, q->order);
    if (!order) return sendRestError(res, order.error());
    // rowFilter keeps the rows the caller may read, and the client's filters are ANDed after it.
    std::string from = " FROM " + table.name + " t WHERE (" + reader.rowFilter() + ")" + *filters;

    std::optional<std::int64_t> total;
    if (prefer.countExact || headOnly) {
        auto counted = c.query("SELECT count(*) AS n" + from, params.values());
        if (!counted) return sendRestError(res, storeError(counted.error()));
        total = counted->rows.at(0).integer("n");
    }
    json rows = json::array();
    if (!headOnly) {
        std::string list;
        for (const ColumnDef* col : *columns) list += (list.empty() ? "" : ", ") + reader.expression(*col);
        std::string sql = "SELECT " + list + from + " ORDER BY " + *order +
                          fmt::format(" LIMIT {} OFFSET {}", limit ? *limit : -1, offset);
        auto result = c.query(sql, params.values());
        if (!result) return sendRestError(res, storeError(result.error()));
        for (const Row& row : result->rows) rows.push_back(rowJson(*columns, row));
    }
    std::string totalText = total ? std::to_string(*total) : "*";
    // For HEAD, the shown count comes from the total. With total 25, offset 20 and no limit,
    // min(25, 5) gives 5, so Content-Range is 20-24/25. An offset past the total gives 0.
    std::int64_t shown = headOnly ? std::max<std::int64_t>(0, std::min(limit.value_or(*total), *total - offset))
                                  : static_cast<std::int64_t>(rows.size());
    res.set_header("Content-Range", shown > 0 ? fmt::format("{}-{}/{}", offset, offset + shown - 1, totalText)
                                              : "*/" + totalText);
    if (headOnly) {
        res.status = 200;
        return;
    }
    sendRows(res, 200, req, rows);
}

// ---- writes ------------------------------------------------------------------------------------------

// One row of a write body, checked and converted.
struct RowValues {
    // columns and values are parallel. find searches them in order and returns the first match, or
    // null.
    std::vector<const ColumnDef*> columns;
    std::vector<Value> values;
    const Value* find(const std::string& name) const {
        for (size_t i = 0; i < columns.size(); ++i) {
            if (columns[i]->name == name) return &values[i];
        }
        return nullptr;
    }
};

bool isBackendTime(const std::string& column) { return column == "created_at" || column == "updated_at"; }

// Converts a body object and applies the rules that need no stored row: adminOnly columns, and on
// insert the owner columns (own id, own list, own organisation).
Result<RowValues> rowValues(const TableDef& table, const json& object, const AccessContext& access, bool insert) {
    if (!object.is_object()) return restError("Each row must be a JSON object", "PGRST102", 400);
    RowValues out;
    for (const auto& [key, value] : object.items()) {
        const ColumnDef* c = table.column(key);
        // Keys not in the catalogue fail with PGRST204, even created_at-like names never reach
        // here unknown; the backend time columns are dropped just below.
        if (!c) {
            return restError(fmt::format("Could not find the '{}' column of '{}' in the schema cache", key, table.name),
                             "PGRST204", 400);
        }
        if (isBackendTime(key)) continue; // kept by the backend
        auto v = valueFromJson(*c, value);
        if (!v) return v.error();
        if (!access.admin) {
            // A non-admin may write an adminOnly column only as null or the integer 0; any other
            // value is refused with 403.
            if (c->adminOnly && !(std::holds_alternative<std::monostate>(*v) ||
                                  (std::holds_alternative<std::int64_t>(*v) && std::get<std::int64_t>(*v) == 0))) {
                return permissionDenied(fmt::format("Only administrators may set {}.{}", table.name, key));
            }
            // Organisation columns are checked on insert and update alike. A string value must
            // name an organisation the caller belongs to; null or non-string values pass this
            // check.
            if (c->owner == Owner::Org) {
                if (auto id = std::get_if<std::string>(&*v); id && !access.inOrg(*id)) {
                    return permissionDenied(fmt::format("{}.{} must name an organisation you belong to", table.name, key));
                }
            } else if (insert && c->owner == Owner::User) {
                if (auto id = std::get_if<std::string>(&*v); id && *id != access.caller.userId) {
                    return permissionDenied(fmt::format("{}.{} must be your own user id", table.name, key));
                }
            } else if (insert && c->owner == Owner::UserList) {
                // Iterates the raw JSON value. Every member must equal the caller's id, so a list
                // holding only the caller, or an empty list, passes.
                for (const auto& member : value) {
                    if (member != access.caller.userId) {
                        return permissionDenied(fmt::format("{}.{} may only list yourself", table.name, key));
                    }
                }
            }
        }
        out.columns.push_back(c);
        out.values.push_back(std::move(*v));
    }
    return out;
}

// Serialises the rowids as JSON array text, for example [4,9], so one bound parameter read through
// json_each carries any number of ids.
std::string rowidList(const std::vector<std::int64_t>& rowids) {
    json list = rowids;
    return list.dump();
}

// Checks that every row in `rowids` satisfies the rule for `permission` (after an insert or update).
Result<void> checkRows(Connection& c, const TableDef& table, const AccessContext& access, unsigned permission,
                       const std::vector<std::int64_t>& rowids, const RequestShape& shape) {
    // Admins skip the rule check, and an empty set needs no query.
    if (access.admin || rowids.empty()) return {};
    SqlParams params;
    std::string ids = params.add(rowidList(rowids));
    std::string predicate = rowPredicate(table, "t", permission, access, params, shape);
    // Counts written rows for which the rule is false or null; COALESCE makes a null result count
    // as a refusal. Any such row fails the whole write with 403 (42501).
    auto bad = c.query("SELECT count(*) AS n FROM " + table.name + " t WHERE t.rowid IN (SELECT value FROM json_each(" +
                           ids + ")) AND NOT COALESCE((" + predicate + "), 0)",
                       params.values());
    if (!bad) return storeError(bad.error());
    if (bad->rows.at(0).integer("n") > 0) return rowRefused(table);
    return {};
}

// Updates rows already known to be reachable for update: owner columns keep their values, the key never
// changes, updated_at moves, and the changed rows must still satisfy the rule.
Result<void> applyUpdate(Connection& c, const TableDef& table, const AccessContext& access,
                         const std::vector<std::int64_t>& rowids, const RowValues& row, const RequestShape& shape) {
    if (rowids.empty()) return {};
    for (size_t i = 0; i < row.columns.size(); ++i) {
        const ColumnDef* col = row.columns[i];
        // The key is fixed for everyone. User and user-list owner columns are fixed for
        // non-admins. Organisation columns are not fixed here.
        bool fixed = col->name == table.key || (!access.admin && (col->owner == Owner::User || col->owner == Owner::UserList));
        if (!fixed) continue;
        SqlParams params;
        std::string ids = params.add(rowidList(rowids));
        std::string value = params.add(row.values[i]);
        // A fixed column may be sent only with the value every target row already holds. IS NOT
        // treats null as a value, so null sent against a stored null counts as unchanged.
        auto changed = c.query("SELECT count(*) AS n FROM " + table.name + " t WHERE t.rowid IN (SELECT value FROM json_each(" +
                                   ids + ")) AND t." + col->name + " IS NOT " + value,
                               params.values());
        if (!changed) return storeError(changed.error());
        if (changed->rows.at(0).integer("n") > 0) {
            if (col->name == table.key) return restError("The key " + table.key + " cannot be changed", "PGRST102", 400);
            return permissionDenied(fmt::format("{}.{} cannot be changed; membership changes go through the "
                                                "membership procedures",
                                                table.name, col->name));
        }
    }
    SqlParams params;
    std::string sets;
    for (size_t i = 0; i < row.columns.size(); ++i) {
        // The key is left out of SET; the check above already made sure it would not change.
        if (row.columns[i]->name == table.key) continue;
        sets += row.columns[i]->name + " = " + params.add(row.values[i]) + ", ";
    }
    // updated_at is always set, so an upsert whose body holds only its conflict columns still
    // moves it.
    sets += "updated_at = " + params.add(isoTime(nowMillis()));
    std::string ids = params.add(rowidList(rowids));
    auto done = c.query("UPDATE " + table.name + " SET " + sets + " WHERE rowid IN (SELECT value FROM json_each(" + ids + "))",
                        params.values());
    if (!done) return storeError(done.error());
    return checkRows(c, table, access, kUpdate, rowids, shape);
}

Result<std::int64_t> insertRow(Connection& c, const TableDef& table, const AccessContext& access, RowValues row) {
    // Tables keyed by id get a random UUID when the body has no id. An explicit null id is kept as
    // null and fails the check below. Any other key must come from the client as a non-empty
    // string, or the insert answers 400 with code 23502.
    if (table.key == "id" && !row.find("id")) {
        row.columns.push_back(table.column("id"));
        row.values.emplace_back(randomUuid());
    }
    const Value* key = row.find(table.key);
    if (!key || !std::holds_alternative<std::string>(*key) || std::get<std::string>(*key).empty()) {
        return restError(fmt::format("null value in column \"{}\" of relation \"{}\"", table.key, table.name), "23502", 400);
    }
    SqlParams params;
    std::string names, placeholders;
    for (size_t i = 0; i < row.columns.size(); ++i) {
        names += row.columns[i]->name + ", ";
        placeholders += params.add(row.values[i]) + ", ";
    }
    // created_at and updated_at share one bound timestamp. rowValues drops them from the body, so
    // they never appear twice in the column list.
    std::string now = params.add(isoTime(nowMillis()));
    names += "created_at, updated_at";
    placeholders += now + ", " + now;
    auto inserted = c.query("INSERT INTO " + table.name + " (" + names + ") VALUES (" + placeholders + ") RETURNING rowid",
                            params.values());
    if (!inserted) return storeError(inserted.error());
    std::int64_t rowid = inserted->rows.at(0).integer("rowid");
    // The new row must satisfy the insert rule; it is checked with an empty shape.
    if (auto checked = checkRows(c, table, access, kInsert, {rowid}, {}); !checked) return checked.error();
    return rowid;
}

// Rows reachable for `permission` among those the filters select (reading them must be allowed too).
Result<std::vector<std::int64_t>> targetRows(Connection& c, const TableDef& table, const AccessContext& access,
                                             const TableQuery& q, unsigned permission, const RequestShape& shape) {
    // Rows failing the read filter, the rule or the client filters are left out rather than
    // refused. An update or delete that reaches no row therefore succeeds with no rows.
    SqlParams params;
    ColumnReader reader(table, "t", access, params, shape);
    auto filters = filterSql(table, reader, q.filters, params);
    if (!filters) return filters.error();
    std::string predicate = rowPredicate(table, "t", permission, access, params, shape);
    auto rows = c.query("SELECT t.rowid AS rid FROM " + table.name + " t WHERE (" + reader.rowFilter() + ") AND (" +
                            predicate + ")" + *filters,
                        params.values());
    if (!rows) return storeError(rows.error());
    std::vector<std::int64_t> out;
    for (const Row& r : rows->rows) out.push_back(r.integer("rid"));
    return out;
}

// Reads columns straight from the table, not through a ColumnReader. It returns rows in the order
// of rowids and skips ids that are no longer found.
Result<json> readBack(Connection& c, const TableDef& table, const std::vector<const ColumnDef*>& columns,
                      const std::vector<std::int64_t>& rowids) {
    json rows = json::array();
    if (rowids.empty()) return rows;
    std::string list = "t.rowid AS rid";
    for (const ColumnDef* col : columns) list += ", t." + col->name;
    auto result = c.query("SELECT " + list + " FROM " + table.name + " t WHERE t.rowid IN (SELECT value FROM json_each($1))",
                          {rowidList(rowids)});
    if (!result) return storeError(result.error());
    std::map<std::int64_t, json> byRowid;
    for (const Row& r : result->rows) {
        json out = json::object();
        // Result column i + 1 holds column i, because rid comes first.
        for (size_t i = 0; i < columns.size(); ++i) out[columns[i]->name] = valueToJson(columns[i]->type, r.values[i + 1]);
        byRowid[r.integer("rid")] = std::move(out);
    }
    for (auto id : rowids) {
        if (auto it = byRowid.find(id); it != byRowid.end()) rows.push_back(it->second);
    }
    return rows;
}

// The size is checked before parsing. The content type need only start with application/json, so a
// charset parameter is allowed. An empty body parses as {}, which an insert takes as a row with no
// columns.
Result<json> readWriteBody(const httplib::Request& req, size_t maxBytes) {
    if (req.body.size() > maxBytes) return restError("The request body is too large", "payload_too_large", 413);
    std::string type = req.get_header_value("Content-Type");
    if (type.rfind("application/json", 0) != 0) {
        return restError("Content-Type must be application/json", "bad_content_type", 415);
    }
    auto body = json::parse(req.body.empty() ? std::string("{}") : req.body, nullptr, false);
    if (body.is_discarded()) return restError("The request body is not valid JSON", "PGRST102", 400);
    return body;
}

// The answer to a write: the written rows when asked for (`return=representation`), else no body.
void answerWritten(Services& s, const httplib::Request& req, httplib::Response& res, const TableDef& table,
                   const std::vector<const ColumnDef*>& columns, const std::vector<std::int64_t>& written,
                   const Prefer& prefer, int emptyStatus, int rowsStatus) {
    // Without return=representation the status is set and no body is sent. Otherwise the rows are
    // read back on a fresh connection after the write's transaction has returned.
    if (!prefer.representation) {
        res.status = emptyStatus;
        return;
    }
    auto lease = s.db->connect();
    if (!lease) return sendRestError(res, lease.error());
    auto rows = readBack(**lease, table, columns, written);
    if (!rows) return sendRestError(res, rows.error());
    sendRows(res, rowsStatus, req, *rows);
}

void handleInsert(Services& s, const httplib::Request& req, httplib::Response& res, const Caller& caller,
                  const TableDef& table) {
    auto q = parseTableQuery(paramsOf(req));
    if (!q) return sendRestError(res, q.error());
    auto columns = selectedColumns(table, q->select);
    if (!columns) return sendRestError(res, columns.error());
    auto body = readWriteBody(req, s.settings.restBodyBytes);
    if (!body) return sendRestError(res, body.error());
    // A single object is treated as a one-row array.
    json objects = body->is_array() ? *body : json::array({*body});
    Prefer prefer = parsePrefer(req);
    // Either resolution preference makes this an upsert. If both are sent, ignore wins for rows
    // that already exist.
    bool upsert = prefer.mergeDuplicates || prefer.ignoreDuplicates;
    // Conflict columns default to the table key. They are validated only for upserts, where they
    // must exist and form a unique key.
    std::vector<std::string> conflict = q->onConflict.empty() ? std::vector<std::string>{table.key} : q->onConflict;
    if (upsert) {
        for (const auto& name : conflict) {
            if (!table.hasColumn(name)) return sendRestError(res, columnNotFound(table, name));
        }
        if (!table.isUniqueKey(conflict)) {
            return sendRestError(res, restError("there is no unique key matching the on_conflict columns",
                                                "42P10", 400));
        }
    }

    auto written = s.db->transaction<std::vector<std::int64_t>>([&](Connection& c) -> Result<std::vector<std::int64_t>> {
        auto access = loadAccessContext(c, caller);
        if (!access) return access.error();
        // Callers who are not signed in cannot write at all.
        if (!access->signedIn()) return permissionDenied("permission denied for table " + table.name);
        std::vector<std::int64_t> rowids;
        for (const auto& object : objects) {
            // For an upsert, this first conversion skips the insert owner checks. Both branches
            // below repeat it with insert checks, so the body must name the caller as owner even
            // when it updates an existing row.
            auto row = rowValues(table, object, *access, !upsert);
            if (!row) return row.error();
            if (upsert) {
                // An existing row with the same conflict key is updated instead, if the caller may update it.
                SqlParams params;
                std::string where;
                bool complete = true;
                for (const auto& name : conflict) {
                    const Value* v = row->find(name);
                    // A missing or null conflict column skips the lookup, and the row is inserted.
                    if (!v || std::holds_alternative<std::monostate>(*v)) {
                        complete = false;
                        break;
                    }
                    where += (where.empty() ? "" : " AND ") + ("t." + name) + " = " + params.add(*v);
                }
                if (complete) {
                    // The lookup matches on the conflict columns alone. Whether the caller may
                    // change the found row is checked below with the update rule, and a refusal
                    // fails the whole request.
                    auto existing = c.query("SELECT t.rowid AS rid FROM " + table.name + " t WHERE " + where, params.values());
                    if (!existing) return storeError(existing.error());
                    if (!existing->rows.empty()) {
                        // ignore-duplicates leaves the existing row untouched and out of the
                        // answer.
                        if (prefer.ignoreDuplicates) continue;
                        std::int64_t rowid = existing->rows[0].integer("rid");
                        RowValues changes;
                        RequestShape shape;
                        // Conflict columns are not rewritten. The remaining body columns form the
                        // update and are listed in shape.changedColumns; the shape carries no
                        // equalities.
                        for (size_t i = 0; i < row->columns.size(); ++i) {
                            if (std::find(conflict.begin(), conflict.end(), row->columns[i]->name) != conflict.end()) {
                                continue;
                            }
                            changes.columns.push_back(row->columns[i]);
                            changes.values.push_back(row->values[i]);
                            shape.changedColumns.push_back(row->columns[i]->name);
                        }
                        if (auto own = rowValues(table, object, *access, true); !own) return own.error();
                        SqlParams p2;
                        std::string rid = p2.add(rowid);
                        std::string predicate = rowPredicate(table, "t", kUpdate, *access, p2, shape);
                        auto allowed = c.query("SELECT 1 FROM " + table.name + " t WHERE t.rowid = " + rid + " AND (" +
                                                   predicate + ")",
                                               p2.values());
                        if (!allowed) return storeError(allowed.error());
                        if (allowed->rows.empty()) return rowRefused(table);
                        if (auto done = applyUpdate(c, table, *access, {rowid}, changes, shape); !done) return done.error();
                        rowids.push_back(rowid);
                        continue;
                    }
                }
                if (auto own = rowValues(table, object, *access, true); !own) return own.error();
            }
            auto rowid = insertRow(c, table, *access, std::move(*row));
            if (!rowid) return rowid.error();
            rowids.push_back(*rowid);
        }
        return rowids;
    });
    if (!written) return sendRestError(res, written.error());
    // Inserts answer 201 with or without a body.
    answerWritten(s, req, res, table, *columns, *written, prefer, 201, 201);
}

void handleUpdate(Services& s, const httplib::Request& req, httplib::Response& res, const Caller& caller,
                  const TableDef& table) {
    auto q = parseTableQuery(paramsOf(req));
    if (!q) return sendRestError(res, q.error());
    auto columns = selectedColumns(table, q->select);
    if (!columns) return sendRestError(res, columns.error());
    auto body = readWriteBody(req, s.settings.restBodyBytes);
    if (!body) return sendRestError(res, body.error());
    // An update takes one object; an array is refused with PGRST102.
    if (!body->is_object()) return sendRestError(res, restError("An update takes one JSON object", "PGRST102", 400));
    Prefer prefer = parsePrefer(req);

    auto written = s.db->transaction<std::vector<std::int64_t>>([&](Connection& c) -> Result<std::vector<std::int64_t>> {
        auto access = loadAccessContext(c, caller);
        if (!access) return access.error();
        if (!access->signedIn()) return permissionDenied("permission denied for table " + table.name);
        // insert is false here, so owner user columns are not checked against the caller.
        // applyUpdate refuses to change them instead.
        auto row = rowValues(table, *body, *access, false);
        if (!row) return row.error();
        RequestShape shape = shapeOf(*q);
        // The shape carries both the query's eq filters and the names of the body's columns for
        // the access rule.
        for (const ColumnDef* col : row->columns) shape.changedColumns.push_back(col->name);
        auto targets = targetRows(c, table, *access, *q, kUpdate, shape);
        if (!targets) return targets.error();
        // A body with nothing writable, such as {} or one holding only created_at, changes nothing
        // but still reports the reachable rows.
        if (row->columns.empty()) return *targets;
        if (auto done = applyUpdate(c, table, *access, *targets, *row, shape); !done) return done.error();
        return *targets;
    });
    if (!written) return sendRestError(res, written.error());
    // An update answers 204 without representation, and 200 with the updated rows read back.
    answerWritten(s, req, res, table, *columns, *written, prefer, 204, 200);
}

void handleDelete(Services& s, const httplib::Request& req, httplib::Response& res, const Caller& caller,
                  const TableDef& table) {
    auto q = parseTableQuery(paramsOf(req));
    if (!q) return sendRestError(res, q.error());
    auto columns = selectedColumns(table, q->select);
    if (!columns) return sendRestError(res, columns.error());
    Prefer prefer = parsePrefer(req);
    auto removed = s.db->transaction<json>([&](Connection& c) -> Result<json> {
        auto access = loadAccessContext(c, caller);
        if (!access) return access.error();
        if (!access->signedIn()) return permissionDenied("permission denied for table " + table.name);
        auto targets = targetRows(c, table, *access, *q, kDelete, shapeOf(*q));
        if (!targets) return targets.error();
        json rows = json::array();
        // Rows to return are read before deletion, inside the same transaction.
        if (prefer.representation) {
            auto before = readBack(c, table, *columns, *targets);
            if (!before) return before.error();
            rows = std::move(*before);
        }
        if (!targets->empty()) {
            auto done = c.query("DELETE FROM " + table.name + " WHERE rowid IN (SELECT value FROM json_each($1))",
                                {rowidList(*targets)});
            if (!done) return storeError(done.error());
        }
        return rows;
    });
    if (!removed) return sendRestError(res, removed.error());
    // Without representation a delete answers 204 with no body.
    if (!prefer.representation) {
        res.status = 204;
        return;
    }
    sendRows(res, 200, req, *removed);
}

using TableHandler = void (*)(Services&, const httplib::Request&, httplib::Response&, const Caller&, const TableDef&);

// Wraps a handler so that withCaller supplies the caller. The wrapper then checks the profile
// header and looks up the table named by the path; an unknown table answers 404 PGRST205.
std::function<void(const httplib::Request&, httplib::Response&)> tableRoute(Services& services, TableHandler handler,
                                                                             const char* profileHeader) {
    return withCaller(services, ErrorShape::Rest,
                      [&services, handler, profileHeader](const httplib::Request& req, httplib::Response& res,
                                                          const Caller& caller) {
                          if (auto ok = checkProfile(req, profileHeader); !ok) return sendRestError(res, ok.error());
                          const TableDef* table = findTable(req.matches[1]);
                          if (!table) return sendRestError(res, tableNotFound(req.matches[1]));
                          handler(services, req, res, caller, *table);
                      });
}

} // namespace

// GET reads, and httplib also serves HEAD through the Get handler. POST inserts or upserts, PATCH
// updates and DELETE deletes. Reads check Accept-Profile, and writes check Content-Profile.
void registerRestRoutes(httplib::Server& server, Services& services) {
    // Only letters, digits and underscores match. The SQL then uses the catalogue's table name,
    // not this capture.
    const char* pattern = R"(/rest/v1/([A-Za-z0-9_]+))";
    server.Get(pattern, tableRoute(services, handleRead, "Accept-Profile"));
    server.Post(pattern, tableRoute(services, handleInsert, "Content-Profile"));
    server.Patch(pattern, tableRoute(services, handleUpdate, "Content-Profile"));
    server.Delete(pattern, tableRoute(services, handleDelete, "Content-Profile"));
}

} // namespace quorvel::backend
