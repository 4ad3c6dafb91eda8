/*
 * Checks BackendClient against an in-process HTTP server. Each fixture route either records the
 * request it got into a Seen under a mutex and answers a fixed JSON array, or answers with a fixed
 * error status and body. Tests send through the client, then read lastSeen() to check the headers,
 * query and body that reached the wire, or check how error bodies and transport failures turn into
 * error fields. Session tests use a KeyValueStore in a temporary folder, and a second store opened
 * on the same folder stands for a restart. The bridge allows only the server's origin, which the
 * transport test relies on.
 */
#include "quorvel/data/backend-client.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <mutex>

#include "local-server.h"
#include "temp-dir.h"

namespace quorvel::data {
namespace {

using quorvel::testing::LocalServer;

// An arbitrary string; tests only compare it with the apikey and Authorization headers that were
// sent.
constexpr char kAnonKey[] = "anon.key.value";
// A session as JSON: its access_token must become the bearer, and access_token, refresh_token and
// expires_at must come back after a reload.
constexpr char kSession[] =
    R"({"access_token":"user-token","token_type":"bearer","expires_in":3600,"expires_at":1900000000,)"
    R"("refresh_token":"refresh-1","user":{"id":"u1","email":"a@b.c"}})";

// What the server saw of the last request.
struct Seen {
    std::string method, path, query, body;
    httplib::Headers headers;

    std::string header(const std::string& name) const {
        auto it = headers.find(name);
        return it == headers.end() ? "<none>" : it->second;
    }
    size_t count(const std::string& name) const { return headers.count(name); }
};

class BackendClientTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Handlers run on the server's threads, so the record is written under the same mutex that
        // lastSeen reads under.
        auto record = [this](const httplib::Request& req, httplib::Response& res) {
            std::lock_guard lock(mutex);
            seen = Seen{req.method, req.path, "", req.body, req.headers};
            // req.path carries no query string, so the raw query is cut from the target after the
            // first '?'.
            if (auto query = req.target.find('?'); query != std::string::npos)
                seen.query = req.target.substr(query + 1);
            res.set_content(R"([{"id":1}])", "application/json");
        };
        auto& s = server.server;
        s.Get("/rest/v1/certificates", record);
        s.Post("/rest/v1/certificates", record);
        s.Post("/auth/v1/token", record);
        // Builds a handler that answers with a fixed status, body and content type, each captured
        // by value so the handler outlives this call.
        auto fail = [](int status, std::string body, std::string type) {
            return [=](const httplib::Request&, httplib::Response& res) {
                res.status = status;
                res.set_content(body, type);
            };
        };
        s.Post("/rest/v1/clients",
               fail(409,
                    R"({"message":"duplicate key value violates unique constraint \"clients_pkey\"",)"
                    R"("code":"23505","details":"Key (id)=(1) already exists.","hint":null})",
                    "application/json"));
        s.Post("/auth/v1/signin",
               fail(400, R"({"code":"invalid_credentials","msg":"Invalid login credentials"})",
                    "application/json"));
        s.Post("/auth/v1/legacy",
               fail(422, R"({"code":422,"error_code":"weak_password","msg":"Password is too weak"})",
                    "application/json"));
        s.Post("/auth/v1/refresh",
               fail(400, R"({"error":"invalid_grant","error_description":"Refresh Token Not Found"})",
                    "application/json"));
        s.Post("/functions/v1/broken", fail(502, "upstream unavailable", "text/plain"));
        server.start();

        settings = {server.origin(), kAnonKey, "https://quorvel.app"};
        // The bridge allows only the test server's origin; value() throws if that scope cannot be
        // built.
        bridge.emplace(bridge::Scope::fromOrigins({server.origin()}).value());
    }

    Seen lastSeen() {
        std::lock_guard lock(mutex);
        return seen;
    }

    LocalServer server;
    std::mutex mutex;
    Seen seen;
    quorvel::testing::TempDir dir;
    KeyValueStore store{dir.path};
    BackendSettings settings;
    std::optional<bridge::HttpBridge> bridge;
};

