#pragma once
// The catalogue of the REST tables of schema `quorvel`: every table, its columns with their types and
// defaults, its unique keys and who may read or change its rows. SQL identifiers are only ever taken from
// here, never from request text. The SQLite schema itself is written by migration 2 (migrations.cpp);
// a test checks that both agree.

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace quorvel::backend {

// How a column is stored (SQLite) and answered (JSON).
enum class ColumnType {
    Text,      // text
    Integer,   // whole number (money in minor units, counts, positions)
    Number,    // decimal number (quantities, VAT rates)
    Boolean,   // stored 0/1, answered true/false
    Json,      // any JSON value, stored as JSON text
    TextList,  // JSON array of texts (member lists, trades); supports the list-contains filter
    Timestamp, // ISO-8601 UTC text, normalised to "YYYY-MM-DDTHH:MM:SS.mmmZ" on write
    Date,      // "YYYY-MM-DD"
};

// What a column says about who owns the row. Writes by non-administrators are held to it: a User column
// takes only the caller's own id and never changes afterwards; a UserList column starts as a list of the
// caller alone and changes only through the membership procedures; an Org column holds null or an
// organisation the caller is a member of.
enum class Owner { None, User, UserList, Org };

struct ColumnDef {
    std::string name;
    ColumnType type = ColumnType::Text;
    Owner owner = Owner::None;
    // Visible only on the caller's own rows (matched by a User grant) and to administrators.
    bool ownerOnly = false;
    // Publicly readable by every signed-in user on every row (for example a user's display name).
    bool shared = false;
    // Only administrators (aal2) may write it.
    bool adminOnly = false;
};

// Which operations a grant opens.
enum Permission : unsigned { kRead = 1, kInsert = 2, kUpdate = 4, kDelete = 8, kWrite = kInsert | kUpdate | kDelete,
                             kAll = kRead | kWrite };

// One way a caller may reach a row. A row is reachable for an operation when any grant carrying that
// operation matches it; administrators with a verified second factor reach every row of every table.
struct Grant {
    enum class Match {
        User,         // `column` holds the caller's user id
        UserList,     // `column` (a TextList) contains the caller's user id
        Org,          // `column` holds the id of an organisation the caller is a member of
        OrgCreator,   // `column` holds the id of an organisation the caller created
        Email,        // `column` holds the caller's e-mail address (compared case-insensitively)
        Parent,       // `column` holds the id of a row of `parentTable` the caller reaches for this operation
        PropertyMember, // `column` holds the id of a property the caller is a member of
        PublicById,   // any caller, anonymous included, when the request filters `column` by one exact value
                      // and the row satisfies `condition`
        Custom,       // `condition` (fixed SQL over the row alias `t`; $me is the caller's id)
    };
    Match match;
    std::string column = {};
    unsigned permissions = kAll;
    std::string parentTable = {};
    std::string condition = {}; // for PublicById and Custom; fixed text written here, never from a request
    // For updates: the grant applies only when the request changes nothing but these columns (empty: any).
    std::vector<std::string> onlyColumns = {};
};

struct TableDef {
    std::string name;
    std::string key = "id"; // primary key; issued as a UUID v4 when an insert leaves it out
    std::vector<ColumnDef> columns;
    std::vector<std::vector<std::string>> uniqueKeys; // besides the primary key
    std::vector<Grant> grants;
    // Signed-in callers may read every row (columns not marked `shared` stay hidden outside the grants).
    bool sharedRows = false;
    // Visitors (the anonymous role) reached through a public grant see only the `shared` columns.
    bool visitorsSeeSharedOnly = false;

    const ColumnDef* column(const std::string& columnName) const;
    bool hasColumn(const std::string& columnName) const { return column(columnName) != nullptr; }
    bool isUniqueKey(std::vector<std::string> columnNames) const;
};

// Every table, in catalogue order.
const std::vector<TableDef>& tableCatalogue();
// The table of that name, or null.
const TableDef* findTable(const std::string& name);

} // namespace quorvel::backend
