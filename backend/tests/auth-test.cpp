// Accounts against a real quorvel-backend process: sign-up, sign-in, refresh rotation, sign-out,
// password reset through the outbox, token checks, rate limits, persistence and error answers.

#include "backend-fixture.h"

#include <chrono>
#include <cstdio>
#include <thread>

using namespace quorvel::backend::testing;
using nlohmann::json;

namespace {
long long nowSeconds() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

class BackendAuth : public BackendTest {};
} // namespace

TEST_F(BackendAuth, signUpSignInRefreshAndSignOutRoundTrip) {
    auto created = signUp("Ann@Example.com", "correct horse", {{"display_name", "Ann"}, {"app", "quorvel"}});
    ASSERT_EQ(created.status, 200) << created.raw;
    EXPECT_EQ(created.body["token_type"], "bearer");
    EXPECT_EQ(created.body["user"]["email"], "ann@example.com");
    EXPECT_EQ(created.body["user"]["user_metadata"]["display_name"], "Ann");
    EXPECT_EQ(created.body["user"]["identities"].size(), 1u);
    EXPECT_EQ(created.body["user"]["factors"], json::array());

    auto session = signIn("ann@example.com");
    ASSERT_EQ(session.status, 200) << session.raw;
    std::string access = session.body["access_token"];
    json claims = tokenClaims(access);
    EXPECT_EQ(claims["sub"], created.body["user"]["id"]);
    EXPECT_EQ(claims["role"], "authenticated");
    EXPECT_EQ(claims["aal"], "aal1");
    EXPECT_EQ(claims["amr"][0]["method"], "password");
    EXPECT_TRUE(claims["session_id"].is_string());
    EXPECT_GT(claims["exp"].get<long long>(), nowSeconds());
    EXPECT_EQ(session.body["expires_at"], claims["exp"]);

    auto me = get("/auth/v1/user", access);
    ASSERT_EQ(me.status, 200);
    EXPECT_EQ(me.body["id"], created.body["user"]["id"]);
    EXPECT_TRUE(me.body["last_sign_in_at"].is_string());

    auto refreshed = post("/auth/v1/token?grant_type=refresh_token", {{"refresh_token", session.body["refresh_token"]}});
    ASSERT_EQ(refreshed.status, 200) << refreshed.raw;
    EXPECT_NE(refreshed.body["refresh_token"], session.body["refresh_token"]);
    EXPECT_EQ(tokenClaims(refreshed.body["access_token"])["session_id"], claims["session_id"]);

    auto out = post("/auth/v1/logout", json::object(), refreshed.body["access_token"]);
    EXPECT_EQ(out.status, 204);
    EXPECT_EQ(post("/auth/v1/token?grant_type=refresh_token", {{"refresh_token", refreshed.body["refresh_token"]}}).status, 400);
    EXPECT_EQ(get("/auth/v1/user", refreshed.body["access_token"]).status, 401);
    // The sign-up session is a different session and lives on.
    EXPECT_EQ(get("/auth/v1/user", created.body["access_token"]).status, 200);
}

TEST_F(BackendAuth, replayedRefreshTokenIsRefusedAndEndsTheSession) {
    ASSERT_EQ(signUp("bob@example.com").status, 200);
    auto session = signIn("bob@example.com");
    auto first = post("/auth/v1/token?grant_type=refresh_token", {{"refresh_token", session.body["refresh_token"]}});
    ASSERT_EQ(first.status, 200);

    auto replay = post("/auth/v1/token?grant_type=refresh_token", {{"refresh_token", session.body["refresh_token"]}});
    EXPECT_EQ(replay.status, 400);
    EXPECT_EQ(replay.body["code"], "refresh_token_already_used");
    // Whoever holds the newer token is cut off too: the session is over.
    EXPECT_EQ(post("/auth/v1/token?grant_type=refresh_token", {{"refresh_token", first.body["refresh_token"]}}).status, 400);
    EXPECT_EQ(get("/auth/v1/user", first.body["access_token"]).status, 401);
    EXPECT_EQ(post("/auth/v1/token?grant_type=refresh_token", {{"refresh_token", "made-up"}}).body["code"],
              "refresh_token_not_found");
}

TEST_F(BackendAuth, registeredAddressAnswersAUserWithoutIdentitiesOrSession) {
    auto original = signUp("carol@example.com", "first password");
    ASSERT_EQ(original.status, 200);
    auto again = signUp("CAROL@example.com", "second password", {{"display_name", "Mallory"}});
    ASSERT_EQ(again.status, 200) << again.raw;
    EXPECT_EQ(again.body["identities"], json::array());
    EXPECT_FALSE(again.body.contains("access_token"));
    EXPECT_NE(again.body["id"], original.body["user"]["id"]);
    // The account is untouched.
    EXPECT_EQ(signIn("carol@example.com", "first password").status, 200);
    EXPECT_EQ(signIn("carol@example.com", "second password").status, 400);
}

