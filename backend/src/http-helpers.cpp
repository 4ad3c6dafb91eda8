/*
 * Turns backend results into HTTP answers: JSON bodies, two error shapes, strict parsing of JSON
 * request bodies, and a wrapper that authenticates each request before its handler runs.
 * sendAuthError answers with code and msg, sendRestError with message, code, details and hint;
 * both raise statuses below 400 to 400, replace 5xx messages with fixed text and log those errors
 * to stderr. withCaller picks the error shape and hands the handler an authenticated caller, or
 * answers the failure itself.
 */
#include "quorvel/backend/http-helpers.h"

#include "quorvel/backend/services.h"

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <cstdio>

namespace quorvel::backend {

void sendJson(httplib::Response& res, int status, const nlohmann::json& body) {
    res.status = status;
    // The replace handler turns invalid UTF-8 into replacement characters instead of letting dump
    // throw.
    res.set_content(body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace), "application/json");
}

namespace {
// Server-side failures are answered with a fixed text; the operator finds the cause in the log.
void logServerError(int status, const Error& error) {
    // Only 5xx failures are logged; client errors are answered without a log line.
    if (status < 500) return;
    nlohmann::json line = {{"event", "server_error"}, {"status", status}, {"code", error.code}, {"error", error.message}};
    // One compact JSON object per line, so each failure is a single log record.
    std::fputs((line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n").c_str(), stderr);
}
} // namespace

void sendAuthError(httplib::Response& res, const Error& error) {
    // A status below 400, including 0 or a 2xx, is answered as 400.
    int status = error.status >= 400 ? error.status : 400;
    logServerError(status, error);
    // Internal details never leave the server: a 5xx answers a fixed text.
    std::string msg = status >= 500 ? "The server could not complete the request" : error.message;
    // An empty error code is reported as unexpected_failure.
    sendJson(res, status, {{"code", error.code.empty() ? "unexpected_failure" : error.code}, {"msg", msg}});
}

void sendRestError(httplib::Response& res, const Error& error) {
    int status = error.status >= 400 ? error.status : 400;
    logServerError(status, error);
    std::string msg = status >= 500 ? "The server could not complete the request" : error.message;
    sendJson(res, status,
             {{"message", msg},
              {"code", error.code},
              {"details", error.details.empty() ? nlohmann::json(nullptr) : nlohmann::json(error.details)},
              {"hint", error.hint.empty() ? nlohmann::json(nullptr) : nlohmann::json(error.hint)}});
}

Result<nlohmann::json> readJsonObject(const httplib::Request& req, size_t maxBytes) {
    // An empty body counts as an empty object before any header check, so a bodyless POST needs no
    // Content-Type.
    if (req.body.empty()) return nlohmann::json::object();
    // The size limit is checked before the header and before parsing.
    if (req.body.size() > maxBytes) return makeError("The request body is too large", "payload_too_large", 413);
    std::string type = req.get_header_value("Content-Type");
    auto semicolon = type.find(';');
    // Parameters after ';', trailing spaces and case are dropped: "Application/JSON ;
    // charset=utf-8" becomes "application/json".
    std::string bare = type.substr(0, semicolon);
    while (!bare.empty() && bare.back() == ' ') bare.pop_back();
    for (char& c : bare) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (bare != "application/json") {
        return makeError("Content-Type must be application/json", "bad_content_type", 415);
    }
    // Parsing with exceptions off yields a discarded value for bad text instead of throwing.
    auto body = nlohmann::json::parse(req.body, nullptr, false);
    if (body.is_discarded()) return makeError("The request body is not valid JSON", "bad_json", 400);
    if (!body.is_object()) return makeError("The request body must be a JSON object", "bad_json", 400);
    return body;
}

std::function<void(const httplib::Request&, httplib::Response&)> withCaller(Services& services, ErrorShape shape,
                                                                            CallerHandler handler) {
    // services is captured by reference, so it has to outlive the server that holds this handler.
    return [&services, shape, handler = std::move(handler)](const httplib::Request& req, httplib::Response& res) {
        auto caller = authenticateRequest(services, req);
        if (!caller) {
            // The shape chosen at registration decides which error body a failed authentication
            // gets.
            if (shape == ErrorShape::Auth) sendAuthError(res, caller.error());
            else sendRestError(res, caller.error());
            return;
        }
        handler(req, res, *caller);
    };
}

} // namespace quorvel::backend
