// Pure parts of the REST layer: query parsing, value conversion, and the catalogue against the schema.

#include "quorvel/backend/migrations.h"
#include "quorvel/backend/store.h"
#include "rest-query.h"
#include "icalendar.h"
#include "rest-values.h"
#include "table-catalogue.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <unistd.h>

using namespace quorvel::backend;

namespace {

using Members = std::vector<std::string>;

TEST(BackendRestParsing, listLiteralsKeepQuotedCommasAndEscapes) {
    // parseListLiteral takes the open and close characters. Inside, double quotes protect commas
    // and a backslash escapes the next character. "()" has no members, a trailing comma adds an
    // empty member, and surrounding spaces are kept.
    struct Case {
        std::string text;
        Members members;
    } cases[] = {
        {"(a,b)", {"a", "b"}},
        {"(\"a,b\",c)", {"a,b", "c"}},
        {"(\"say \\\"hi\\\"\",\"back\\\\slash\")", {"say \"hi\"", "back\\slash"}},
        {"()", {}},
        {"(\"\")", {""}},
        {"(x,)", {"x", ""}},
        {"( spaced )", {" spaced "}},
    };
    for (const auto& c : cases) {
        auto parsed = parseListLiteral(c.text, '(', ')');
        ASSERT_TRUE(parsed.ok()) << c.text;
        EXPECT_EQ(*parsed, c.members) << c.text;
    }
    // The same parser reads brace-delimited literals, the form used for list columns.
    auto braces = parseListLiteral("{x,\"y z\"}", '{', '}');
    ASSERT_TRUE(braces.ok());
    EXPECT_EQ(*braces, (Members{"x", "y z"}));
    // Refused: no brackets, no closing bracket, an unterminated quote, and text after a closing
    // quote.
    for (const char* bad : {"a,b", "(a,b", "(\"open,b)", "(\"a\"b)"}) {
        EXPECT_FALSE(parseListLiteral(bad, '(', ')').ok()) << bad;
    }
}

TEST(BackendRestParsing, queriesSplitIntoFiltersOrderAndPaging) {
    // select, order, limit, offset and on_conflict are control keys. The three remaining keys
    // become filters, kept in the order given.
    auto q = parseTableQuery({{"select", "id, name"},
                              {"order", "created_at.desc.nullslast,name"},
                              {"limit", "20"},
                              {"offset", "40"},
                              {"status", "not.in.(a,\"b,c\")"},
                              {"member_uids", "cs.{u1}"},
                              {"notes", "is.null"},
                              {"on_conflict", "user_id,form_type"}});
    ASSERT_TRUE(q.ok()) << q.error().message;
    EXPECT_EQ(q->select, (Members{"id", "name"}));
    ASSERT_EQ(q->order.size(), 2u);
    EXPECT_TRUE(q->order[0].descending);
    // nullslast sets nullsFirst to false. name has no direction and so sorts ascending.
    EXPECT_EQ(q->order[0].nullsFirst, false);
    EXPECT_FALSE(q->order[1].descending);
    EXPECT_EQ(*q->limit, 20);
    EXPECT_EQ(*q->offset, 40);
    ASSERT_EQ(q->filters.size(), 3u);
    EXPECT_TRUE(q->filters[0].negated);
    // not. sets negated, and the quoted "b,c" stays one member.
    EXPECT_EQ(q->filters[0].values, (Members{"a", "b,c"}));
    EXPECT_EQ(q->onConflict, (Members{"user_id", "form_type"}));
    // A value may itself contain dots: only the operator is split off.
    auto dotted = parseTableQuery({{"email", "eq.a.b@example.test"}});
    ASSERT_TRUE(dotted.ok());
    EXPECT_EQ(dotted->filters[0].values, (Members{"a.b@example.test"}));

    // Each pair fails with the same parse error code: an unknown operator, an operator with no
    // value, an is. value it does not accept, a non-numeric limit, an unknown order direction, and
    // the or key.
    for (auto bad : std::vector<std::pair<std::string, std::string>>{
             {"x", "like.a"}, {"x", "eq"}, {"x", "is.maybe"}, {"limit", "ten"}, {"order", "x.up"}, {"or", "(a.eq.1)"}}) {
        auto r = parseTableQuery({bad});
        ASSERT_FALSE(r.ok()) << bad.first << "=" << bad.second;
        EXPECT_EQ(r.error().code, "PGRST100");
    }
}

TEST(BackendRestParsing, rangeHeaders) {
    // second holds 10 for "10-19", the number of rows from 10 through 19 inclusive.
    auto r = parseRangeHeader("10-19");
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r->first, 10);
    EXPECT_EQ(*r->second, 10);
    // An open end leaves second empty, and a start past the end gives 416.
    EXPECT_FALSE(parseRangeHeader("5-").value().second.has_value());
    EXPECT_EQ(parseRangeHeader("9-3").error().status, 416);
    EXPECT_FALSE(parseRangeHeader("a-b").ok());
}

