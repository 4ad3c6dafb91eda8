/*
 * Starts and runs the HTTP backend. BackendServer::start prepares everything in order: the data
 * folder, the signing secret, the database with its migrations and a prune of spent auth rows, and
 * the mailer. It then builds the shared Services object, installs the common server hooks and each
 * route group, binds the port and writes the anonymous key into the data folder. run() then blocks
 * serving on the bound socket until stop() is called. installServerBasics adds a thread pool, a
 * body limit, a JSON access log timed through a per-thread start mark, and error and exception
 * handlers that answer in the auth or REST error shape depending on the path.
 */
#include "quorvel/backend/server.h"

#include "quorvel/backend/crypto.h"
#include "quorvel/backend/http-helpers.h"
#include "quorvel/backend/migrations.h"
#include "quorvel/backend/routes.h"
#include "quorvel/backend/services.h"

#include <fmt/format.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cmath>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace quorvel::backend {
namespace {

// Each worker thread keeps its own mark: the pre-routing hook sets it, and the logger reads and
// then clears it.
thread_local std::chrono::steady_clock::time_point tRequestStart;

void logLine(const nlohmann::json& entry) {
    // Writes one JSON object per line on stderr; invalid UTF-8 is replaced instead of making dump
    // throw.
    std::string line = entry.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
    std::fputs(line.c_str(), stderr);
}

Result<std::string> readSecretFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return makeError("Cannot read the JWT secret file " + path, "invalid_setting");
    std::stringstream buffer;
    buffer << in.rdbuf();
    std::string secret = buffer.str();
    while (!secret.empty() && (secret.back() == '\n' || secret.back() == '\r' || secret.back() == ' ')) secret.pop_back();
    // The 32-character floor is checked after trimming.
    if (secret.size() < 32) return makeError("The JWT secret in " + path + " is shorter than 32 characters", "invalid_setting");
    return secret;
}

// Writes `content` to `path` with the given mode; `exclusive` refuses to replace an existing file.
Result<void> writeFile(const std::string& path, const std::string& content, mode_t mode, bool exclusive) {
    // The temporary name carries the process id, so two processes writing the same path do not
    // share a temporary file.
    std::string temporary = path + ".tmp" + std::to_string(::getpid());
    int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
    if (fd < 0) return makeError("Cannot write " + path, "io_error");
    // A short write counts as a failure. fsync still runs, and its failure also fails the write.
    bool ok = ::write(fd, content.data(), content.size()) == static_cast<ssize_t>(content.size());
    ok = ::fsync(fd) == 0 && ok;
    ::close(fd);
    if (ok) {
        // link() fails when the target exists, so two first starts cannot each keep a different secret.
        ok = exclusive ? ::link(temporary.c_str(), path.c_str()) == 0 : ::rename(temporary.c_str(), path.c_str()) == 0;
    }
    ::unlink(temporary.c_str());
    // By this point the temporary name is gone: after link() the file lives on under path, and
    // after rename() there was nothing left to unlink.
    if (!ok) return makeError("Cannot write " + path, "io_error");
    return {};
}

Result<std::string> loadOrCreateSecret(const BackendSettings& s) {
    // Precedence is an inline secret, then an explicit file, then jwt.secret in the data folder,
    // which is created on first start.
    if (!s.jwtSecret.empty()) return s.jwtSecret;
    if (!s.jwtSecretFile.empty()) return readSecretFile(s.jwtSecretFile);
    std::string path = s.dataDir + "/jwt.secret";
    if (!std::filesystem::exists(path)) {
        // Writes randomToken(48) plus a newline with mode 0600 in exclusive mode, so an existing
        // file is never replaced.
        auto written = writeFile(path, randomToken(48) + "\n", 0600, true);
        // If the write failed but the file exists by now, that file is read instead of reporting
        // the error.
        if (!written && !std::filesystem::exists(path)) return written.error();
    }
    // Whether freshly written or not, the secret always comes back through readSecretFile, so the
    // same trimming and length check apply.
    return readSecretFile(path);
}

std::string errorCodeFor(int status) {
    switch (status) {
    case 400: return "bad_request";
    case 404: return "not_found";
    case 405: return "method_not_allowed";
    case 413: return "payload_too_large";
    case 414: return "uri_too_long";
    case 415: return "bad_content_type";
    // Statuses not listed map to unexpected_failure from 500 up and to http_error below it.
    // Example: 429 gives http_error.
    default: return status >= 500 ? "unexpected_failure" : "http_error";
    }
}