// Before setSession the bearer is the anon key; afterwards it is the session's access token while
// apikey stays the anon key. Content-Type appears only when a body is sent.
TEST_F(BackendClientTest, tableRequestsCarryKeyBearerAndProfileHeaders) {
    BackendClient client(settings, store, *bridge);
    auto read = client.request("GET", "/rest/v1/certificates", "select=*&id=eq.5");
    ASSERT_TRUE(read.ok()) << read.error().message;
    EXPECT_EQ(read->status, 200);
    EXPECT_EQ(read->body, R"([{"id":1}])");
    EXPECT_EQ(read->header("Content-Type"), "application/json");
    Seen got = lastSeen();
    EXPECT_EQ(got.query, "select=*&id=eq.5");
    EXPECT_EQ(got.header("apikey"), kAnonKey);
    EXPECT_EQ(got.header("Authorization"), std::string("Bearer ") + kAnonKey);
    EXPECT_EQ(got.header("Accept-Profile"), "quorvel");
    EXPECT_EQ(got.header("Content-Profile"), "quorvel");
    EXPECT_EQ(got.header("Content-Type"), "<none>");
    EXPECT_EQ(got.header("Accept-Encoding"), "gzip") << "one encoding, never the backend's slow brotli";

    ASSERT_TRUE(client.setSession(kSession).ok());
    auto write = client.request("POST", "/rest/v1/certificates", "", std::string(R"({"id":2})"),
                                {{"Prefer", "return=representation"}});
    ASSERT_TRUE(write.ok()) << write.error().message;
    got = lastSeen();
    EXPECT_EQ(got.body, R"({"id":2})");
    EXPECT_EQ(got.header("apikey"), kAnonKey);
    EXPECT_EQ(got.header("Authorization"), "Bearer user-token");
    EXPECT_EQ(got.header("Content-Type"), "application/json");
    EXPECT_EQ(got.header("Prefer"), "return=representation");
}

// The extra header is named in lower case, yet a count of one shows it replaced the default Accept
// rather than adding a second.
TEST_F(BackendClientTest, authRequestsHaveNoProfileHeadersAndExtraHeadersReplaceDefaults) {
    BackendClient client(settings, store, *bridge);
    auto response = client.request("POST", "/auth/v1/token", "grant_type=password", std::string("{}"),
                                   {{"accept", "application/vnd.pgrst.object+json"}});
    ASSERT_TRUE(response.ok()) << response.error().message;
    Seen got = lastSeen();
    EXPECT_EQ(got.path, "/auth/v1/token");
    EXPECT_EQ(got.header("Accept-Profile"), "<none>");
    EXPECT_EQ(got.header("Content-Profile"), "<none>");
    EXPECT_EQ(got.count("Accept"), 1u);
    EXPECT_EQ(got.header("Accept"), "application/vnd.pgrst.object+json");
}

TEST_F(BackendClientTest, errorBodiesBecomeErrorsWithMessageAndCodeUnchanged) {
    BackendClient client(settings, store, *bridge);
    struct Case {
        const char* path;
        int status;
        std::string message, code, details;
    };
    // Each case is one body shape: the table layer's message, code and details; auth's msg with a
    // string code; auth's msg with a numeric code beside error_code, where error_code is what
    // comes out; OAuth's error and error_description; a plain-text body taken as the message; and
    // an unrouted path that falls back to "HTTP" and the status.
    const Case cases[] = {
        {"/rest/v1/clients", 409, R"(duplicate key value violates unique constraint "clients_pkey")", "23505",
         "Key (id)=(1) already exists."},
        {"/auth/v1/signin", 400, "Invalid login credentials", "invalid_credentials", ""},
        {"/auth/v1/legacy", 422, "Password is too weak", "weak_password", ""},
        {"/auth/v1/refresh", 400, "Refresh Token Not Found", "invalid_grant", ""},
        {"/functions/v1/broken", 502, "upstream unavailable", "", ""},
        {"/rest/v1/no-such-route", 404, "HTTP 404", "", ""},
    };
    for (const Case& c : cases) {
        auto response = client.request("POST", c.path, "", std::string("{}"));
        ASSERT_FALSE(response.ok()) << c.path;
        EXPECT_EQ(response.error().status, c.status) << c.path;
        EXPECT_EQ(response.error().message, c.message) << c.path;
        EXPECT_EQ(response.error().code, c.code) << c.path;
        EXPECT_EQ(response.error().details, c.details) << c.path;
        EXPECT_EQ(response.error().hint, "") << c.path;
    }
}