TEST(BackendRestValues, timestampsAreNormalisedToUtcMilliseconds) {
    // Offsets are applied, so 00:30 at +01:00 becomes 23:30 on the previous day. Fractions are
    // reduced to three digits, and missing seconds or times are zero-filled. Impossible dates
    // (2026-02-29, month 13), hour 25 and trailing text give nullopt.
    struct Case {
        std::string in;
        std::optional<std::string> out;
    } cases[] = {
        {"2026-03-01T10:20:30.123Z", "2026-03-01T10:20:30.123Z"},
        {"2026-03-01T10:20:30Z", "2026-03-01T10:20:30.000Z"},
        {"2026-03-01T10:20:30.1234567+00:00", "2026-03-01T10:20:30.123Z"},
        {"2026-03-01T00:30:00+01:00", "2026-02-28T23:30:00.000Z"},
        {"2026-03-01 10:20", "2026-03-01T10:20:00.000Z"},
        {"2024-02-29", "2024-02-29T00:00:00.000Z"},
        {"2026-02-29", std::nullopt},
        {"2026-13-01", std::nullopt},
        {"yesterday", std::nullopt},
        {"2026-03-01T25:00:00Z", std::nullopt},
        {"2026-03-01T10:20:30Zjunk", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(canonicalTimestamp(c.in), c.out) << c.in;
    // canonicalDate keeps only the date part, and single-digit months and days are refused.
    EXPECT_EQ(canonicalDate("2026-03-01T23:59:59.999Z"), "2026-03-01");
    EXPECT_EQ(canonicalDate("2026-3-1"), std::nullopt);
}

TEST(BackendRestValues, bodyValuesAreCheckedByColumnType) {
    ColumnDef integer{"n", ColumnType::Integer}, boolean{"b", ColumnType::Boolean}, list{"l", ColumnType::TextList};
    // Integer columns take whole floats and numeric strings, but not 1.5 or booleans. A boolean
    // false is held as integer 0, and numbers are refused for booleans. Text lists need an array
    // of strings only.
    EXPECT_EQ(std::get<std::int64_t>(*valueFromJson(integer, 12.0)), 12);
    EXPECT_EQ(std::get<std::int64_t>(*valueFromJson(integer, "7")), 7);
    EXPECT_FALSE(valueFromJson(integer, 1.5).ok());
    EXPECT_FALSE(valueFromJson(integer, true).ok());
    EXPECT_EQ(std::get<std::int64_t>(*valueFromJson(boolean, false)), 0);
    EXPECT_FALSE(valueFromJson(boolean, 3).ok());
    EXPECT_TRUE(valueFromJson(list, nlohmann::json::array({"a", "b"})).ok());
    EXPECT_FALSE(valueFromJson(list, nlohmann::json::array({"a", 1})).ok());
    EXPECT_FALSE(valueFromJson(list, "a").ok());
    // Query-string text cannot be read into a list column. The code matches the one the REST tests
    // expect for a contains filter on created_by_uid.
    EXPECT_EQ(valueFromText(list, "x").error().code, "42883");
}

// Every catalogue table and column exists in the migrated schema with a matching storage type, and every
// unique key the catalogue promises is enforced; nothing the catalogue does not know is reachable.
TEST(BackendCatalogue, matchesTheMigratedSchema) {
    // The directory is keyed by process id, so separate runs use separate folders. It is cleared
    // first in case an earlier run left it behind.
    auto dir = std::filesystem::temp_directory_path() / ("quorvel-catalogue-" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    auto db = openDatabase("sqlite:" + (dir / "c.db").string());
    ASSERT_TRUE(db.ok());
    // Only the migrations build the schema, so the checks below compare the catalogue with exactly
    // what they created.
    ASSERT_TRUE(applyMigrations(**db, backendMigrations()).ok());
    auto lease = (*db)->connect();
    ASSERT_TRUE(lease.ok());
    for (const TableDef& table : tableCatalogue()) {
        auto info = (*lease)->query("SELECT name, type, pk FROM pragma_table_info($1)", {table.name});
        ASSERT_TRUE(info.ok());
        std::map<std::string, std::string> stored;
        for (const auto& r : info->rows) stored[r.text("name")] = r.text("type");
        ASSERT_EQ(stored.size(), table.columns.size()) << table.name;
        for (const ColumnDef& c : table.columns) {
            ASSERT_TRUE(stored.count(c.name)) << table.name << "." << c.name;
            // Integer and Boolean both map to INTEGER, Number maps to REAL, and every other type
            // maps to TEXT. The column counts must also match, so an extra stored column fails.
            std::string expected = c.type == ColumnType::Integer || c.type == ColumnType::Boolean ? "INTEGER"
                                   : c.type == ColumnType::Number                                 ? "REAL"
                                                                                                  : "TEXT";
            EXPECT_EQ(stored[c.name], expected) << table.name << "." << c.name;
        }
        // Each unique index becomes the set of its column names, so a catalogue key matches
        // whatever its column order.
        std::set<std::set<std::string>> uniques;
        auto indexes = (*lease)->query("SELECT name FROM pragma_index_list($1) WHERE \"unique\" = 1", {table.name});
        ASSERT_TRUE(indexes.ok());
        for (const auto& idx : indexes->rows) {
            auto cols = (*lease)->query("SELECT name FROM pragma_index_info($1)", {idx.text("name")});
            std::set<std::string> key;
            for (const auto& col : cols->rows) key.insert(col.text("name"));
            uniques.insert(key);
        }
        for (const auto& key : table.uniqueKeys) {
            EXPECT_TRUE(uniques.count(std::set<std::string>(key.begin(), key.end()))) << table.name;
        }
        // A grant that names a column must name a stored one, and a Parent grant must name a table
        // the catalogue knows.
        for (const auto& g : table.grants) {
            if (!g.column.empty()) {
                EXPECT_TRUE(stored.count(g.column)) << table.name << " grant on " << g.column;
            }
            if (g.match == Grant::Match::Parent) {
                EXPECT_NE(findTable(g.parentTable), nullptr) << g.parentTable;
            }
        }
    }
    // None of these names may resolve through findTable, which keeps them out of the REST layer's
    // reach.
    for (const char* internal : {"auth_users", "auth_sessions", "number_sequences", "storage_objects", "org_members",
                                 "property_members", "schema_migrations"}) {
        EXPECT_EQ(findTable(internal), nullptr) << internal;
    }
    // The connection lease is dropped before the database it came from, and both before the files
    // are deleted.
    lease->reset();
    db->reset();
    std::filesystem::remove_all(dir);
}

} // namespace

namespace {

// RFC 5545 3.1: lines of at most 75 octets, continuation lines start with a space, and a fold never
// splits a UTF-8 character; unfolding gives the line back.
TEST(BackendICalendar, foldingKeepsCharactersWholeAndLinesShort) {
    // 40 ASCII bytes plus 60 pairs of a 2-byte é and a 3-byte ✓ give 8 + 40 + 300 = 348 octets.
    // Several folds are needed, and some must fall next to multibyte characters.
    std::string line = "SUMMARY:" + std::string(40, 'a');
    for (int i = 0; i < 60; ++i) line += "é✓";
    std::string folded = icalFold(line);
    ASSERT_EQ(folded.substr(folded.size() - 2), "\r\n");
    std::string unfolded;
    size_t start = 0;
    bool first = true;
    // Walks the CRLF-ended physical lines. Each continuation loses its leading space, and its next
    // byte must not be a UTF-8 continuation byte (10xxxxxx). The pieces are joined to rebuild the
    // original line.
    while (start < folded.size()) {
        size_t end = folded.find("\r\n", start);
        std::string physical = folded.substr(start, end - start);
        EXPECT_LE(physical.size(), 75u);
        if (!first) {
            ASSERT_EQ(physical[0], ' ');
            physical.erase(0, 1);
            EXPECT_NE(static_cast<unsigned char>(physical[0]) & 0xC0, 0x80) << "a fold split a character";
        }
        unfolded += physical;
        first = false;
        start = end + 2;
    }
    EXPECT_EQ(unfolded, line);
    // A short line gains only CRLF. Escaping backslash-prefixes comma, semicolon and backslash,
    // and turns both CRLF and a bare LF into \n.
    EXPECT_EQ(icalFold("SHORT:x"), "SHORT:x\r\n");
    EXPECT_EQ(icalEscape("a,b;c\\d\r\ne\nf"), "a\\,b\\;c\\\\d\\ne\\nf");
}

} // namespace