std::string errorTextFor(const httplib::Request& req, int status) {
    switch (status) {
    case 404: return "No route for " + req.method + " " + req.path;
    case 413: return "The request body is too large";
    case 405: return "Method not allowed";
    case 414: return "The address is too long";
    default: return fmt::format("HTTP error {}", status);
    }
}

// Start-up housekeeping: rows that can no longer be used by anyone.
Result<void> pruneSpentRows(Database& db) {
    std::int64_t now = nowSeconds();
    // All four deletes share one transaction, and the first failure returns its error.
    return db.transaction<void>([now](Connection& c) -> Result<void> {
        for (const char* sql : {"DELETE FROM auth_challenges WHERE used = 1 OR expires_at < $1",
                                "DELETE FROM auth_one_time_tokens WHERE expires_at < $1",
                                "DELETE FROM auth_refresh_tokens WHERE session_id IN "
                                "(SELECT id FROM auth_sessions WHERE revoked = 1)",
                                "DELETE FROM auth_rate_limits WHERE window_start < $1 - 86400"}) {
            if (auto done = c.query(sql, {now}); !done) return done.error();
        }
        return {};
    });
}

} // namespace

// Both keys come from the one secret with different labels, so each purpose gets its own key while
// only one secret is stored; limiter gets the database now owned by the db member.
Services::Services(BackendSettings s, std::unique_ptr<Database> database, std::unique_ptr<Mailer> mail,
                   std::string secret)
    : settings(std::move(s)), db(std::move(database)), mailer(std::move(mail)), signer(secret),
      anonKey(signer.anonKey()), factorKey(deriveKey(secret, "quorvel second-factor secrets v1")),
      storageKey(deriveKey(secret, "quorvel storage signed urls v1")), limiter(*db) {}

void installServerBasics(httplib::Server& server, Services& services) {
    server.set_tcp_nodelay(true);
    int threads = services.settings.threads;
    // The pool size comes from settings.threads; httplib calls this to create its task queue.
    server.new_task_queue = [threads] { return new httplib::ThreadPool(static_cast<size_t>(threads)); };
    // The server-wide limit admits the largest body of any route (a stored file); each route holds its
    // body to its own limit: JSON bodies (readJsonObject), table writes and uploads.
    const BackendSettings& limits = services.settings;
    // Example: route limits of 1 MB, 2 MB and 50 MB admit 50 MB server-wide.
    server.set_payload_max_length(std::max({limits.maxBodyBytes, limits.restBodyBytes, limits.storageMaxBytes}));
    server.set_pre_routing_handler([](const httplib::Request&, httplib::Response&) {
        tRequestStart = std::chrono::steady_clock::now();
        // Unhandled lets routing continue; this hook only records the start time.
        return httplib::Server::HandlerResponse::Unhandled;
    });
    // One line per request. The path has no query string, and no header is logged, so tokens stay out.
    server.set_logger([](const httplib::Request& req, const httplib::Response& res) {
        // Requests refused before routing (unreadable, too large) have no start mark: they log 0 ms.
        double ms = tRequestStart == std::chrono::steady_clock::time_point{}
                        ? 0.0
                        : std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - tRequestStart)
                              .count();
        // Cleared so that a later request on this thread, refused before routing, logs 0 instead
        // of a stale duration.
        tRequestStart = {};
        // ms is rounded to two decimals: 12.3456 becomes 12.35.
        logLine({{"time", isoTime(nowMillis())},
                 {"method", req.method},
                 {"path", req.path},
                 {"status", res.status},
                 {"ms", std::round(ms * 100) / 100}});
    });
    server.set_error_handler(httplib::Server::HandlerWithResponse([](const httplib::Request& req,
                                                                     httplib::Response& res) {
        // A handler that already wrote a body keeps it; only empty error responses get a generated
        // body.
        if (!res.body.empty()) return httplib::Server::HandlerResponse::Unhandled;
        Error e = makeError(errorTextFor(req, res.status), errorCodeFor(res.status), res.status);
        // Paths under /auth/ get the auth error shape and everything else the REST shape.
        if (req.path.rfind("/auth/", 0) == 0) sendAuthError(res, e);
        else sendRestError(res, e);
        return httplib::Server::HandlerResponse::Handled;
    }));
    server.set_exception_handler([](const httplib::Request& req, httplib::Response& res, std::exception_ptr ep) {
        std::string what = "unknown";
        try {
            if (ep) std::rethrow_exception(ep);
        } catch (const std::exception& e) {
            what = e.what();
        } catch (...) {
        }
        // The exception text goes only to the log; the client sees the generic internal 500.
        logLine({{"time", isoTime(nowMillis())}, {"event", "handler_exception"}, {"path", req.path}, {"error", what}});
        Error e = makeError("internal", "unexpected_failure", 500);
        if (req.path.rfind("/auth/", 0) == 0) sendAuthError(res, e);
        else sendRestError(res, e);
    });
}

