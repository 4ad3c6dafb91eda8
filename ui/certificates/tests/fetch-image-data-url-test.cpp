/*
 * Checks that fetchImageDataUrl turns an HTTP image response into a base64 data URL, and that it
 * yields nothing on any failure. Each test starts ImageServer, a real httplib server on a loopback
 * port. It then builds a bridge::Scope that admits only that server's origin and hands the
 * resulting HttpBridge to fetchImageDataUrl. The scope has to be built after the server, because
 * the origin carries the port the server bound.
 */
#include "quorvel/certificates/fetch-image-data-url.h"
#include "quorvel/certificates/pdf-writer.h"

#include <httplib.h>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

using namespace quorvel::certificates;
using namespace quorvel;

namespace {

// A real server on a free loopback port.
class ImageServer {
  public:
    ImageServer() {
        server.Get("/logo.png", [](const httplib::Request&, httplib::Response& res) {
            // The length 10 is passed explicitly because the body holds a zero byte, which would
            // end a plain C string early.
            res.set_content(std::string("\x89PNG\r\n\x1a\n\0\xff", 10), "image/png");
        });
        server.Get("/photo", [](const httplib::Request&, httplib::Response& res) {
            // The media type has mixed case and a parameter; the expected data URL shows it
            // lower-cased with the parameter dropped.
            res.set_content("abc", "Image/JPEG; charset=binary");
        });
        server.Get("/odd-type", [](const httplib::Request&, httplib::Response& res) {
            // A type with stray characters after it; the expected result replaces it with the
            // generic binary type.
            res.set_content("abc", "image/png,<script>");
        });
        server.Get("/missing", [](const httplib::Request&, httplib::Response& res) {
            res.status = 404;
            res.set_content("not here", "text/plain");
        });
        // Lets the system pick a free port, so test runs do not collide; listening then happens on
        // its own thread.
        port = server.bind_to_any_port("127.0.0.1");
        thread = std::thread([this] { server.listen_after_bind(); });
        // Waits until the server accepts requests, so the first fetch cannot race the start.
        while (!server.is_running())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ~ImageServer() {
        // stop must come before join, since listen_after_bind only returns once the server stops.
        server.stop();
        thread.join();
    }
    std::string url(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(port) + path;
    }

    httplib::Server server;
    int port = 0;
    std::thread thread;
};

} // namespace

TEST(FetchImageDataUrl, bodyBecomesADataUrlWithTheResponseMediaType) {
    ImageServer server;
    auto scope = bridge::Scope::fromOrigins({"http://127.0.0.1:" + std::to_string(server.port)});
    ASSERT_TRUE(scope.ok());
    bridge::HttpBridge http(*scope);
    EXPECT_EQ(fetchImageDataUrl(http, server.url("/logo.png")),
              "data:image/png;base64," + pdf::encodeBase64(std::string("\x89PNG\r\n\x1a\n\0\xff", 10)));
    EXPECT_EQ(fetchImageDataUrl(http, server.url("/photo")), "data:image/jpeg;base64,YWJj");
    EXPECT_EQ(fetchImageDataUrl(http, server.url("/odd-type")), "data:application/octet-stream;base64,YWJj");
}

TEST(FetchImageDataUrl, everyFailureGivesNothing) {
    ImageServer server;
    auto scope = bridge::Scope::fromOrigins({"http://127.0.0.1:" + std::to_string(server.port)});
    ASSERT_TRUE(scope.ok());
    bridge::HttpBridge http(*scope);
    EXPECT_FALSE(fetchImageDataUrl(http, server.url("/missing")));
    // Refused because the bridge's scope admits only the local server's origin.
    EXPECT_FALSE(fetchImageDataUrl(http, "https://outside.example/logo.png")) << "outside the bridge's scope";
    EXPECT_FALSE(fetchImageDataUrl(http, "not a url"));
    bridge::CancelSignal cancelled;
    cancelled.cancel();
    // The signal is raised before the call, so even a reachable, in-scope URL yields nothing.
    EXPECT_FALSE(fetchImageDataUrl(http, server.url("/logo.png"), cancelled));
    // Leaves the port closed; the destructor's stop and join still run afterwards.
    server.server.stop();
    EXPECT_FALSE(fetchImageDataUrl(http, server.url("/logo.png"))) << "nothing listening";
}
