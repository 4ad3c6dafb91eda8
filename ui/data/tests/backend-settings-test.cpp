/*
 * Tests loadBackendSettings and its environment variant: the defaults, explicit values, and the
 * error reported for each bad key file or URL. Key files are written into a temporary folder of
 * the fixture's own.
 */
#include "quorvel/data/backend-settings.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "temp-dir.h"

namespace quorvel::data {
namespace {

class BackendSettingsTest : public ::testing::Test {
  protected:
    // Binary mode writes the content byte for byte, keeping the whitespace and newlines the cases
    // depend on.
    std::filesystem::path writeKey(const std::string& name, const std::string& content) {
        auto file = dir.path / name;
        std::ofstream(file, std::ios::binary) << content;
        return file;
    }

    quorvel::testing::TempDir dir;
};

// The newline at the end of the file is dropped from the key.
TEST_F(BackendSettingsTest, defaultsPointAtTheLocalBackendAndTheKeyComesFromItsFile) {
    BackendSettingsSource source;
    source.anonKeyFile = writeKey("anon.key", "eyJhbGciOi.eyJyb2xlIjoiYW5vbiJ9.sig\n");
    auto settings = loadBackendSettings(source);
    ASSERT_TRUE(settings.ok()) << settings.error().message;
    EXPECT_EQ(settings->baseUrl, "http://127.0.0.1:54321");
    EXPECT_EQ(settings->publicSiteUrl, "https://quorvel.app");
    EXPECT_EQ(settings->anonKey, "eyJhbGciOi.eyJyb2xlIjoiYW5vbiJ9.sig");
}

// The host is lower-cased and the trailing slash removed.
TEST_F(BackendSettingsTest, explicitValuesReplaceTheDefaults) {
    auto settings =
        loadBackendSettings({"https://API.example.org/", writeKey("k", "key"), "https://site.example.org"});
    ASSERT_TRUE(settings.ok()) << settings.error().message;
    EXPECT_EQ(settings->baseUrl, "https://api.example.org");
    EXPECT_EQ(settings->publicSiteUrl, "https://site.example.org");
}

TEST_F(BackendSettingsTest, badKeyFilesAndUrlsAreClearErrors) {
    struct Case {
        BackendSettingsSource source;
        std::string messageStart;
    };
    const auto missing = dir.path / "absent.key";
    const Case cases[] = {
        {{"", missing, ""}, "anonymous key file not found: " + missing.string()},
        {{"", {}, ""}, "no anonymous key file was given"},
        {{"", writeKey("blank", " \n\t\n"), ""}, "anonymous key file is empty: "},
        {{"", writeKey("two", "one two\n"), ""}, "anonymous key file does not hold a single key: "},
        {{"http://api.example.org", writeKey("k", "key"), ""}, "backend URL must use https: "},
        {{"https://api.example.org/rest", writeKey("k", "key"), ""},
         "backend URL is not an http(s) origin: "},
        {{"", writeKey("k", "key"), "ftp://site"}, "public site URL is not an http(s) origin: "},
    };
    for (const Case& c : cases) {
        auto settings = loadBackendSettings(c.source);
        ASSERT_FALSE(settings.ok()) << c.messageStart;
        EXPECT_EQ(settings.error().code, "settings_error");
        EXPECT_TRUE(settings.error().message.starts_with(c.messageStart)) << settings.error().message;
    }
}

// Both variables are cleared first so the caller's environment cannot change the defaults, and
// cleared again before the assertions so a failing ASSERT does not leave them set for later tests.
TEST_F(BackendSettingsTest, environmentOverridesTheUrlAndKeyFile) {
    const auto fallback = writeKey("default.key", "default-key");
    ::unsetenv(kBackendUrlVariable);
    ::unsetenv(kAnonKeyFileVariable);
    auto defaults = loadBackendSettingsFromEnvironment(fallback);
    ASSERT_TRUE(defaults.ok());
    EXPECT_EQ(defaults->anonKey, "default-key");
    EXPECT_EQ(defaults->baseUrl, "http://127.0.0.1:54321");

    ::setenv(kBackendUrlVariable, "http://localhost:40000", 1);
    ::setenv(kAnonKeyFileVariable, writeKey("env.key", "env-key").c_str(), 1);
    auto overridden = loadBackendSettingsFromEnvironment(fallback);
    ::unsetenv(kBackendUrlVariable);
    ::unsetenv(kAnonKeyFileVariable);
    ASSERT_TRUE(overridden.ok());
    EXPECT_EQ(overridden->anonKey, "env-key");
    EXPECT_EQ(overridden->baseUrl, "http://localhost:40000");
}

} // namespace
} // namespace quorvel::data
