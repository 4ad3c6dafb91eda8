/*
 * Exercises the schema registry's free functions: loading a schema by country and type code,
 * checking whether one exists, listing codes per country, caching step counts and turning a step
 * count into a time estimate. A load is expected to return the same schema object on every call,
 * even when several threads make the first call at once, so the tests compare pointers rather than
 * contents.
 */
#include "quorvel/certificates/certificate-types.h"
#include "quorvel/certificates/schema-registry.h"

#include <gtest/gtest.h>

#include <thread>

using namespace quorvel::certificates;

TEST(SchemaRegistry, loadsOnceAndKeepsTheSchema) {
    auto first = loadSchema("GB", "GS-01");
    ASSERT_TRUE(first.ok()) << first.error().message;
    EXPECT_EQ((*first)->title, "Gas Safety Record (CP12)");
    auto second = loadSchema("GB", "GS-01");
    ASSERT_TRUE(second.ok());
    // Pointer equality, not field equality: the second load must return the very object made by
    // the first.
    EXPECT_EQ(first->get(), second->get());
}

// Each thread writes only its own slot, so the vector needs no lock, and joining every thread
// before the checks makes those writes visible.
TEST(SchemaRegistry, concurrentFirstLoadsShareOneSchema) {
    std::vector<const FormSchema*> seen(8, nullptr);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < seen.size(); ++i)
        threads.emplace_back([&seen, i] {
            auto s = loadSchema("GB", "GS-01");
            if (s) seen[i] = s->get();
        });
    for (auto& t : threads)
        t.join();
    for (const FormSchema* s : seen)
        EXPECT_EQ(s, seen.front());
    // Without this check, eight failed loads would leave every slot null and the equality loop
    // above would still pass.
    EXPECT_NE(seen.front(), nullptr);
}

TEST(SchemaRegistry, unregisteredPairsFailWithTheCountryAndCode) {
    auto missing = loadSchema("GB", "XX-99");
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().message, "No schema registered for GB/XX-99");
    auto uploadOnly = loadSchema("GB", "BR-01");
    ASSERT_FALSE(uploadOnly.ok());
    EXPECT_EQ(uploadOnly.error().message, "No schema registered for GB/BR-01");
    EXPECT_FALSE(hasSchema("GB", "BR-01"));
    // Country codes are matched exactly, so lower case finds nothing.
    EXPECT_FALSE(hasSchema("gb", "GS-01"));
    EXPECT_TRUE(hasSchema("GB", "GS-01"));
    EXPECT_TRUE(getFormSchemaTypes("FR").empty());
}

TEST(SchemaRegistry, everyRegisteredSchemaLoadsAndMatchesItsCatalogueEntry) {
    int registered = 0;
    for (const Country& country : getCountries()) {
        for (const std::string& code : getFormSchemaTypes(country.code)) {
            ++registered;
            auto schema = loadSchema(country.code, code);
            ASSERT_TRUE(schema.ok()) << schema.error().message;
            EXPECT_EQ((*schema)->country, country.code);
            EXPECT_EQ((*schema)->typeCode, code);
            EXPECT_NE(findCertificateType(country.code, code), nullptr) << code;
            EXPECT_TRUE(getSchemaSource(country.code, code).has_value());
        }
    }
    // Guards against an empty registry, where the loops would run zero times and the test would
    // pass with nothing checked.
    EXPECT_GE(registered, 1);
}

TEST(SchemaRegistry, stepCountsAreRememberedPerCountryAndCode) {
    EXPECT_EQ(getSchemaStepCount("AU", "PL-04"), 0);
    cacheSchemaStepCount("AU", "PL-04", 3);
    cacheSchemaStepCount("US", "PL-04", 7);
    EXPECT_EQ(getSchemaStepCount("AU", "PL-04"), 3);
    EXPECT_EQ(getSchemaStepCount("US", "PL-04"), 7);
    cacheSchemaStepCount("AU", "PL-04", 4);
    EXPECT_EQ(getSchemaStepCount("AU", "PL-04"), 4);
}

TEST(SchemaRegistry, estimateTimeThresholdsAreInclusive) {
    // Bands by step count: zero or less gives empty text, 1 to 4 gives ~2 min, 5 to 6 gives ~5
    // min, 7 to 8 gives ~10 min, and 9 or more gives ~15 min.
    const std::vector<std::pair<int, std::string>> cases{
        {-1, ""},      {0, ""},        {1, "~2 min"},  {4, "~2 min"},  {5, "~5 min"},
        {6, "~5 min"}, {7, "~10 min"}, {8, "~10 min"}, {9, "~15 min"}, {11, "~15 min"}};
    for (const auto& [steps, text] : cases)
        EXPECT_EQ(estimateTime(steps), text) << steps;
}
