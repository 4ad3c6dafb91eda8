/*
 * Checks the query cache's contract: one shared run for concurrent readers, the five-minute
 * freshness boundary, prefix invalidation, one retry with stale data kept, offline deferral,
 * invalidation groups and error text. Most tests build the cache from quickOptions, so a FakeClock
 * moved by hand sets freshness and retries wait only 1 ms.
 */
#include "quorvel/core/query-cache.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "quorvel/core/error-utils.h"
#include "quorvel/core/query-invalidation.h"

using namespace quorvel;
using namespace quorvel::core;
using namespace std::chrono_literals;

namespace {

struct FakeClock {
    // Starts one hour past the clock's zero; tests advance it by adding durations.
    QueryCache::Clock::time_point now = QueryCache::Clock::time_point{} + 1h;
};

// Keeps the default 300000 ms freshness and one retry. now reads the clock by reference, so each
// test declares its FakeClock before the cache, and the cache is destroyed first.
QueryCache::Options quickOptions(FakeClock& clock) {
    QueryCache::Options o;
    o.retryDelay = 1ms;
    o.now = [&clock] { return clock.now; };
    return o;
}

} // namespace

TEST(QueryCache, concurrentReadersOfOneKeyShareOneRequestAndResult) {
    QueryCache cache;
    std::promise<void> release;
    auto gate = release.get_future().share();
    std::atomic<int> calls{0};
    auto fn = [&]() -> Result<int> {
        ++calls;
        gate.wait();
        return 42;
    };
    auto first = std::async(std::launch::async, [&] { return cache.fetch<int>(queryKeys::property("p1"), fn); });
    while (calls.load() == 0) std::this_thread::yield();
    auto second = std::async(std::launch::async, [&] { return cache.fetch<int>(queryKeys::property("p1"), fn); });
    std::this_thread::sleep_for(20ms); // let the second reader find the request in flight
    release.set_value();
    auto a = first.get(), b = second.get();
    EXPECT_EQ(calls.load(), 1);
    // Both readers hold the same shared pointer, not just equal values.
    EXPECT_EQ(a.data, b.data) << "one shared result";
    EXPECT_EQ(*a.data, 42);
}

TEST(QueryCache, freshResultsAreServedForFiveMinutesThenRefetched) {
    FakeClock clock;
    QueryCache cache(quickOptions(clock));
    int value = 1;
    auto fn = [&]() -> Result<int> { return value++; };
    auto key = queryKeys::jobs("u1", "");
    EXPECT_EQ(*cache.fetch<int>(key, fn).data, 1);
    // 299999 ms is still below the freshness limit; one more millisecond reaches 300000 and forces
    // the second run.
    clock.now += 299'999ms;
    auto cached = cache.fetch<int>(key, fn);
    EXPECT_TRUE(cached.fromCache);
    EXPECT_EQ(*cached.data, 1);
    clock.now += 1ms;
    EXPECT_EQ(*cache.fetch<int>(key, fn).data, 2);
    EXPECT_EQ(cache.runCount(key), 2);
}

TEST(QueryCache, invalidationMatchesByPrefix) {
    FakeClock clock;
    QueryCache cache(quickOptions(clock));
    auto fn = []() -> Result<int> { return 0; };
    const std::vector<QueryKey> keys = {
        queryKeys::certificates("u1", ""),  queryKeys::certificates("u2", "org"), {"certificates", "paged", "u1", "20"},
        queryKeys::certificate("c1"),       queryKeys::adminCerts(),             queryKeys::adminUsers(),
        queryKeys::invoices("u1", "org"),   {"invoices", "paged", "u1"},
    };
    for (const auto& k : keys) (void)cache.fetch<int>(k, fn);

    cache.invalidate({"certificates"});
    cache.invalidate({"admin", "certs"});
    cache.invalidate({"invoices"});
    for (const auto& k : keys) (void)cache.fetch<int>(k, fn);

    std::vector<int> runs;
    for (const auto& k : keys) runs.push_back(cache.runCount(k));
    // {"certificates"} marks the first three keys but not {"certificate","c1"}; {"admin","certs"}
    // leaves adminUsers alone; {"invoices"} marks both invoice keys.
    EXPECT_EQ(runs, (std::vector<int>{2, 2, 2, 1, 2, 1, 2, 2}));
}

