/*
 * Checks that parseBackendSettings turns command-line flags and environment variables into
 * BackendSettings, takes defaults from the --data folder, and refuses bad input with a message
 * naming the problem. The local parse helper supplies a map in place of the real environment, so
 * each test controls exactly which variables are visible. Unknown variables read as unset, and
 * --help comes back as an error carrying the usage text.
 */
#include "quorvel/backend/settings.h"

#include <gtest/gtest.h>

#include <map>

using namespace quorvel::backend;

namespace {
// The lambda copies env and returns c_str pointers into that copy, so they stay valid for as long
// as the lambda object lives. Names not in the map read as unset (nullptr).
quorvel::Result<BackendSettings> parse(std::vector<std::string> args, std::map<std::string, std::string> env = {}) {
    return parseBackendSettings(args, [env](const char* name) -> const char* {
        auto it = env.find(name);
        return it == env.end() ? nullptr : it->second.c_str();
    });
}
} // namespace

TEST(BackendSettings, defaultsFollowTheDataFolder) {
    // With only --data given, the database file is placed inside that folder, and the secret and
    // mail settings stay empty.
    auto s = parse({"--data", "/srv/q"});
    ASSERT_TRUE(s.ok());
    EXPECT_EQ(s->listenHost, "127.0.0.1");
    EXPECT_EQ(s->databaseUrl, "sqlite:/srv/q/quorvel.db");
    EXPECT_TRUE(s->jwtSecret.empty());
    EXPECT_TRUE(s->smtp.url.empty());
}

TEST(BackendSettings, readsFlagsAndSecretsFromTheEnvironment) {
    auto s = parse({"--listen", "127.0.0.1:0", "--data", "d", "--database", "sqlite:/x.db", "--challenge-ttl", "2",
                    "--signin-attempts", "3", "--site-url", "https://quorvel.example/"},
                   {{"QUORVEL_JWT_SECRET", std::string(40, 's')}, {"QUORVEL_SMTP_PASSWORD", "pw"}});
    ASSERT_TRUE(s.ok()) << s.error().message;
    EXPECT_EQ(s->listenPort, 0);
    EXPECT_EQ(s->databaseUrl, "sqlite:/x.db");
    EXPECT_EQ(s->challengeSeconds, 2);
    EXPECT_EQ(s->signInAttempts, 3);
    EXPECT_EQ(s->publicSiteUrl, "https://quorvel.example");
    EXPECT_EQ(s->jwtSecret, std::string(40, 's'));
    EXPECT_EQ(s->smtp.password, "pw");
}

TEST(BackendSettings, refusesBadInputWithAClearMessage) {
    struct Case {
        std::vector<std::string> args;
        const char* mentions;
    };
    // Each case must fail with a message containing the given text: a missing --data, no port, a
    // port above 65535, a non-numeric port, zero threads, a javascript: site URL, an unknown flag,
    // and a flag with no value.
    for (const Case& c : std::vector<Case>{
             {{"--listen", "127.0.0.1:0"}, "--data"},
             {{"--data", "d", "--listen", "127.0.0.1"}, "HOST:PORT"},
             {{"--data", "d", "--listen", "127.0.0.1:70000"}, "0 to 65535"},
             {{"--data", "d", "--listen", "127.0.0.1:12x"}, "whole number"},
             {{"--data", "d", "--threads", "0"}, "--threads"},
             {{"--data", "d", "--site-url", "javascript:alert(1)"}, "--site-url"},
             {{"--data", "d", "--bogus", "1"}, "Unknown setting --bogus"},
             {{"--data"}, "needs a value"},
         }) {
        auto s = parse(c.args);
        ASSERT_FALSE(s.ok()) << c.mentions;
        EXPECT_NE(s.error().message.find(c.mentions), std::string::npos) << s.error().message;
    }
    // A secret shorter than 32 characters is refused; the 40-character secret in the earlier test
    // passes.
    auto shortSecret = parse({"--data", "d"}, {{"QUORVEL_JWT_SECRET", "short"}});
    ASSERT_FALSE(shortSecret.ok());
    EXPECT_NE(shortSecret.error().message.find("32 characters"), std::string::npos);
}

TEST(BackendSettings, helpListsEverySetting) {
    // --help comes back as an error with code "help", whose message is the usage text. Every flag
    // and both environment variables must appear in it.
    auto s = parse({"--help"});
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error().code, "help");
    for (const char* flag : {"--listen", "--data", "--database", "--jwt-secret-file", "QUORVEL_JWT_SECRET", "--site-url",
                             "--smtp-url", "--smtp-user", "QUORVEL_SMTP_PASSWORD", "--mail-from", "--threads",
                             "--access-token-ttl", "--recovery-ttl", "--challenge-ttl", "--signin-attempts",
                             "--signin-window", "--max-body-bytes"}) {
        EXPECT_NE(s.error().message.find(flag), std::string::npos) << flag;
    }
}