TEST_F(BackendAuth, wrongPasswordAndUnknownAddressGiveTheSameError) {
    ASSERT_EQ(signUp("dan@example.com").status, 200);
    auto wrongPassword = signIn("dan@example.com", "not the password");
    auto unknownAddress = signIn("nobody@example.com", "not the password");
    EXPECT_EQ(wrongPassword.status, 400);
    EXPECT_EQ(wrongPassword.raw, unknownAddress.raw);
    EXPECT_EQ(wrongPassword.body, json({{"code", "invalid_credentials"}, {"msg", "Invalid login credentials"}}));
}

TEST_F(BackendAuth, signUpRefusesBadAddressesAndShortPasswords) {
    struct Case {
        json body;
        int status;
        const char* code;
    };
    for (const auto& c : std::vector<Case>{
             {{{"email", "no-at-sign"}, {"password", "long enough"}}, 400, "validation_failed"},
             {{{"email", "a@b"}, {"password", "long enough"}}, 400, "validation_failed"},
             {{{"email", "x@y.co\r\nBcc: z@y.co"}, {"password", "long enough"}}, 400, "validation_failed"},
             {{{"email", "e@example.com"}, {"password", "seven77"}}, 422, "weak_password"},
             {{{"email", "e@example.com"}}, 400, "validation_failed"},
             {{{"email", "e@example.com"}, {"password", 12345678}}, 400, "validation_failed"},
             {{{"email", "e@example.com"}, {"password", "long enough"}, {"data", "text"}}, 400, "validation_failed"},
         }) {
        auto reply = post("/auth/v1/signup", c.body);
        EXPECT_EQ(reply.status, c.status) << c.body.dump();
        EXPECT_EQ(reply.body["code"], c.code) << c.body.dump();
    }
    // None of them made an account.
    EXPECT_EQ(signUp("e@example.com", "eight888").status, 200);
    EXPECT_TRUE(signUp("e@example.com", "eight888").body["identities"].empty());
}

TEST_F(BackendAuth, resetMailLandsInTheOutboxAndItsLinkWorksOnce) {
    ASSERT_EQ(signUp("erin@example.com", "old password").status, 200);
    auto asked = post("/auth/v1/recover", {{"email", "erin@example.com"}, {"redirect_to", "https://evil.example/steal"}});
    ASSERT_EQ(asked.status, 200) << asked.raw;
    // Unknown addresses answer the same and send nothing.
    EXPECT_EQ(post("/auth/v1/recover", {{"email", "stranger@example.com"}}).raw, asked.raw);

    auto files = outboxFiles();
    ASSERT_EQ(files.size(), 1u);
    std::string mail = readFile(files[0]);
    for (const char* header : {"From: ", "To: erin@example.com\r\n", "Subject: ", "Date: ", "Message-ID: <"}) {
        EXPECT_NE(mail.find(header), std::string::npos) << header;
    }
    EXPECT_EQ(mail.find("evil.example"), std::string::npos) << "redirect_to off the public site is ignored";
    const std::string linkStart = "http://127.0.0.1:5173/reset-password?type=recovery&token=";
    auto at = mail.find(linkStart);
    ASSERT_NE(at, std::string::npos) << mail;
    std::string token = mail.substr(at + linkStart.size(), mail.find_first_of("\r\n", at) - at - linkStart.size());

    auto session = post("/auth/v1/verify", {{"type", "recovery"}, {"token", token}});
    ASSERT_EQ(session.status, 200) << session.raw;
    EXPECT_EQ(tokenClaims(session.body["access_token"])["amr"][0]["method"], "recovery");
    auto second = post("/auth/v1/verify", {{"type", "recovery"}, {"token", token}});
    EXPECT_EQ(second.status, 403);
    EXPECT_EQ(second.body["code"], "otp_expired");

    auto changed = request("PUT", "/auth/v1/user", {{"password", "new password"}}, session.body["access_token"]);
    ASSERT_EQ(changed.status, 200) << changed.raw;
    EXPECT_EQ(signIn("erin@example.com", "old password").status, 400);
    EXPECT_EQ(signIn("erin@example.com", "new password").status, 200);
}

