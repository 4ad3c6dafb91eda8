#pragma once
// The HTTP bridge: the application's only road to the network. Every request is checked against a
// Scope before anything is sent, runs on its own worker, can be cancelled through a CancelSignal, and
// hands its body over in chunks as the caller pulls them. bridgedFetch() adds the limit on the arrival
// of the status and headers that every backend request carries.

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quorvel/bridge/cancel-signal.h"
#include "quorvel/bridge/scope.h"
#include "quorvel/result.h"

namespace quorvel::bridge {

using Headers = std::vector<std::pair<std::string, std::string>>;

// Error codes of the bridge (Error::code).
inline constexpr std::string_view kUrlNotAllowed = "url_not_allowed";  // outside the scope, nothing sent
inline constexpr std::string_view kCancelled = "cancelled";            // the caller's signal fired
inline constexpr std::string_view kTimeout = "timeout";                // status and headers came too late
inline constexpr std::string_view kNetworkError = "network_error";     // connection, DNS, TLS, protocol
inline constexpr std::string_view kInvalidRequest = "invalid_request"; // malformed method or header

// The message of a request abandoned before its response ("Request cancelled"), by the caller or by the
// header limit; the two are told apart by the code.
inline constexpr std::string_view kCancelledMessage = "Request cancelled";

// The limit bridgedFetch() puts on the arrival of the status and headers.
inline constexpr std::chrono::milliseconds kDefaultHeaderTimeout{15000};

struct Request {
    std::string method = "GET";
    std::string url;
    Headers headers;                 // sent in this order; names are case-insensitive
    std::optional<std::string> body; // bytes; std::nullopt sends no body
};

struct FetchOptions {
    // When set, the request is cancelled (code "timeout") unless its final status and headers arrive
    // within this time, redirects included. Reading the body afterwards is not timed.
    std::optional<std::chrono::milliseconds> headerTimeout;
};

class Transfer;

// The body of a response, pulled chunk by chunk. Data arrives only as fast as it is pulled (the worker
// pauses when a bounded buffer is full), so a slow reader holds back its own request only. Destroying
// the body before its end cancels the request. Move-only; one reader at a time.
class Body {
  public:
    Body() = default; // an empty body: ended at once
    explicit Body(std::shared_ptr<Transfer> transfer);
    Body(Body&&) noexcept = default;
    Body& operator=(Body&& other) noexcept;
    Body(const Body&) = delete;
    Body& operator=(const Body&) = delete;
    ~Body();

    // Blocks until the next bytes are there: a non-empty chunk, std::nullopt at the end of the body, or
    // an error (network failure, or "Request cancelled" when the caller's signal fired or cancel() ran).
    [[nodiscard]] Result<std::optional<std::string>> readChunk();
    // Reads the rest of the body.
    [[nodiscard]] Result<std::string> readAll();
    // Stops reading: the request is abandoned and later reads fail with "Request cancelled".
    void cancel();

  private:
    std::shared_ptr<Transfer> m_transfer;
};

struct Response {
    int status = 0;
    std::string statusText;
    std::string url; // the final URL, after redirects
    Headers headers; // names in lower case, in arrival order
    Body body;       // already ended for 101, 103, 204, 205 and 304

    // The first value of a header, looked up without regard to case.
    std::optional<std::string> header(std::string_view name) const;
};

// The bridge for one scope. Thread-safe: any number of requests may run at once from any threads.
class HttpBridge {
  public:
    explicit HttpBridge(Scope scope, std::chrono::milliseconds headerTimeout = kDefaultHeaderTimeout);

    // Sends a request and waits for its final status and headers (redirects are followed while they
    // stay in the scope). Fails with code "url_not_allowed" and the message
    // "url not allowed on the configured scope: <url>" without sending anything when the URL, or a
    // redirect's target, is outside the scope; with "Request cancelled" (code "cancelled") when `cancel`
    // has fired before or fires during the wait; with code "network_error" and the transport's message
    // when the network or TLS fails.
    [[nodiscard]] Result<Response> fetch(const Request& request, const CancelSignal& cancel = {},
                                         const FetchOptions& options = {}) const;

    // fetch() with the bridge's header limit (15 000 ms unless set otherwise). This is the transport of
    // the backend client.
    [[nodiscard]] Result<Response> bridgedFetch(const Request& request,
                                                const CancelSignal& cancel = {}) const;

    const Scope& scope() const { return m_scope; }
    std::chrono::milliseconds headerTimeout() const { return m_headerTimeout; }

  private:
    Scope m_scope;
    std::chrono::milliseconds m_headerTimeout;
};

// True for the statuses whose responses carry no body: 101, 103, 204, 205, 304.
bool isNullBodyStatus(int status);

} // namespace quorvel::bridge