// Holds the server and the Services object that start() creates; services stays empty until then.
struct BackendServer::Impl {
    httplib::Server http;
    std::unique_ptr<Services> services;
};

BackendServer::BackendServer() : m_impl(std::make_unique<Impl>()) {}
BackendServer::~BackendServer() = default;

// Valid only after a successful start(); before it the pointer is empty.
Services& BackendServer::services() { return *m_impl->services; }

Result<int> BackendServer::start(BackendSettings settings) {
    // Cryptography is initialised before any secret is read or generated.
    if (!initCrypto()) return makeError("Cannot initialise the cryptographic library", "startup_failed");
    std::error_code ec;
    std::filesystem::create_directories(settings.dataDir, ec);
    if (ec) return makeError("Cannot create the data folder " + settings.dataDir + ": " + ec.message(), "startup_failed");
    ::chmod(settings.dataDir.c_str(), 0700);

    auto secret = loadOrCreateSecret(settings);
    if (!secret) return secret.error();
    auto db = openDatabase(settings.databaseUrl);
    if (!db) return db.error();
    auto migrated = applyMigrations(**db, backendMigrations());
    if (!migrated) return migrated.error();
    // Migrations run before pruning, so the pruned tables exist when the deletes run.
    if (auto pruned = pruneSpentRows(**db); !pruned) return pruned.error();

    // With no SMTP url, mail is written to an outbox folder inside the data directory.
    std::unique_ptr<Mailer> mailer = settings.smtp.url.empty()
                                         ? makeOutboxMailer(settings.dataDir + "/outbox", settings.smtp.from)
                                         : makeSmtpMailer(settings.smtp);
    // The settings and the database move into Services here, so later code reads them through s.
    m_impl->services = std::make_unique<Services>(std::move(settings), std::move(*db), std::move(mailer), *secret);
    Services& s = *m_impl->services;

    // The basics are installed before any route group registers.
    installServerBasics(m_impl->http, s);
    registerAuthRoutes(m_impl->http, s);
    registerRpcRoutes(m_impl->http, s);
    registerRestRoutes(m_impl->http, s);
    registerStorageRoutes(m_impl->http, s);
    registerFunctionRoutes(m_impl->http, s);

    int port = s.settings.listenPort;
    // Port 0 asks for any free port, and the port chosen is what start() returns.
    if (port == 0) {
        port = m_impl->http.bind_to_any_port(s.settings.listenHost);
        if (port <= 0) return makeError("Cannot listen on " + s.settings.listenHost, "startup_failed");
    } else if (!m_impl->http.bind_to_port(s.settings.listenHost, port)) {
        return makeError(fmt::format("Cannot listen on {}:{}", s.settings.listenHost, port), "startup_failed");
    }
    // The anonymous key is written only after a successful bind, is replaced on each start and is
    // readable by others (0644).
    auto keyWritten = writeFile(s.settings.dataDir + "/anon.key", s.anonKey + "\n", 0644, false);
    if (!keyWritten) return keyWritten.error();
    logLine({{"time", isoTime(nowMillis())},
             {"event", "started"},
             {"listen", fmt::format("{}:{}", s.settings.listenHost, port)},
             {"migrations_applied", *migrated},
             {"mail", s.settings.smtp.url.empty() ? "outbox" : "smtp"}});
    return port;
}

// Blocks serving on the socket bound by start() and returns after stop().
void BackendServer::run() { m_impl->http.listen_after_bind(); }

void BackendServer::stop() { m_impl->http.stop(); }

bool BackendServer::isRunning() const { return m_impl->http.is_running(); }

} // namespace quorvel::backend
