/*
 * Builds PostgREST-style requests against the backend's /rest/v1 endpoints. A TableQuery collects
 * a column list, filters, ordering and paging through chained calls; queryString turns them into a
 * query string and send issues the request via BackendClient. Terminal methods such as many,
 * single, maybeSingle, count, insert, upsert, update and remove choose the HTTP method and headers
 * and read the reply. Reply bodies go through parseBody, which gives an empty body as a null Json.
 * rpc and invokeFunction post JSON arguments to stored procedures and edge functions.
 */
#include "quorvel/data/rest.h"

#include <fmt/format.h>

namespace quorvel::data {

// Strings go in unquoted, null becomes "null", and other JSON is dumped, so 5 becomes "5" and true
// becomes "true".
std::string filterValue(const Json& value) {
    if (value.is_string()) return value.get<std::string>();
    if (value.is_null()) return "null";
    return value.dump();
}

std::string listMember(const std::string& value) {
    // An empty value or one holding a list delimiter, quote, backslash, brace or space is
    // double-quoted with quotes and backslashes escaped, so a,b becomes "a,b" and say "hi" becomes
    // "say \"hi\"".
    bool quote = value.empty() || value.find_first_of(",()\"\\{} :") != std::string::npos;
    if (!quote) return value;
    std::string out = "\"";
    for (char c : value) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

TableQuery::TableQuery(const BackendClient& backend, std::string table) : m_backend(backend), m_table(std::move(table)) {}

TableQuery& TableQuery::select(std::string columns) {
    m_select = std::move(columns);
    return *this;
}

TableQuery& TableQuery::filter(const std::string& column, const std::string& op, const std::string& value) {
    // Column and value are encoded separately so the "op." prefix and its dot stay literal, giving
    // pairs such as status=eq.pending.
    m_params.emplace_back(encodeQueryValue(column), op + "." + encodeQueryValue(value));
    return *this;
}

TableQuery& TableQuery::eq(const std::string& c, const Json& v) { return filter(c, "eq", filterValue(v)); }
TableQuery& TableQuery::neq(const std::string& c, const Json& v) { return filter(c, "neq", filterValue(v)); }
TableQuery& TableQuery::gt(const std::string& c, const Json& v) { return filter(c, "gt", filterValue(v)); }
TableQuery& TableQuery::gte(const std::string& c, const Json& v) { return filter(c, "gte", filterValue(v)); }
TableQuery& TableQuery::lt(const std::string& c, const Json& v) { return filter(c, "lt", filterValue(v)); }
TableQuery& TableQuery::lte(const std::string& c, const Json& v) { return filter(c, "lte", filterValue(v)); }
TableQuery& TableQuery::ilike(const std::string& c, const std::string& p) { return filter(c, "ilike", p); }
TableQuery& TableQuery::isNull(const std::string& c) { return filter(c, "is", "null"); }

TableQuery& TableQuery::in(const std::string& column, const std::vector<std::string>& values) {
    std::string list = "(";
    // Members are joined with commas inside parentheses, for example in.(a,"b c").
    for (size_t i = 0; i < values.size(); ++i) list += (i ? "," : "") + listMember(values[i]);
    return filter(column, "in", list + ")");
}

TableQuery& TableQuery::contains(const std::string& column, const std::vector<std::string>& values) {
    std::string list = "{";
    for (size_t i = 0; i < values.size(); ++i) list += (i ? "," : "") + listMember(values[i]);
    // Uses braces and the cs operator, so the column must contain every listed value.
    return filter(column, "cs", list + "}");
}

TableQuery& TableQuery::order(const std::string& column, bool ascending) {
    // Successive calls add sort keys in order; queryString joins them with commas into one order
    // parameter.
    m_order.push_back(column + (ascending ? ".asc" : ".desc"));
    return *this;
}

TableQuery& TableQuery::limit(int count) {
    m_limit = count;
    return *this;
}

TableQuery& TableQuery::range(int from, int to) {
    // The range is inclusive; queryString turns from 10, to 19 into offset=10 and limit=10.
    m_range = {from, to};
    return *this;
}

TableQuery& TableQuery::cancelOn(const bridge::CancelSignal& signal) {
    m_cancel = signal;
    return *this;
}

std::string TableQuery::queryString(bool withSelect) const {
    std::string q;
    auto add = [&q](const std::string& k, const std::string& v) { q += (q.empty() ? "" : "&") + k + "=" + v; };
    // Writes that return nothing leave select out, since no rows come back to shape.
    if (withSelect) add("select", encodeQueryValue(m_select));
    for (const auto& [k, v] : m_params) add(k, v);
    if (!m_order.empty()) {
        std::string o;
        for (size_t i = 0; i < m_order.size(); ++i) o += (i ? "," : "") + m_order[i];
        add("order", encodeQueryValue(o));
    }
    if (m_limit) add("limit", std::to_string(*m_limit));
    if (m_range) {
        add("offset", std::to_string(m_range->first));
        add("limit", std::to_string(m_range->second - m_range->first + 1));
    }
    return q;
}

Result<BackendResponse> TableQuery::send(std::string_view method, std::optional<std::string> body,
                                         bridge::Headers headers, bool withSelect) const {
    // The table name is encoded into the path; the cancel signal set by cancelOn goes along with
    // each request.
    return m_backend.request(method, "/rest/v1/" + encodeQueryValue(m_table), queryString(withSelect),
                             std::move(body), headers, m_cancel);
}

namespace {

Result<Json> parseBody(const std::string& body) {
    // Writes with return=minimal send no body, which becomes a null Json rather than a parse
    // error.
    if (body.empty()) return Json();
    auto j = Json::parse(body, nullptr, false);
    if (j.is_discarded()) {
        Error e = makeError("The backend sent an unreadable answer", "invalid_response");
        // fromTable marks the error as coming from the table layer, as maybeSingle does too.
        e.fromTable = true;
        return e;
    }
    return j;
}

std::string preferReturn(const std::optional<std::string>& returning) {
    // representation asks the backend to echo the written rows; minimal asks for no body.
    return returning ? "return=representation" : "return=minimal";
}

} // namespace

Result<Json> TableQuery::many() const {
    auto r = send("GET", std::nullopt, {}, true);
    if (!r) return r.error();
    return parseBody(r->body);
}

Result<Json> TableQuery::single() const {
    // This Accept header asks the backend for one JSON object instead of an array.
    auto r = send("GET", std::nullopt, {{"Accept", "application/vnd.pgrst.object+json"}}, true);
    if (!r) return r.error();
    return parseBody(r->body);
}

Result<std::optional<Json>> TableQuery::maybeSingle() const {
    // Fetches the matching rows through many(); zero rows is an empty optional rather than an
    // error.
    auto rows = many();
    if (!rows) return rows.error();
    if (!rows->is_array() || rows->empty()) return std::optional<Json>{};
    if (rows->size() > 1) {
        // More than one row is reported with the backend's own PGRST116 code and status 406.
        Error e = makeError("JSON object requested, multiple (or no) rows returned", "PGRST116", 406);
        e.fromTable = true;
        return e;
    }
    return std::optional<Json>((*rows)[0]);
}

Result<std::int64_t> TableQuery::count() const {
    // A HEAD request with count=exact returns no rows; the total arrives in Content-Range after
    // the slash, so "0-9/42" gives 42.
    auto r = m_backend.request("HEAD", "/rest/v1/" + encodeQueryValue(m_table), queryString(false), std::nullopt,
                               {{"Prefer", "count=exact"}}, m_cancel);
    if (!r) return r.error();
    auto range = r->header("content-range").value_or("");
    auto slash = range.rfind('/');
    if (slash == std::string::npos) return makeError("The backend sent no count", "invalid_response");
    try {
        return static_cast<std::int64_t>(std::stoll(range.substr(slash + 1)));
    } catch (...) {
        return makeError("The backend sent no count", "invalid_response");
    }
}

Result<Json> TableQuery::insert(const Json& rows, const std::optional<std::string>& returning) const {
    // Works on a copy so a returning column list does not change this query's select.
    TableQuery q = *this;
    if (returning) q.m_select = *returning;
    auto r = q.send("POST", rows.dump(), {{"Prefer", preferReturn(returning)}}, returning.has_value());
    if (!r) return r.error();
    return parseBody(r->body);
}

Result<Json> TableQuery::upsert(const Json& rows, const std::string& onConflict,
                                const std::optional<std::string>& returning) const {
    TableQuery q = *this;
    if (returning) q.m_select = *returning;
    // on_conflict names the columns that detect a clash, and merge-duplicates turns a clash into
    // an update of that row.
    q.m_params.emplace_back("on_conflict", encodeQueryValue(onConflict));
    auto r = q.send("POST", rows.dump(), {{"Prefer", "resolution=merge-duplicates," + preferReturn(returning)}},
                    returning.has_value());
    if (!r) return r.error();
    return parseBody(r->body);
}

Result<Json> TableQuery::update(const Json& changes, const std::optional<std::string>& returning) const {
    TableQuery q = *this;
    if (returning) q.m_select = *returning;
    auto r = q.send("PATCH", changes.dump(), {{"Prefer", preferReturn(returning)}}, returning.has_value());
    if (!r) return r.error();
    return parseBody(r->body);
}

Result<void> TableQuery::remove() const {
    auto r = send("DELETE", std::nullopt, {}, false);
    if (!r) return r.error();
    return {};
}

Result<Json> rpc(const BackendClient& backend, const std::string& name, const Json& args) {
    // Arguments travel in the JSON body, with no query string.
    auto r = backend.request("POST", "/rest/v1/rpc/" + encodeQueryValue(name), {}, args.dump());
    if (!r) return r.error();
    return parseBody(r->body);
}

Result<Json> invokeFunction(const BackendClient& backend, const std::string& name, const Json& body) {
    auto r = backend.request("POST", "/functions/v1/" + encodeQueryValue(name), {}, body.dump());
    if (!r) return r.error();
    if (r->body.empty()) return Json();
    auto j = Json::parse(r->body, nullptr, false);
    // Unlike parseBody, a body that is not JSON is returned as a JSON string instead of an error.
    if (j.is_discarded()) return Json(r->body);
    return j;
}

} // namespace quorvel::data
