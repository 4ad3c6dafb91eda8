#pragma once
// Shared HTTP plumbing for route handlers: JSON answers in the two error shapes clients know, body
// reading with content-type and JSON checks, and the wrapper that resolves the caller before a handler.

#include "quorvel/backend/request-auth.h"
#include "quorvel/result.h"

#include <nlohmann/json_fwd.hpp>

#include <cstddef>
#include <functional>

namespace httplib {
struct Request;
struct Response;
class Server;
} // namespace httplib

namespace quorvel::backend {

struct Services;

void sendJson(httplib::Response& res, int status, const nlohmann::json& body);
// Authentication errors: {"code","msg"}; the status is error.status or 400.
void sendAuthError(httplib::Response& res, const Error& error);
// Table, procedure and storage errors: {"message","code","details","hint"}; status error.status or 400.
void sendRestError(httplib::Response& res, const Error& error);

// JSON bodies stay small whatever the server-wide limit is (file uploads raise that one).
inline constexpr size_t kMaxJsonBodyBytes = 1024 * 1024;

// The request body as a JSON object. An empty body reads as {}. Errors: 413 over `maxBytes`, 415 for
// another content type, 400 for malformed JSON or a body that is not an object.
[[nodiscard]] Result<nlohmann::json> readJsonObject(const httplib::Request& req, size_t maxBytes = kMaxJsonBodyBytes);

using CallerHandler = std::function<void(const httplib::Request&, httplib::Response&, const Caller&)>;
enum class ErrorShape { Auth, Rest };
// A handler that first authenticates the request (answering 401 when that fails).
std::function<void(const httplib::Request&, httplib::Response&)> withCaller(Services& services, ErrorShape shape,
                                                                            CallerHandler handler);

} // namespace quorvel::backend
