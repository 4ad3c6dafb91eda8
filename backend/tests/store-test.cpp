/*
 * Tests the backend store against a fresh SQLite file for each test. The fixture opens a database
 * in a folder named from the process id and the test name, and each test applies migrations or
 * runs statements through a connection. The `count` helper then reads row totals back. The cases
 * check that migrations apply once and in order, that a failed migration keeps none of its
 * effects, that bound parameters stay data, that a unique clash reports code 23505 and rolls back
 * the whole transaction, and that unknown or unsupported database URLs are refused.
 */
#include "quorvel/backend/migrations.h"
#include "quorvel/backend/store.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <unistd.h>

using namespace quorvel::backend;
using quorvel::Result;

namespace {
class BackendStore : public ::testing::Test {
  protected:
    void SetUp() override {
        // The process id and the test name give each run and each test its own folder, so two runs
        // cannot share a database; remove_all first clears any leftover folder of the same name.
        dir = std::filesystem::temp_directory_path() /
              ("quorvel-store-" + std::to_string(::getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
        auto opened = openDatabase("sqlite:" + (dir / "test.db").string());
        ASSERT_TRUE(opened.ok()) << opened.error().message;
        db = std::move(*opened);
    }
    void TearDown() override { std::filesystem::remove_all(dir); }

    std::int64_t count(const std::string& table) {
        auto c = db->connect();
        auto r = (*c)->query("SELECT COUNT(*) AS n FROM " + table);
        // A failed query gives -1, which is how a test checks that a table does not exist; a
        // successful COUNT yields exactly one row for front() to read.
        return r.ok() ? r->rows.front().integer("n") : -1;
    }

    std::filesystem::path dir;
    std::unique_ptr<Database> db;
};

const std::vector<Migration> kTwoSteps = {
    {1, "notes", "CREATE TABLE notes (id INTEGER PRIMARY KEY, body TEXT NOT NULL UNIQUE);"},
    {2, "tags", "CREATE TABLE tags (name TEXT); INSERT INTO tags VALUES ('seed');"},
};
} // namespace

TEST_F(BackendStore, migrationsApplyOnceAndInOrder) {
    auto first = applyMigrations(*db, kTwoSteps);
    ASSERT_TRUE(first.ok()) << first.error().message;
    // On the first run both steps are new, so the applied count is 2; the second run finds both
    // recorded and applies 0, so the seed row of step 2 is inserted only once.
    EXPECT_EQ(*first, 2);
    auto again = applyMigrations(*db, kTwoSteps);
    ASSERT_TRUE(again.ok());
    EXPECT_EQ(*again, 0);
    EXPECT_EQ(count("tags"), 1);
    EXPECT_EQ(count("schema_migrations"), 2);
}

TEST_F(BackendStore, aFailingMigrationLeavesNothingBehind) {
    // Step 2 creates a table and then fails, so the absence of `half` shows that the whole step is
    // undone, not only its failing statement, while step 1 stays recorded.
    std::vector<Migration> broken = {kTwoSteps[0], {2, "bad", "CREATE TABLE half (x TEXT); SELECT nonsense FROM nowhere;"}};
    auto applied = applyMigrations(*db, broken);
    ASSERT_FALSE(applied.ok());
    EXPECT_NE(applied.error().message.find("Migration 2"), std::string::npos);
    EXPECT_EQ(count("schema_migrations"), 1);
    EXPECT_EQ(count("half"), -1); // the table of the failed step does not exist
}

TEST_F(BackendStore, boundValuesAreDataNotSql) {
    ASSERT_TRUE(applyMigrations(*db, kTwoSteps).ok());
    auto c = db->connect();
    ASSERT_TRUE(c.ok());
    // Spliced into the SQL text, this value would close the string and drop the table; reading it
    // back unchanged shows that $1 binds it as plain text.
    std::string hostile = "x'); DROP TABLE notes; --";
    ASSERT_TRUE((*c)->query("INSERT INTO notes (body) VALUES ($1)", {hostile}).ok());
    auto back = (*c)->query("SELECT id, body FROM notes WHERE body = $1", {hostile});
    ASSERT_TRUE(back.ok());
    ASSERT_EQ(back->rows.size(), 1u);
    EXPECT_EQ(back->rows.front().text("body"), hostile);
}

TEST_F(BackendStore, uniqueClashAnswersCode23505AndTransactionsRollBack) {
    ASSERT_TRUE(applyMigrations(*db, kTwoSteps).ok());
    auto result = db->transaction<int>([](Connection& c) -> Result<int> {
        // The second insert of the same body breaks the UNIQUE constraint on notes.body; returning
        // its error from the lambda makes the transaction roll back the first insert too, which
        // leaves 0 rows.
        if (auto a = c.query("INSERT INTO notes (body) VALUES ($1)", {std::string("same")}); !a) return a.error();
        auto b = c.query("INSERT INTO notes (body) VALUES ($1)", {std::string("same")});
        if (!b) return b.error();
        return 1;
    });
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().code, "23505");
    EXPECT_EQ(count("notes"), 0);
}

TEST(BackendStoreUrl, refusesUnknownAndUnsupportedDatabases) {
    EXPECT_EQ(openDatabase("mysql://x").error().code, "invalid_database_url");
    EXPECT_EQ(openDatabase("sqlite:").error().code, "invalid_database_url");
    EXPECT_EQ(openDatabase("postgres://db/quorvel").error().code, "unsupported_database");
    // A well-formed sqlite URL still fails when its folder does not exist.
    EXPECT_FALSE(openDatabase("sqlite:/nonexistent-folder/sub/x.db").ok());
}
