/*
 * Turns command-line options into a running HTTP server bound to a loopback address.
 * `WebServer::create` checks the listen address, port, data folder and backend address, builds an
 * `HttplibServer` and binds it before returning, so the caller only has to call `run()` and later
 * `stop()`. Every request for any path and for GET, POST, PUT, PATCH or DELETE goes to `answer`,
 * which first rejects a Host header that does not name this server, then converts the request,
 * hands it to the `app::App` and copies the status, headers and body back.
 */
#include "web-server.h"

#include <httplib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>

#include "quorvel/app/app.h"
#include "quorvel/data/backend-settings.h"

namespace quorvel::web {

namespace {

bool isLoopbackHost(const std::string& host) {
    return host == "localhost" || host == "::1" || host.rfind("127.", 0) == 0;
}

// The raw target is split so that, for "/a?b=1", the path and the query arrive separately; headers
// and body are copied unchanged.
core::HttpRequest toRequest(const httplib::Request& in) {
    core::HttpRequest r;
    r.method = in.method;
    auto [path, query] = core::splitTarget(in.target);
    r.path = std::move(path);
    r.query = std::move(query);
    for (const auto& [k, v] : in.headers) r.headers.emplace_back(k, v);
    r.body = in.body;
    return r;
}

class HttplibServer final : public WebServer {
  public:
    HttplibServer(std::string host, app::AppConfig config) : m_host(std::move(host)), m_app(std::move(config)) {
        m_server.set_tcp_nodelay(true);
        // Requests are served by a pool of 8 worker threads.
        m_server.new_task_queue = [] { return new httplib::ThreadPool(8); };
        // Request bodies are limited to 32 MiB (32 × 1024 × 1024 bytes).
        m_server.set_payload_max_length(32 * 1024 * 1024);
        auto handler = [this](const httplib::Request& req, httplib::Response& res) { answer(req, res); };
        // The ".*" pattern sends every path to `answer`, so all routing happens inside the
        // application.
        m_server.Get(".*", handler);
        m_server.Post(".*", handler);
        m_server.Put(".*", handler);
        m_server.Patch(".*", handler);
        m_server.Delete(".*", handler);
        m_server.set_logger([](const httplib::Request& req, const httplib::Response& res) {
            std::fprintf(stderr, "quorvel-web %s %s %d\n", req.method.c_str(), req.path.c_str(), res.status);
        });
    }

    // With port 0 the system picks a free port and `m_port` records it; a result of 0 or less
    // means binding failed.
    bool bind(int port) {
        if (port == 0) {
            m_port = m_server.bind_to_any_port(m_host);
            return m_port > 0;
        }
        m_port = port;
        return m_server.bind_to_port(m_host, port);
    }

    const std::string& host() const override { return m_host; }
    int port() const override { return m_port; }
    // Serves on the socket bound by `bind`, so `bind` must succeed first; the call blocks until
    // `stop()`.
    void run() override { m_server.listen_after_bind(); }
    void stop() override { m_server.stop(); }

  private:
    // Only requests addressed to this loopback server by name are answered: a page of another site that
    // points its own host name at 127.0.0.1 (DNS rebinding) must not read the signed-in application.
    bool addressedToUs(const httplib::Request& req) const {
        std::string host = req.get_header_value("Host");
        std::string port = ":" + std::to_string(m_port);
        for (const char* name : {"127.0.0.1", "localhost", "[::1]"})
            if (host == std::string(name) + port || host == name) return true;
        return host == m_host + port;
    }

    void answer(const httplib::Request& req, httplib::Response& res) {
        if (!addressedToUs(req)) {
            // Status 421 (Misdirected Request) tells the client that this server does not answer
            // for the host it named.
            res.status = 421;
            res.set_content("This server answers requests for its loopback address only.", "text/plain; charset=utf-8");
            return;
        }
        auto out = m_app.handle(toRequest(req));
        res.status = out.status;
        for (const auto& [k, v] : out.headers) res.set_header(k, v);
        // Content is set only when there is a body or a content type, so an empty reply with
        // neither keeps the library's defaults.
        if (!out.body.empty() || !out.contentType.empty()) res.set_content(std::move(out.body), out.contentType);
    }

    std::string m_host;
    int m_port = 0;
    // `m_server` is declared after `m_app`, so it is destroyed first and no handler can reach an
    // application that is already gone.
    app::App m_app;
    httplib::Server m_server;
};

} // namespace

std::string originOf(const std::string& url) {
    auto scheme = url.find("://");
    if (scheme == std::string::npos) return {};
    auto s = url.substr(0, scheme);
    if (s != "http" && s != "https") return {};
    auto end = url.find_first_of("/?#", scheme + 3);
    return url.substr(0, end);
}

Result<std::unique_ptr<WebServer>> WebServer::create(const WebOptions& options) {
    auto colon = options.listen.rfind(':');
    if (colon == std::string::npos) return makeError("--listen wants HOST:PORT, got \"" + options.listen + "\"");
    std::string host = options.listen.substr(0, colon);
    if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    int port = 0;
    try {
        port = std::stoi(options.listen.substr(colon + 1));
    } catch (...) {
        // A port that is not a number becomes -1 and is rejected by the range check below.
        port = -1;
    }
    if (port < 0 || port > 65535) return makeError("--listen has an invalid port: \"" + options.listen + "\"");
    if (!isLoopbackHost(host))
        return makeError("quorvel-web serves the loopback interface only; \"" + host + "\" is not a loopback address");
    if (options.dataDir.empty()) return makeError("--data is required (the device's data folder)");
    std::error_code ec;
    std::filesystem::create_directories(options.dataDir, ec);
    if (ec) return makeError("cannot create the data folder " + options.dataDir + ": " + ec.message());

    app::AppConfig config;
    config.dataDir = options.dataDir;
    // Without a key file, the backend address is used as given and no settings are loaded.
    if (options.anonKeyFile.empty()) {
        // Without a key the pages still serve; every backend call is refused until one is given.
        config.backend.baseUrl = options.backendUrl;
        std::fprintf(stderr, "quorvel-web: no --anon-key-file given; backend calls will be refused\n");
    } else {
        auto settings = data::loadBackendSettings({options.backendUrl, options.anonKeyFile, {}});
        if (!settings) return settings.error();
        config.backend = *settings;
    }
    // This check runs on both paths, so a backend address that is not http(s) is refused before
    // anything is bound.
    if (originOf(config.backend.baseUrl).empty())
        return makeError("--backend must be an http(s) address, got \"" + options.backendUrl + "\"");
    auto server = std::make_unique<HttplibServer>(host, std::move(config));
    // Binding happens here, so a port already in use is reported by `create` and not later by
    // `run`.
    if (!server->bind(port)) return makeError("cannot listen on " + options.listen + " (address in use?)");
    return std::unique_ptr<WebServer>(std::move(server));
}

} // namespace quorvel::web
