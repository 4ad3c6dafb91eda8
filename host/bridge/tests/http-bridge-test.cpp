/*
 * Drives HttpBridge against a real loopback server. The tests check that method, headers and body
 * arrive, that requests stay within a Scope, that in-scope redirects are followed, that the header
 * limit and caller cancellation are honoured, and that large bodies pass through intact. SetUp
 * registers the handlers and starts the LocalServer. Handlers that must stall wait on the shared
 * Gate, and the /hold handler fulfils the promise `arrived` once its request reaches the server.
 * Request counts on each server show whether any traffic was sent at all.
 */
#include "quorvel/bridge/http-bridge.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <mutex>

#include "local-server.h"

namespace quorvel::bridge {
namespace {

using namespace std::chrono_literals;
using quorvel::testing::LocalServer;

// A gate that server handlers wait on; opened by the test (and always at teardown, so the server
// can stop). Waits are bounded so a broken test cannot hang the run.
class Gate {
  public:
    // Sets the flag under the mutex and wakes every waiter. Opening again leaves the flag true.
    void open() {
        std::lock_guard lock(m_mutex);
        m_open = true;
        m_changed.notify_all();
    }
    // Returns false if the limit passes while the gate is still closed, so a handler stops waiting
    // after 10 s by default.
    bool wait(std::chrono::milliseconds limit = 10s) {
        std::unique_lock lock(m_mutex);
        // The predicate guards against spurious wakeups and returns at once if the gate is already
        // open.
        return m_changed.wait_for(lock, limit, [&] { return m_open; });
    }