TEST(QueryCache, oneRetryAfterAFailureAndStaleDataSurvivesAFailedRefetch) {
    FakeClock clock;
    QueryCache cache(quickOptions(clock));
    auto key = queryKeys::client("c1");
    int attempts = 0;
    auto flaky = [&]() -> Result<std::string> {
        // Fails once, so the retry after 1 ms succeeds: two attempts, two runs.
        if (++attempts == 1) return makeError("network down", "network_error");
        return std::string("Alice");
    };
    auto ok = cache.fetch<std::string>(key, flaky);
    EXPECT_EQ(*ok.data, "Alice");
    EXPECT_EQ(attempts, 2);

    // The device stays online throughout, so the failed retry is never deferred.
    cache.invalidate({"client"});
    auto failing = []() -> Result<std::string> { return makeError("boom", "500"); };
    auto failed = cache.fetch<std::string>(key, failing);
    ASSERT_TRUE(failed.error);
    EXPECT_EQ(failed.error->message, "boom");
    ASSERT_TRUE(failed.hasData());
    EXPECT_EQ(*failed.data, "Alice") << "the last good result stays on screen";
    EXPECT_EQ(cache.runCount(key), 4) << "first attempt plus exactly one retry each time";
}

TEST(QueryCache, offlineFirstAttemptRunsAndTheRetryWaitsForTheNetwork) {
    FakeClock clock;
    QueryCache cache(quickOptions(clock));
    cache.setOnline(false);
    std::atomic<bool> reachable{false};
    std::atomic<int> calls{0};
    auto fn = [&]() -> Result<int> {
        ++calls;
        if (!reachable) return makeError("Could not reach the server", "network_error");
        return 7;
    };
    auto key = queryKeys::certificates("u1", "");
    // With offlineWait 0, the failed first attempt finds the device offline and defers its retry
    // at once.
    auto offline = cache.fetch<int>(key, fn);
    EXPECT_EQ(calls.load(), 1) << "the first attempt runs although the device reports itself offline";
    EXPECT_TRUE(offline.error);

    reachable = true;
    cache.setOnline(true); // the retry happens once the connection returns
    // The retry runs on a background thread; this polls up to 500 times at 2 ms for its run to be
    // counted.
    for (int i = 0; i < 500 && cache.runCount(key) < 2; ++i) std::this_thread::sleep_for(2ms);
    auto back = cache.fetch<int>(key, fn);
    // The background run stored 7, so this read is served fresh without a third call.
    EXPECT_TRUE(back.fromCache);
    ASSERT_TRUE(back.hasData());
    EXPECT_EQ(*back.data, 7);
    EXPECT_EQ(calls.load(), 2);
}

TEST(QueryInvalidation, groupsMarkTheirPrefixesOnly) {
    FakeClock clock;
    QueryCache cache(quickOptions(clock));
    auto fn = []() -> Result<int> { return 0; };
    auto list = queryKeys::certificates("u1", "");
    auto detail = queryKeys::certificate("c1");
    (void)cache.fetch<int>(list, fn);
    (void)cache.fetch<int>(detail, fn);
    // CertificateAdded marks the list key but has no {"certificate"} prefix.
    invalidate(cache, InvalidationGroup::CertificateAdded);
    (void)cache.fetch<int>(list, fn);
    (void)cache.fetch<int>(detail, fn);
    EXPECT_EQ(cache.runCount(list), 2);
    EXPECT_EQ(cache.runCount(detail), 1) << "an added certificate leaves existing details alone";
    // CertificateChanged adds {"certificate"}, so the detail runs again.
    invalidate(cache, InvalidationGroup::CertificateChanged);
    (void)cache.fetch<int>(detail, fn);
    EXPECT_EQ(cache.runCount(detail), 2);
}

TEST(ErrorText, codesMessagesTableRecordsAndPlainText) {
    Error withCode = makeError("duplicate key value", "23505");
    Error tableRecord = withCode;
    // fromTable overrides the code: this case expects the fallback.
    tableRecord.fromTable = true;
    struct Case {
        Error error;
        std::string expected;
    } cases[] = {
        {withCode, "23505: duplicate key value"},
        {tableRecord, "Failed to save"},
        {makeError("Certificate save timed out"), "Certificate save timed out"},
        {makeError(""), "Failed to save"},
    };
    for (const auto& c : cases) EXPECT_EQ(errorText(c.error, "Failed to save"), c.expected);
    // A default Error gets the default fallback text.
    EXPECT_EQ(errorText(Error{}), "Something went wrong. Please try again.");
    // Plain text is returned as given; the fallback is not used.
    EXPECT_EQ(errorText(std::string_view("plain words"), "Failed"), "plain words");
}
