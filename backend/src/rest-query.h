#pragma once
// The query language of /rest/v1/{table}, parsed into plain data. Pure functions: no catalogue and no
// SQL here (names are checked against the catalogue, and values bound, by the REST routes).
//
//   select=*|a,b          order=a.desc,b.asc[.nullsfirst|.nullslast]     limit=n  offset=m
//   col=[not.]op.value    op: eq neq gt gte lt lte ilike is in cs
//   in.(a,"b,c")  cs.{x,"y z"}  is.null|true|false     on_conflict=a,b

#include "quorvel/result.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quorvel::backend {

struct Filter {
    std::string column;
    std::string op;
    bool negated = false;
    std::vector<std::string> values; // one value, or the members of an in/cs list
};

struct OrderTerm {
    std::string column;
    bool descending = false;
    std::optional<bool> nullsFirst; // unset: nulls last ascending, first descending
};

struct TableQuery {
    std::vector<std::string> select; // empty: every column
    std::vector<Filter> filters;
    std::vector<OrderTerm> order;
    std::optional<std::int64_t> limit;
    std::optional<std::int64_t> offset;
    std::vector<std::string> onConflict;
};

// Parses decoded query parameters in their order. Errors are 400 with code "PGRST100".
[[nodiscard]] Result<TableQuery> parseTableQuery(const std::vector<std::pair<std::string, std::string>>& params);

// The members of "(a,b)" or "{a,b}": members separated by commas, each possibly double-quoted with
// backslash escapes ("a,b" is one member). Surrounding spaces of unquoted members are kept.
[[nodiscard]] Result<std::vector<std::string>> parseListLiteral(std::string_view text, char open, char close);

// "Range: a-b" (inclusive) or "a-": answers the offset and, when bounded, the row count.
[[nodiscard]] Result<std::pair<std::int64_t, std::optional<std::int64_t>>> parseRangeHeader(std::string_view text);

} // namespace quorvel::backend