TEST_F(BackendClientTest, sessionIsStoredUnderTheHostKeyAndReloadedByTheNextClient) {
    {
        // This client's scope ends before the reload, so the second client sees only what reached
        // the file; "127" is the first label of the loopback host.
        BackendClient client(settings, store, *bridge);
        EXPECT_EQ(client.storageKey(), "quorvel-127-auth-token");
        EXPECT_FALSE(client.currentSession());
        ASSERT_TRUE(client.setSession(kSession).ok());
        EXPECT_EQ(store.get("quorvel-127-auth-token").value(), kSession);
    }
    // A second store on the same folder stands for a restart of the app.
    KeyValueStore sameFile(dir.path);
    BackendClient restarted(settings, sameFile, *bridge);
    auto session = restarted.currentSession();
    ASSERT_TRUE(session);
    EXPECT_EQ(session->accessToken, "user-token");
    EXPECT_EQ(session->refreshToken, "refresh-1");
    EXPECT_EQ(session->expiresAt, 1900000000);

    // After clearing, the stored value is gone and requests go back to the anon key as bearer.
    ASSERT_TRUE(restarted.clearSession().ok());
    EXPECT_FALSE(restarted.currentSession());
    EXPECT_EQ(store.get("quorvel-127-auth-token").value(), std::nullopt);
    ASSERT_TRUE(restarted.request("GET", "/rest/v1/certificates").ok());
    EXPECT_EQ(lastSeen().header("Authorization"), std::string("Bearer ") + kAnonKey);
}

TEST_F(BackendClientTest, sessionsWithoutAnAccessTokenAreRefusedAndIgnoredAtLoad) {
    // A stored value that is not JSON is skipped at construction instead of making it fail.
    ASSERT_TRUE(store.set("quorvel-127-auth-token", "not json").ok());
    BackendClient client(settings, store, *bridge);
    EXPECT_FALSE(client.currentSession());
    // An empty object, an empty access token, a JSON array and truncated JSON each fail with
    // invalid_session, and none of them installs a session.
    for (const char* bad : {"{}", R"({"access_token":""})", "[]", "{"}) {
        auto set = client.setSession(bad);
        ASSERT_FALSE(set.ok()) << bad;
        EXPECT_EQ(set.error().code, "invalid_session");
    }
    EXPECT_FALSE(client.currentSession());
}

TEST_F(BackendClientTest, transportFailuresKeepTheBridgeErrorCode) {
    // The base URL points at an unused loopback port that the fixture's bridge does not allow, so
    // the request fails with url_not_allowed.
    BackendSettings elsewhere = settings;
    elsewhere.baseUrl = "http://127.0.0.1:" + std::to_string(quorvel::testing::unusedLoopbackPort());
    BackendClient outOfScope(elsewhere, store, *bridge);
    auto refused = outOfScope.request("GET", "/rest/v1/certificates");
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().code, "url_not_allowed");

    // A bridge scoped to that origin lets the request through, and the closed port then gives
    // network_error.
    bridge::HttpBridge open(bridge::Scope::fromOrigins({elsewhere.baseUrl}).value());
    BackendClient offline(elsewhere, store, open);
    auto failed = offline.request("GET", "/rest/v1/certificates");
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error().code, "network_error");
}

TEST(SessionStorageKeyTest, usesTheFirstLabelOfTheBackendHost) {
    EXPECT_EQ(sessionStorageKey("http://127.0.0.1:54321"), "quorvel-127-auth-token");
    EXPECT_EQ(sessionStorageKey("https://abcd.backend.example.org"), "quorvel-abcd-auth-token");
    EXPECT_EQ(sessionStorageKey("http://localhost:3000"), "quorvel-localhost-auth-token");
}

// Letters, digits and - . _ ~ stay as they are, and every other byte becomes %XX in upper-case
// hex; the multi-byte UTF-8 character in the third case is encoded byte by byte.
TEST(EncodeQueryValueTest, leavesUnreservedBytesAndEncodesTheRest) {
    EXPECT_EQ(encodeQueryValue("eq.Smith & Sons/Ltd"), "eq.Smith%20%26%20Sons%2FLtd");
    EXPECT_EQ(encodeQueryValue("in.(\"a,b\",c)"), "in.%28%22a%2Cb%22%2Cc%29");
    EXPECT_EQ(encodeQueryValue("caf\xC3\xA9~_-"), "caf%C3%A9~_-");
}

} // namespace
} // namespace quorvel::data
