/*
 * Parses the query-string language of table requests into TableQuery, Filter and OrderTerm values,
 * and reads Range headers, without touching the database. parseTableQuery walks the decoded
 * parameters in the order given. Reserved keys (select, order, limit, offset, on_conflict,
 * columns) set query options, and or and and are refused. Any other key is taken as a column name,
 * and parseFilter splits its value into an optional not., an operator and a value; the lists of in
 * and cs go through parseListLiteral. Every failure is a 400 with code PGRST100, except an
 * unsatisfiable range.
 */
#include "rest-query.h"

#include <charconv>
#include <set>

namespace quorvel::backend {
namespace {

Error syntaxError(std::string message, std::string details = {}) {
    Error e = makeError(std::move(message), "PGRST100", 400);
    e.details = std::move(details);
    return e;
}

// Accepts only a whole, non-negative decimal filling the whole text. "10" gives 10, while "",
// "-1", "+5", "10 " and "1e3" give nullopt, as do values beyond int64.
std::optional<std::int64_t> parseCount(std::string_view text) {
    std::int64_t n = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
    if (ec != std::errc() || end != text.data() + text.size() || n < 0) return std::nullopt;
    return n;
}

// Always yields at least one part and keeps empty ones: "a,,b" gives a, "" and b, and "" gives one
// empty part.
std::vector<std::string> splitOn(std::string_view text, char separator) {
    std::vector<std::string> parts;
    size_t start = 0;
    while (true) {
        size_t at = text.find(separator, start);
        parts.emplace_back(text.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
        if (at == std::string_view::npos) break;
        start = at + 1;
    }
    return parts;
}

// Only spaces are trimmed, not tabs or other whitespace.
std::string trim(std::string_view s) {
    while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
    while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
    return std::string(s);
}

const std::set<std::string, std::less<>> kOperators = {"eq", "neq", "gt", "gte", "lt", "lte", "ilike", "is",
                                                       "in", "cs"};

Result<Filter> parseFilter(const std::string& column, std::string_view text) {
    Filter f;
    f.column = column;
    // not. negates the whole condition: "not.eq.5" gives op eq, value 5, negated.
    if (text.substr(0, 4) == "not.") {
        f.negated = true;
        text.remove_prefix(4);
    }
    // The operator ends at the first dot, so the value may itself contain dots: "eq.1.5" gives the
    // value "1.5".
    size_t dot = text.find('.');
    if (dot == std::string_view::npos) {
        return syntaxError("\"failed to parse filter (" + std::string(text) + ")\"", "unknown operator or no value");
    }
    f.op = std::string(text.substr(0, dot));
    if (!kOperators.count(f.op)) {
        return syntaxError("\"failed to parse filter (" + std::string(text) + ")\"", "unknown operator " + f.op);
    }
    std::string_view value = text.substr(dot + 1);
    if (f.op == "in" || f.op == "cs") {
        auto list = f.op == "in" ? parseListLiteral(value, '(', ')') : parseListLiteral(value, '{', '}');
        if (!list) return list.error();
        f.values = std::move(*list);
    } else if (f.op == "is") {
        if (value != "null" && value != "true" && value != "false") {
            return syntaxError("\"failed to parse filter (is." + std::string(value) + ")\"",
                               "is takes null, true or false");
        }
        f.values = {std::string(value)};
    } else {
        // Scalar values stay text here; conversion to the column's type is left to the REST
        // routes.
        f.values = {std::string(value)};
    }
    return f;
}

} // namespace

Result<std::vector<std::string>> parseListLiteral(std::string_view text, char open, char close) {
    // Both brackets are required. "()" and "{}" are valid and give no members.
    if (text.size() < 2 || text.front() != open || text.back() != close) {
        return syntaxError(std::string("\"failed to parse list (") + std::string(text) + ")\"",
                           std::string("a list is written ") + open + "a,b" + close);
    }
    std::string_view body = text.substr(1, text.size() - 2);
    std::vector<std::string> members;
    if (body.empty()) return members;
    size_t i = 0;
    while (true) {
        std::string member;
        if (i < body.size() && body[i] == '"') {
            ++i;
            bool closed = false;
            while (i < body.size()) {
                char c = body[i++];
                if (c == '\\' && i < body.size()) {
                    member += body[i++];
                } else if (c == '"') {
                    closed = true;
                    break;
                } else {
                    member += c;
                }
            }
            if (!closed) return syntaxError("\"failed to parse list\"", "unterminated quoted member");
            // After a closing quote only a comma or the end of the list may follow, so "a"b is
            // refused.
            if (i < body.size() && body[i] != ',') {
                return syntaxError("\"failed to parse list\"", "text after a quoted member");
            }
        } else {
            // An unquoted member runs to the next comma with no escape handling, and any quotes
            // inside it are kept as written.
            size_t end = body.find(',', i);
            member = std::string(body.substr(i, end == std::string_view::npos ? std::string_view::npos : end - i));
            i = end == std::string_view::npos ? body.size() : end;
        }
        members.push_back(std::move(member));
        if (i >= body.size()) break;
        ++i; // the comma
        // A trailing comma adds an empty last member: "(a,)" gives a and "". In the same way,
        // "(a,,b)" gives an empty middle member.
        if (i == body.size()) {
            members.emplace_back();
            break;
        }
    }
    return members;
}

Result<std::pair<std::int64_t, std::optional<std::int64_t>>> parseRangeHeader(std::string_view text) {
    size_t dash = text.find('-');
    if (dash == std::string_view::npos) return syntaxError("Range must be written a-b", std::string(text));
    auto from = parseCount(text.substr(0, dash));
    if (!from) return syntaxError("Range must be written a-b", std::string(text));
    std::string_view rest = text.substr(dash + 1);
    // An open range such as "5-" gives offset 5 and no row count.
    if (rest.empty()) return std::pair<std::int64_t, std::optional<std::int64_t>>{*from, std::nullopt};
    auto to = parseCount(rest);
    if (!to || *to < *from) {
        Error e = makeError("Requested range not satisfiable", "PGRST103", 416);
        e.details = std::string(text);
        return e;
    }
    // The inclusive end becomes a count: "0-9" gives offset 0 and 10 rows. "5-4" or a non-numeric
    // end is answered with 416 PGRST103.
    return std::pair<std::int64_t, std::optional<std::int64_t>>{*from, *to - *from + 1};
}

Result<TableQuery> parseTableQuery(const std::vector<std::pair<std::string, std::string>>& params) {
    TableQuery q;
    for (const auto& [key, value] : params) {
        // Repeated select parameters add to one list.
        if (key == "select") {
            if (trim(value) == "*" || value.empty()) {
                q.select.clear();
                continue;
            }
            for (const auto& part : splitOn(value, ',')) {
                std::string name = trim(part);
                // A * anywhere in the list, as in "a,*,b", leaves the list empty, which means
                // every column.
                if (name == "*") {
                    q.select.clear();
                    break;
                }
                q.select.push_back(name);
            }
        } else if (key == "order") {
            for (const auto& part : splitOn(value, ',')) {
                // Each term is a column followed by modifiers: "name.desc.nullslast" is descending
                // with nulls last. A later modifier overrides an earlier one, and an empty
                // modifier, as in "name.", is refused like any unknown one.
                auto pieces = splitOn(part, '.');
                OrderTerm term;
                term.column = trim(pieces[0]);
                for (size_t i = 1; i < pieces.size(); ++i) {
                    const std::string& p = pieces[i];
                    if (p == "asc") term.descending = false;
                    else if (p == "desc") term.descending = true;
                    else if (p == "nullsfirst") term.nullsFirst = true;
                    else if (p == "nullslast") term.nullsFirst = false;
                    else return syntaxError("\"failed to parse order (" + value + ")\"", "unknown modifier " + p);
                }
                q.order.push_back(std::move(term));
            }
        } else if (key == "limit" || key == "offset") {
            auto n = parseCount(value);
            if (!n) return syntaxError("\"failed to parse " + key + " (" + value + ")\"", "a whole number is expected");
            (key == "limit" ? q.limit : q.offset) = *n;
        } else if (key == "on_conflict") {
            for (const auto& part : splitOn(value, ',')) q.onConflict.push_back(trim(part));
        } else if (key == "columns") {
            continue; // the column list of a bulk insert; the body already names its columns
        } else if (key == "or" || key == "and") {
            return syntaxError("Logical filter groups are not supported", key);
        } else {
            // Every other key is a filter on a column of that name, which is not checked here.
            // Repeated keys give separate filters, and all of them apply.
            auto f = parseFilter(key, value);
            if (!f) return f.error();
            q.filters.push_back(std::move(*f));
        }
    }
    return q;
}

} // namespace quorvel::backend