TEST_F(BackendAuth, resetLinkFollowsRedirectOnlyWithinThePublicSite) {
    ASSERT_EQ(signUp("finn@example.com").status, 200);
    struct Case {
        const char* redirect;
        const char* linkStart;
    };
    for (const auto& c : std::vector<Case>{
             {"http://127.0.0.1:5173/reset-password?from=app", "http://127.0.0.1:5173/reset-password?from=app&type=recovery&token="},
             {"http://127.0.0.1:51730/reset-password", "http://127.0.0.1:5173/reset-password?type=recovery&token="},
             {"http://127.0.0.1:5173@evil.example/", "http://127.0.0.1:5173/reset-password?type=recovery&token="},
             {"http://127.0.0.1:5173//evil.example/", "http://127.0.0.1:5173/reset-password?type=recovery&token="},
         }) {
        for (const auto& f : outboxFiles()) std::filesystem::remove(f);
        ASSERT_EQ(post("/auth/v1/recover", {{"email", "finn@example.com"}, {"redirect_to", c.redirect}}).status, 200);
        auto files = outboxFiles();
        ASSERT_EQ(files.size(), 1u);
        EXPECT_NE(readFile(files[0]).find(c.linkStart), std::string::npos) << c.redirect;
    }
}

TEST_F(BackendAuth, forgedAndExpiredTokensAreRefused) {
    auto created = signUp("gail@example.com");
    ASSERT_EQ(created.status, 200);
    std::string good = created.body["access_token"];
    json claims = tokenClaims(good);
    json expired = claims;
    expired["exp"] = nowSeconds() - 10;
    json promoted = claims;
    promoted["aal"] = "aal2";
    std::string promotedToken = mintToken({{"alg", "HS256"}, {"typ", "JWT"}}, promoted);
    std::string promotedPayload =
        promotedToken.substr(promotedToken.find('.'), promotedToken.rfind('.') - promotedToken.find('.'));
    std::string algNone = mintToken({{"alg", "none"}, {"typ", "JWT"}}, claims);

    const std::vector<std::pair<std::string, std::string>> forged = {
        {"bad signature", good.substr(0, good.rfind('.') + 1) + "AAAA" + good.substr(good.rfind('.') + 5)},
        {"alg none", algNone.substr(0, algNone.rfind('.') + 1)},
        {"HS384 header", mintToken({{"alg", "HS384"}}, claims)},
        {"expired", mintToken({{"alg", "HS256"}, {"typ", "JWT"}}, expired)},
        {"claims changed after signing", good.substr(0, good.find('.')) + promotedPayload + good.substr(good.rfind('.'))},
        {"not a token", "hello"},
    };
    httplib::Client client("127.0.0.1", backend->port());
    for (const auto& [what, token] : forged) {
        auto asBearer = get("/auth/v1/user", token);
        EXPECT_EQ(asBearer.status, 401) << what;
        EXPECT_TRUE(asBearer.body.contains("code")) << what;
        auto asApiKey = client.Get("/auth/v1/user", {{"apikey", token}, {"Authorization", "Bearer " + good}});
        ASSERT_TRUE(asApiKey);
        EXPECT_EQ(asApiKey->status, 401) << what << " as apikey";
    }
    auto bare = client.Post("/auth/v1/token?grant_type=password",
                            R"({"email":"gail@example.com","password":"correct horse"})", "application/json");
    ASSERT_TRUE(bare);
    EXPECT_EQ(bare->status, 401);
    EXPECT_NE(bare->body.find("no_api_key"), std::string::npos);
    // Still signed in with the real token.
    EXPECT_EQ(get("/auth/v1/user", good).status, 200);
}

TEST_F(BackendAuth, dataSurvivesARestart) {
    ASSERT_EQ(signUp("hana@example.com").status, 200);
    auto session = signIn("hana@example.com");
    std::string key = backend->anonKey();
    restartBackend();
    EXPECT_EQ(backend->anonKey(), key) << "the anon key is derived from the kept secret";
    EXPECT_EQ(signIn("hana@example.com").status, 200);
    EXPECT_EQ(get("/auth/v1/user", session.body["access_token"]).status, 200);
    EXPECT_EQ(post("/auth/v1/token?grant_type=refresh_token", {{"refresh_token", session.body["refresh_token"]}}).status, 200);
}

TEST_F(BackendAuth, repeatedFailedSignInsAreRefusedWithTooManyRequests) {
    restartBackend({"--signin-attempts", "3"});
    ASSERT_EQ(signUp("ivan@example.com").status, 200);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(signIn("ivan@example.com", "guess " + std::to_string(i)).status, 400);
    auto limited = signIn("ivan@example.com"); // even the right password waits for the window to pass
    EXPECT_EQ(limited.status, 429);
    EXPECT_EQ(limited.body["code"], "over_request_rate_limit");
    EXPECT_FALSE(limited.body["msg"].get<std::string>().empty());
    // The client that made the failures is held back for other addresses too.
    EXPECT_EQ(signIn("someone-else@example.com").status, 429);
}