  private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_open = false;
};

class HttpBridgeTest : public ::testing::Test {
  protected:
    void SetUp() override {
        auto& s = server.server;
        // Joins X-Trace, Content-Type, Host and the body with '|', so one string shows exactly
        // which headers reached the server.
        s.Post("/echo", [](const httplib::Request& req, httplib::Response& res) {
            std::string seen = req.get_header_value("X-Trace") + "|" + req.get_header_value("Content-Type") +
                               "|" + req.get_header_value("Host") + "|" + req.body;
            res.set_header("X-Answer", "42");
            res.set_content(seen, "text/plain");
        });
        s.Get("/hold", [this](const httplib::Request&, httplib::Response& res) {
            // arrived is a single promise, so /hold is requested at most once per test; a second
            // set_value on it would throw.
            arrived.set_value();
            release.wait();
            res.set_content("late", "text/plain");
        });
        s.Get("/slow-body", [](const httplib::Request&, httplib::Response& res) {
            // Four parts with 150 ms pauses make the body take about 600 ms, longer than the 200
            // ms header limit used against it.
            res.set_chunked_content_provider("application/octet-stream", [](size_t, httplib::DataSink& sink) {
                for (int i = 0; i < 4; ++i) {
                    const std::string part = "part" + std::to_string(i) + ";";
                    sink.write(part.data(), part.size());
                    std::this_thread::sleep_for(150ms);
                }
                sink.done();
                return true;
            });
        });
        s.Get("/held-body", [this](const httplib::Request&, httplib::Response& res) {
            // A type the server does not compress, so each chunk leaves at once.
            res.set_chunked_content_provider("application/octet-stream",
                                             [this](size_t, httplib::DataSink& sink) {
                                                 // The first chunk goes out, then the body stalls
                                                 // until the gate opens.
                                                 sink.write("first", 5);
                                                 release.wait();
                                                 sink.done();
                                                 return true;
                                             });
        });
        s.Get("/big", [](const httplib::Request&, httplib::Response& res) {
            // 4 MiB of 'x' with a letter at each 4096-byte boundary, cycling a..z, so a lost or
            // reordered block is caught. Offset 0 holds 'a', offset 4096 holds 'b', and offset
            // 26*4096 holds 'a' again.
            std::string body(4 * 1024 * 1024, 'x');
            for (size_t i = 0; i < body.size(); i += 4096)
                body[i] = static_cast<char>('a' + (i / 4096) % 26);
            res.set_content(body, "application/octet-stream");
        });
        s.Get(R"(/status/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
            // The number in the path becomes the status, so /status/204 answers 204 with no
            // content.
            res.status = std::stoi(req.matches[1]);
        });
        s.Post("/moved/302",
               [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/landing", 302); });
        s.Post("/moved/307",
               [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/landing", 307); });
        // Reports the method and body that reached the landing page: a 302 shows "GET:" and a 307
        // shows "POST:form".
        auto landing = [](const httplib::Request& req, httplib::Response& res) {
            res.set_content(req.method + ":" + req.body, "text/plain");
        };
        s.Get("/landing", landing);
        s.Post("/landing", landing);
        server.start();
    }

    void TearDown() override {
        // Opening the gate first releases any handler still blocked on it, which stop would
        // otherwise wait for.
        release.open();
        server.stop();
    }

    // headerTimeout defaults to 5 s. Tests that expect a timeout pass 200 ms.
    HttpBridge bridgeFor(std::vector<std::string> origins, std::chrono::milliseconds headerTimeout = 5s) {
        auto scope = Scope::fromOrigins(origins);
        EXPECT_TRUE(scope.ok());
        return HttpBridge(scope.value(), headerTimeout);
    }

    LocalServer server;
    // Fulfilled by /hold when its request reaches the server; tests wait on its future.
    std::promise<void> arrived;
    // Holds the /hold and /held-body handlers until a test or TearDown opens it.
    Gate release;
};

TEST_F(HttpBridgeTest, sendsMethodHeadersAndBodyAndReturnsStatusHeadersAndBody) {
    HttpBridge bridge = bridgeFor({server.origin()});
    // A lower-case method and a caller-supplied Host header go in; the echo shows the Host that
    // actually arrived.
    auto response = bridge.fetch({"post",
                                  server.url("/echo"),
                                  {{"X-Trace", "abc"}, {"Host", "evil.example"}},
                                  std::string("payload")});
    ASSERT_TRUE(response.ok()) << response.error().message;
    EXPECT_EQ(response->status, 200);
    EXPECT_EQ(response->statusText, "OK");
    EXPECT_EQ(response->url, server.url("/echo"));
    // Header lookup ignores case, so X-ANSWER finds the X-Answer header.
    EXPECT_EQ(response->header("X-ANSWER"), "42");
    auto body = response->body.readAll();
    ASSERT_TRUE(body.ok());
    // No content type invented for a raw body; the Host header names the URL's host, not the caller's.
    EXPECT_EQ(*body, "abc||127.0.0.1:" + std::to_string(server.port) + "|payload");
}

TEST_F(HttpBridgeTest, urlOutsideTheScopeIsRefusedWithoutAnyTraffic) {
    LocalServer other;
    other.server.Get(
        "/", [](const httplib::Request&, httplib::Response& res) { res.set_content("x", "text/plain"); });
    other.start();
    HttpBridge bridge = bridgeFor({server.origin()});
    // Three refused forms: another loopback server on a different port, user information in front
    // of the allowed host, and text that is not a URL.
    for (const std::string& url :
         {other.url("/"), "http://user@127.0.0.1:" + std::to_string(server.port) + "/echo",
          std::string("not a url")}) {
        auto response = bridge.bridgedFetch({"GET", url, {}, std::nullopt});
        ASSERT_FALSE(response.ok()) << url;
        EXPECT_EQ(response.error().message, "url not allowed on the configured scope: " + url);
        EXPECT_EQ(response.error().code, kUrlNotAllowed);
    }
    // Zero requests on both servers shows the refusal happens before any connection is made.
    EXPECT_EQ(server.requests, 0);
    EXPECT_EQ(other.requests, 0);
}

TEST_F(HttpBridgeTest, redirectsInsideTheScopeAreFollowedWithFetchMethodRules) {
    HttpBridge bridge = bridgeFor({server.origin()});
    auto seeOther = bridge.fetch({"POST", server.url("/moved/302"), {}, std::string("form")});
    ASSERT_TRUE(seeOther.ok()) << seeOther.error().message;
    EXPECT_EQ(seeOther->url, server.url("/landing"));
    // A 302 turns the POST into a GET without a body, while a 307 keeps both method and body.
    EXPECT_EQ(seeOther->body.readAll().value(), "GET:");

    auto temporary = bridge.fetch({"POST", server.url("/moved/307"), {}, std::string("form")});
    ASSERT_TRUE(temporary.ok()) << temporary.error().message;
    EXPECT_EQ(temporary->body.readAll().value(), "POST:form");
}

TEST_F(HttpBridgeTest, redirectLeavingTheScopeFailsWithoutContactingItsTarget) {
    LocalServer outside;
    outside.server.Get(
        "/", [](const httplib::Request&, httplib::Response& res) { res.set_content("x", "text/plain"); });
    outside.start();
    const std::string target = outside.url("/");
    // The redirect points at another loopback port, so it leaves the scope even though the host is
    // the same.
    server.server.Get("/away",
                      [&](const httplib::Request&, httplib::Response& res) { res.set_redirect(target); });
    HttpBridge bridge = bridgeFor({server.origin()});
    auto response = bridge.fetch({"GET", server.url("/away"), {}, std::nullopt});
    ASSERT_FALSE(response.ok());
    EXPECT_EQ(response.error().message, "url not allowed on the configured scope: " + target);
    // The outside server counts nothing, so the redirect target was checked before it could be
    // contacted.
    EXPECT_EQ(outside.requests, 0);
}

TEST_F(HttpBridgeTest, headerLimitCancelsARequestWhoseHeadersAreLate) {
    // A 200 ms header limit against /hold, which sends nothing until the gate opens at teardown.
    HttpBridge bridge = bridgeFor({server.origin()}, 200ms);
    auto response = bridge.bridgedFetch({"GET", server.url("/hold"), {}, std::nullopt});
    ASSERT_FALSE(response.ok());
    // A timeout carries the same message as a cancel but the code kTimeout. The request did reach
    // the server, exactly once.
    EXPECT_EQ(response.error().message, "Request cancelled");
    EXPECT_EQ(response.error().code, kTimeout);
    EXPECT_EQ(server.requests, 1);
}

TEST_F(HttpBridgeTest, bodySlowerThanTheHeaderLimitIsStillReadInFull) {
    // The header limit only covers the wait for headers; the body may keep arriving after it.
    HttpBridge bridge = bridgeFor({server.origin()}, 200ms); // the body takes about 600 ms
    auto response = bridge.bridgedFetch({"GET", server.url("/slow-body"), {}, std::nullopt});
    ASSERT_TRUE(response.ok()) << response.error().message;
    auto body = response->body.readAll();
    ASSERT_TRUE(body.ok()) << body.error().message;
    EXPECT_EQ(*body, "part0;part1;part2;part3;");
}

TEST_F(HttpBridgeTest, callerCancelBeforeTheCallSendsNothing) {
    HttpBridge bridge = bridgeFor({server.origin()});
    CancelSignal cancel;
    // Cancelled before the call, so the call fails with kCancelled and the server counts no
    // request.
    cancel.cancel();
    auto response = bridge.bridgedFetch({"GET", server.url("/hold"), {}, std::nullopt}, cancel);
    ASSERT_FALSE(response.ok());
    EXPECT_EQ(response.error().message, "Request cancelled");
    EXPECT_EQ(response.error().code, kCancelled);
    EXPECT_EQ(server.requests, 0);
}

TEST_F(HttpBridgeTest, callerCancelWhileWaitingForTheResponseFailsTheCallAtOnce) {
    HttpBridge bridge = bridgeFor({server.origin()}); // the header limit (5 s) is still running
    CancelSignal cancel;
    auto call = std::async(std::launch::async, [&] {
        return bridge.bridgedFetch({"GET", server.url("/hold"), {}, std::nullopt}, cancel);
    });
    // Waiting on arrived ensures the request is already inside the handler. This tests a cancel
    // during the header wait, not one before sending.
    ASSERT_EQ(arrived.get_future().wait_for(10s), std::future_status::ready);
    cancel.cancel();
    // The call must be ready within 2 s while the header limit is 5 s, so the cancel ended the
    // wait, not the timeout.
    ASSERT_EQ(call.wait_for(2s), std::future_status::ready); // long before the 5 s limit
    auto response = call.get();
    ASSERT_FALSE(response.ok());
    EXPECT_EQ(response.error().message, "Request cancelled");
    EXPECT_EQ(response.error().code, kCancelled);
}

TEST_F(HttpBridgeTest, callerCancelDuringTheBodyErrorsTheNextRead) {
    HttpBridge bridge = bridgeFor({server.origin()});
    CancelSignal cancel;
    auto response = bridge.bridgedFetch({"GET", server.url("/held-body"), {}, std::nullopt}, cancel);
    ASSERT_TRUE(response.ok()) << response.error().message;
    // readChunk yields an optional: one value per chunk, and an empty optional at the end of the
    // body.
    auto first = response->body.readChunk();
    ASSERT_TRUE(first.ok());
    EXPECT_EQ(first->value_or(""), "first");
    cancel.cancel();
    // After the cancel, the next read fails even though the server still holds the rest of the
    // body.
    auto next = response->body.readChunk();
    ASSERT_FALSE(next.ok());
    EXPECT_EQ(next.error().message, "Request cancelled");
}

TEST_F(HttpBridgeTest, bodylessStatusesEndWithoutARead) {
    HttpBridge bridge = bridgeFor({server.origin()});
    // Responses with 204, 205 and 304 carry no body, so the first read already reports the end.
    for (int status : {204, 205, 304}) {
        auto response =
            bridge.fetch({"GET", server.url("/status/" + std::to_string(status)), {}, std::nullopt});
        ASSERT_TRUE(response.ok()) << status << ": " << response.error().message;
        EXPECT_EQ(response->status, status);
        auto chunk = response->body.readChunk();
        ASSERT_TRUE(chunk.ok());
        EXPECT_FALSE(chunk->has_value()) << status;
    }
}

TEST_F(HttpBridgeTest, largeBodyArrivesIntactThroughTheBoundedBuffer) {
    HttpBridge bridge = bridgeFor({server.origin()});
    auto response = bridge.fetch({"GET", server.url("/big"), {}, std::nullopt});
    ASSERT_TRUE(response.ok());
    // The pause lets the bridge's reader fill its buffer and stop, so the read below resumes a
    // paused transfer.
    std::this_thread::sleep_for(50ms); // let the worker fill its buffer and pause
    auto body = response->body.readAll();
    ASSERT_TRUE(body.ok()) << body.error().message;
    ASSERT_EQ(body->size(), 4u * 1024 * 1024);
    // Checks every marked offset against the pattern written by /big.
    for (size_t i = 0; i < body->size(); i += 4096)
        ASSERT_EQ((*body)[i], static_cast<char>('a' + (i / 4096) % 26)) << i;
}

TEST_F(HttpBridgeTest, requestsRunConcurrentlyAndAnUnreadBodyHoldsBackNoOther) {
    constexpr int kParallel = 8;
    std::mutex mutex;
    std::condition_variable changed;
    // Counts the handlers entered. Each one waits until all kParallel are inside at once, or until
    // 10 s pass.
    int gathered = 0;
    server.server.Get("/gather", [&](const httplib::Request&, httplib::Response& res) {
        std::unique_lock lock(mutex);
        ++gathered;
        changed.notify_all();
        // Answers "together" only when all requests were in flight at the same time. (The test server's
        // listen backlog is 5, so the last connections may be accepted after a SYN retry.)
        const bool together = changed.wait_for(lock, 10s, [&] { return gathered == kParallel; });
        res.set_content(together ? "together" : "alone", "text/plain");
    });
    HttpBridge bridge = bridgeFor({server.origin()});

    // A 4 MiB body is left unread while the other requests run, to show it does not hold them
    // back.
    auto unread = bridge.fetch({"GET", server.url("/big"), {}, std::nullopt});
    ASSERT_TRUE(unread.ok());

    std::vector<std::future<std::string>> calls;
    for (int i = 0; i < kParallel; ++i)
        calls.push_back(std::async(std::launch::async, [&] {
            auto response = bridge.bridgedFetch({"GET", server.url("/gather"), {}, std::nullopt});
            if (!response) return response.error().message;
            return response->body.readAll().value();
        }));
    // Each call must return "together", which needs all eight requests in flight at the same time
    // alongside the unread body.
    for (auto& call : calls)
        EXPECT_EQ(call.get(), "together");
    // The held body is still complete after the other requests have finished.
    EXPECT_EQ(unread->body.readAll().value().size(), 4u * 1024 * 1024);
}

TEST(HttpBridgeNetworkTest, nothingListeningIsANetworkError) {
    // The port was bound and released, so nothing listens there. A refused connection must give
    // kNetworkError with a non-empty message.
    const std::string origin = "http://127.0.0.1:" + std::to_string(quorvel::testing::unusedLoopbackPort());
    HttpBridge bridge(Scope::fromOrigins({origin}).value());
    auto response = bridge.bridgedFetch({"GET", origin + "/", {}, std::nullopt});
    ASSERT_FALSE(response.ok());
    EXPECT_EQ(response.error().code, kNetworkError);
    EXPECT_FALSE(response.error().message.empty());
}

} // namespace
} // namespace quorvel::bridge
