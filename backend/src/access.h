#pragma once
// Access rules of the REST tables, turned into SQL predicates over a row alias. The rules themselves are
// data in the table catalogue; this file only evaluates them for one caller.

#include "quorvel/backend/request-auth.h"
#include "quorvel/backend/store.h"
#include "table-catalogue.h"

#include <map>
#include <string>
#include <vector>

namespace quorvel::backend {

// The caller with what the rules need to know about them.
struct AccessContext {
    Caller caller;
    bool admin = false;               // users.is_admin and an aal2 session
    std::vector<std::string> orgIds;  // organisations whose member list holds the caller
    bool signedIn() const { return caller.isUser(); }
    bool inOrg(const std::string& orgId) const;
};

[[nodiscard]] Result<AccessContext> loadAccessContext(Connection& c, const Caller& caller);

// Bound parameters of one statement; add() answers the placeholder.
class SqlParams {
  public:
    std::string add(Value v);
    const std::vector<Value>& values() const { return m_values; }

  private:
    std::vector<Value> m_values;
};

// What of the request the rules look at: single-value equality filters (for grants that open a row to
// whoever names it) and, for updates, the columns being changed.
struct RequestShape {
    std::map<std::string, std::string> equalities;
    std::vector<std::string> changedColumns;
};

// The rows of `table` (alias `alias`) the caller may reach for `permission` (one of kRead, kInsert,
// kUpdate, kDelete): SQL text using placeholders from `params`; "1" for administrators, "0" for nobody.
std::string rowPredicate(const TableDef& table, const std::string& alias, unsigned permission,
                         const AccessContext& access, SqlParams& params, const RequestShape& shape = {});

// How a selected column reads: hidden (NULL) on rows the caller reaches only through shared rows, and
// owner-only columns hidden outside the caller's own rows.
class ColumnReader {
  public:
    ColumnReader(const TableDef& table, const std::string& alias, const AccessContext& access, SqlParams& params,
                 const RequestShape& shape);
    std::string expression(const ColumnDef& column) const;
    // The rows a read may list.
    const std::string& rowFilter() const { return m_rowFilter; }

  private:
    const TableDef& m_table;
    std::string m_alias;
    bool m_admin;
    std::string m_rowFilter;
    std::string m_fullRead; // predicate for the non-shared columns of shared-row tables
    std::string m_ownRow;   // predicate for owner-only columns
};

} // namespace quorvel::backend