TEST_F(BackendAuth, malformedRequestsGetCleanJsonErrors) {
    ASSERT_EQ(signUp("jo@example.com").status, 200);
    struct Case {
        const char* what;
        Reply reply;
        int status;
        const char* code;
    };
    std::vector<Case> cases = {
        {"malformed JSON", postRaw("/auth/v1/signup", R"({"email": "x@y.co", )", "application/json"), 400, "bad_json"},
        {"array body", postRaw("/auth/v1/signup", "[1,2]", "application/json"), 400, "bad_json"},
        {"wrong content type", postRaw("/auth/v1/signup", "email=x@y.co", "application/x-www-form-urlencoded"), 415,
         "bad_content_type"},
        {"oversized body", postRaw("/auth/v1/signup", std::string(2 * 1024 * 1024, 'x'), "application/json"), 413,
         "payload_too_large"},
        {"unknown route", get("/auth/v1/nowhere"), 404, "not_found"},
        {"unknown grant", post("/auth/v1/token?grant_type=magic", json::object()), 400, "unsupported_grant_type"},
        {"user without session", get("/auth/v1/user"), 401, "no_authorization"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.reply.status, c.status) << c.what << ": " << c.reply.raw;
        EXPECT_EQ(c.reply.body["code"], c.code) << c.what;
    }
    auto restUnknown = get("/rest/v1/nothing");
    EXPECT_EQ(restUnknown.status, 404);
    EXPECT_TRUE(restUnknown.body.contains("message"));
    EXPECT_EQ(signIn("jo@example.com").status, 200);
}

TEST_F(BackendAuth, logsNameRequestsButNoSecrets) {
    auto created = signUp("kim@example.com", "hunter2 hunter2");
    ASSERT_EQ(created.status, 200);
    auto refreshed = post("/auth/v1/token?grant_type=refresh_token", {{"refresh_token", created.body["refresh_token"]}});
    ASSERT_EQ(refreshed.status, 200);
    ASSERT_EQ(backend->stop(), 0); // a request's line is written after its answer: stop to read them all
    std::string log = backend->logText();
    EXPECT_NE(log.find(R"("path":"/auth/v1/token")"), std::string::npos);
    EXPECT_NE(log.find(R"("status":200)"), std::string::npos);
    for (std::string secret : {std::string("hunter2"), std::string(BackendProcess::kJwtSecret),
                               created.body["access_token"].get<std::string>(),
                               created.body["refresh_token"].get<std::string>(), std::string("grant_type")}) {
        EXPECT_EQ(log.find(secret), std::string::npos) << secret;
    }
}

TEST(BackendCommandLine, helpListsSettingsAndBadSettingsFail) {
    FILE* help = ::popen(QUORVEL_BACKEND_EXE " --help", "r");
    ASSERT_NE(help, nullptr);
    std::string text;
    char buffer[512];
    while (size_t n = std::fread(buffer, 1, sizeof buffer, help)) text.append(buffer, n);
    EXPECT_EQ(::pclose(help), 0);
    EXPECT_NE(text.find("--listen HOST:PORT"), std::string::npos);
    EXPECT_NE(text.find("QUORVEL_JWT_SECRET"), std::string::npos);
    EXPECT_NE(::system(QUORVEL_BACKEND_EXE " --listen nowhere --data /tmp/x 2>/dev/null"), 0);
}

TEST_F(BackendAuth, racingRequestsNeitherDuplicateAccountsNorDoubleSpendARefreshToken) {
    std::vector<Reply> signUps(4);
    {
        std::vector<std::thread> threads;
        for (size_t i = 0; i < signUps.size(); ++i) {
            threads.emplace_back([&, i] { signUps[i] = signUp("lee@example.com", "password " + std::to_string(i)); });
        }
        for (auto& t : threads) t.join();
    }
    int sessions = 0;
    std::string winner;
    for (size_t i = 0; i < signUps.size(); ++i) {
        EXPECT_EQ(signUps[i].status, 200) << signUps[i].raw;
        if (signUps[i].body.contains("access_token")) {
            ++sessions;
            winner = "password " + std::to_string(i);
        }
    }
    ASSERT_EQ(sessions, 1);

    auto session = signIn("lee@example.com", winner);
    ASSERT_EQ(session.status, 200);
    std::vector<Reply> refreshes(4);
    {
        std::vector<std::thread> threads;
        for (size_t i = 0; i < refreshes.size(); ++i) {
            threads.emplace_back([&, i] {
                refreshes[i] = post("/auth/v1/token?grant_type=refresh_token", {{"refresh_token", session.body["refresh_token"]}});
            });
        }
        for (auto& t : threads) t.join();
    }
    int granted = 0;
    for (const auto& r : refreshes) {
        EXPECT_TRUE(r.status == 200 || r.status == 400) << r.raw;
        granted += r.status == 200 ? 1 : 0;
    }
    EXPECT_LE(granted, 1) << "one refresh token buys at most one new session";
}
