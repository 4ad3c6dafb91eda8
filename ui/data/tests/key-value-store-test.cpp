/*
 * Checks the on-disk key-value store. Values written, replaced and removed through one instance
 * are read back through a new instance on the same folder, which is created when missing. Writes
 * from several threads sharing one instance all persist.
 */
#include "quorvel/data/key-value-store.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "temp-dir.h"

namespace quorvel::data {
namespace {

TEST(KeyValueStoreTest, setGetReplaceRemoveAndSurviveReopening) {
    quorvel::testing::TempDir dir;
    const auto folder = dir.path / "not-yet-there";
    {
        KeyValueStore store(folder);
        // A missing key is a success holding nullopt, distinct from the empty string stored under
        // "empty".
        EXPECT_EQ(store.get("absent").value(), std::nullopt);
        ASSERT_TRUE(store.set("a", "first").ok());
        ASSERT_TRUE(store.set("a", "second").ok());
        ASSERT_TRUE(store.set("empty", "").ok());
        // A key with quotes and semicolons is stored and found as ordinary text. Removing a key
        // that was never set still succeeds.
        ASSERT_TRUE(store.set("quote'; DROP TABLE kv; --", "x").ok());
        ASSERT_TRUE(store.remove("gone").ok());
    }
    KeyValueStore reopened(folder);
    EXPECT_EQ(reopened.file(), folder / "quorvel-kv.sqlite3");
    EXPECT_EQ(reopened.get("a").value(), "second");
    EXPECT_EQ(reopened.get("empty").value(), "");
    EXPECT_EQ(reopened.get("quote'; DROP TABLE kv; --").value(), "x");
    ASSERT_TRUE(reopened.remove("a").ok());
    EXPECT_EQ(reopened.get("a").value(), std::nullopt);
}

TEST(KeyValueStoreTest, concurrentWritersFromManyThreadsAllLand) {
    quorvel::testing::TempDir dir;
    KeyValueStore store(dir.path);
    std::vector<std::thread> writers;
    // 6 threads × 20 keys give 120 distinct keys; an ASSERT inside a thread ends only that
    // thread's lambda.
    for (int t = 0; t < 6; ++t)
        writers.emplace_back([&, t] {
            for (int i = 0; i < 20; ++i)
                ASSERT_TRUE(store.set(std::to_string(t) + "-" + std::to_string(i), std::to_string(i)).ok());
        });
    for (auto& writer : writers)
        writer.join();
    for (int t = 0; t < 6; ++t)
        for (int i = 0; i < 20; ++i)
            EXPECT_EQ(store.get(std::to_string(t) + "-" + std::to_string(i)).value(), std::to_string(i));
}

} // namespace
} // namespace quorvel::data
