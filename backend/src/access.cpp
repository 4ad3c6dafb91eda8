/*
 * Turns the catalogue's grants into SQL conditions for one caller. loadAccessContext reads the
 * caller's admin flag and organisations once per request. rowPredicate joins with OR the
 * conditions of every grant that carries the asked permission; each condition comes from
 * grantPredicate. ColumnReader uses rowPredicate for reads and separates which rows are listed
 * from which columns show values. Every fragment adds its values to one shared SqlParams, so that
 * object must be the one bound to the statement the fragments end up in, because placeholders are
 * numbered by their order of addition.
 */
#include "access.h"

#include <nlohmann/json.hpp>

#include <algorithm>

namespace quorvel::backend {
namespace {

std::string replaceAll(std::string text, const std::string& from, const std::string& to) {
    size_t at = 0;
    while ((at = text.find(from, at)) != std::string::npos) {
        text.replace(at, from.size(), to);
        at += to.size();
    }
    return text;
}

// Each part is wrapped in parentheses so an OR inside a part cannot bind across parts: {"a","b"}
// gives "(a) OR (b)". With no parts the answer is "0", a condition no row meets; a single part is
// returned as it is.
std::string joinOr(const std::vector<std::string>& parts) {
    if (parts.empty()) return "0";
    if (parts.size() == 1) return parts[0];
    std::string out;
    for (const auto& p : parts) out += (out.empty() ? "(" : " OR (") + p + ")";
    return out;
}

// An empty `allowed` list means the grant is not limited to certain columns. Otherwise every
// changed column must be in it; an empty `changed` list always passes.
bool covers(const std::vector<std::string>& allowed, const std::vector<std::string>& changed) {
    if (allowed.empty()) return true;
    return std::all_of(changed.begin(), changed.end(), [&](const std::string& c) {
        return std::find(allowed.begin(), allowed.end(), c) != allowed.end();
    });
}

// One grant as a condition over `alias`, or empty text when the grant cannot apply to this caller,
// so the callers leave it out of the OR. `depth` counts parent hops for Parent grants.
std::string grantPredicate(const Grant& g, const TableDef& table, const std::string& alias, unsigned permission,
                           const AccessContext& access, SqlParams& params, const RequestShape& shape, int depth) {
    const std::string column = alias + "." + g.column;
    // PublicById grants also serve callers who are not signed in, but only when the request
    // filters the grant's column by equality. The grant's condition is written against "t." and is
    // moved to the real alias; e.g. alias "p2" turns "t.x" into "p2.x".
    if (g.match == Grant::Match::PublicById) {
        auto it = shape.equalities.find(g.column);
        if (it == shape.equalities.end()) return {};
        std::string condition = replaceAll(g.condition, "t.", alias + ".");
        return column + " = " + params.add(it->second) + " AND (" + condition + ")";
    }
    // Every kind below needs a signed-in user's id.
    if (!access.signedIn()) return {};
    const std::string& me = access.caller.userId;
    switch (g.match) {
    case Grant::Match::User: return column + " = " + params.add(me);
    case Grant::Match::UserList:
        // The column holds a JSON array of user ids; json_each lists its elements so the caller's
        // id can be looked for among them.
        return "EXISTS (SELECT 1 FROM json_each(" + column + ") WHERE value = " + params.add(me) + ")";
    case Grant::Match::Org: {
        // With no organisations the grant is skipped, so the SQL never contains an empty "IN ()"
        // list.
        if (access.orgIds.empty()) return {};
        std::string list;
        for (const auto& id : access.orgIds) list += (list.empty() ? "" : ", ") + params.add(id);
        return column + " IN (" + list + ")";
    }
    case Grant::Match::OrgCreator:
        return column + " IN (SELECT id FROM organisations WHERE created_by_uid = " + params.add(me) + ")";
    case Grant::Match::Email:
        if (access.caller.email.empty()) return {};
        return "lower(" + column + ") = lower(" + params.add(access.caller.email) + ")";
    case Grant::Match::PropertyMember:
        return column + " IN (SELECT property_id FROM property_members WHERE user_id = " + params.add(me) + ")";
    case Grant::Match::Parent: {
        // Parent grants stop after three nested hops. Each level gets its own alias (p1, p2, …) so
        // inner subqueries do not hide outer names. The parent sees an empty RequestShape, so its
        // PublicById grants never open a child.
        const TableDef* parent = findTable(g.parentTable);
        if (!parent || depth > 3) return {};
        // Reading a child needs the parent readable; changing one needs the parent changeable.
        unsigned parentPermission = permission == kRead ? kRead : kUpdate;
        std::string parentAlias = "p" + std::to_string(depth + 1);
        RequestShape none;
        std::string inner;
        std::vector<std::string> parts;
        for (const auto& pg : parent->grants) {
            if (!(pg.permissions & parentPermission)) continue;
            std::string p = grantPredicate(pg, *parent, parentAlias, parentPermission, access, params, none, depth + 1);
            if (!p.empty()) parts.push_back(p);
        }
        if (parts.empty()) return {};
        // E.g. at depth 0 this yields "t.col IN (SELECT p1.<key> FROM <parent> p1 WHERE (g1) OR
        // (g2))", where g1 and g2 are the parent's grant conditions.
        return column + " IN (SELECT " + parentAlias + "." + parent->key + " FROM " + parent->name + " " +
               parentAlias + " WHERE " + joinOr(parts) + ")";
    }
    case Grant::Match::Custom: {
        // `params.add` runs once, so every "$me" in the condition shares one placeholder bound to
        // the caller's id.
        std::string condition = replaceAll(g.condition, "$me", params.add(me));
        return replaceAll(condition, "t.", alias + ".");
    }
    case Grant::Match::PublicById: break;
    }
    (void)table;
    return {};
}

} // namespace

bool AccessContext::inOrg(const std::string& orgId) const {
    return std::find(orgIds.begin(), orgIds.end(), orgId) != orgIds.end();
}

// Anonymous callers get an empty context with no query. For users, one statement reads the admin
// flag and the organisation ids together. Administrator rights count only in an aal2 session.
Result<AccessContext> loadAccessContext(Connection& c, const Caller& caller) {
    AccessContext access;
    access.caller = caller;
    if (!caller.isUser()) return access;
    auto rows = c.query("SELECT (SELECT is_admin FROM users WHERE uid = $1) AS is_admin, "
                        "(SELECT json_group_array(org_id) FROM org_members WHERE user_id = $1) AS orgs",
                        {caller.userId});
    if (!rows) return rows.error();
    // Both columns are scalar subqueries with no FROM clause, so there is always exactly one row.
    // A missing user gives NULL for is_admin, which integer() reads as 0.
    const Row& row = rows->rows.at(0);
    access.admin = row.integer("is_admin") == 1 && caller.aal == "aal2";
    // json_group_array returns JSON text. Parsing is done without exceptions, and entries that are
    // not strings are skipped.
    auto orgs = nlohmann::json::parse(row.text("orgs"), nullptr, false);
    if (orgs.is_array()) {
        for (const auto& id : orgs) {
            if (id.is_string()) access.orgIds.push_back(id.get<std::string>());
        }
    }
    return access;
}

// The placeholder is the value's position after it is added: the first call answers "$1", the
// third "$3".
std::string SqlParams::add(Value v) {
    m_values.push_back(std::move(v));
    return "$" + std::to_string(m_values.size());
}

std::string rowPredicate(const TableDef& table, const std::string& alias, unsigned permission,
                         const AccessContext& access, SqlParams& params, const RequestShape& shape) {
    // Administrators bypass every grant.
    if (access.admin) return "1";
    std::vector<std::string> parts;
    for (const auto& g : table.grants) {
        if (!(g.permissions & permission)) continue;
        // A grant limited to some columns lets an update through only if it changes nothing
        // outside them.
        if (permission == kUpdate && !covers(g.onlyColumns, shape.changedColumns)) continue;
        std::string p = grantPredicate(g, table, alias, permission, access, params, shape, 0);
        if (!p.empty()) parts.push_back(p);
    }
    return joinOr(parts);
}

// For a shared-row table, a signed-in reader lists every row, but the grant condition decides
// where non-shared columns show. Elsewhere the grants filter the rows. Non-shared columns then
// hide only from visitors, and only on tables marked visitorsSeeSharedOnly, where the condition is
// "0".
ColumnReader::ColumnReader(const TableDef& table, const std::string& alias, const AccessContext& access,
                           SqlParams& params, const RequestShape& shape)
    : m_table(table), m_alias(alias), m_admin(access.admin) {
    if (m_admin) {
        m_rowFilter = "1";
        return;
    }
    std::string grants = rowPredicate(table, alias, kRead, access, params, shape);
    if (table.sharedRows && access.signedIn()) {
        m_rowFilter = "1";
        m_fullRead = grants;
    } else {
        m_rowFilter = grants;
        m_fullRead = !access.signedIn() && table.visitorsSeeSharedOnly ? "0" : "1";
    }
    bool anyOwnerOnly = std::any_of(table.columns.begin(), table.columns.end(),
                                    [](const ColumnDef& c) { return c.ownerOnly; });
    // Only the caller's own User read grants mark rows as theirs. With none of these grants,
    // m_ownRow is "0" and owner-only columns always read NULL.
    if (anyOwnerOnly) {
        std::vector<std::string> own;
        for (const auto& g : table.grants) {
            if (g.match == Grant::Match::User && (g.permissions & kRead) && access.signedIn()) {
                own.push_back(alias + "." + g.column + " = " + params.add(access.caller.userId));
            }
        }
        m_ownRow = joinOr(own);
    }
}

// A CASE with no ELSE yields NULL when its condition fails. So a hidden column still appears in
// the answer, but with no value.
std::string ColumnReader::expression(const ColumnDef& column) const {
    std::string plain = m_alias + "." + column.name;
    if (m_admin) return plain;
    if (column.ownerOnly) return "CASE WHEN " + m_ownRow + " THEN " + plain + " END";
    if (!column.shared && m_fullRead != "1") return "CASE WHEN " + m_fullRead + " THEN " + plain + " END";
    return plain;
}

} // namespace quorvel::backend
