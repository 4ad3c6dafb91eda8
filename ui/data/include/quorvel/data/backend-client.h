#pragma once
// BackendClient: the one configured client of the backend service, shared by every request of the
// application. It addresses the backend's paths (`/auth/v1`, `/rest/v1`, `/functions/v1`,
// `/storage/v1`), adds the key and bearer headers, sends through the bridge's bridgedFetch (15 s limit
// on status and headers) and turns HTTP errors into quorvel::Error with the backend's message and code
// unchanged. It also keeps the signed-in session, persisted in the key-value store.

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "quorvel/bridge/cancel-signal.h"
#include "quorvel/bridge/http-bridge.h"
#include "quorvel/data/backend-settings.h"
#include "quorvel/data/key-value-store.h"
#include "quorvel/result.h"

namespace quorvel::data {

// The data schema chosen by the profile headers of table and procedure requests.
inline constexpr char kDataSchema[] = "quorvel";

// A signed-in session as the backend returned it.
struct Session {
    std::string accessToken;
    std::string refreshToken;
    std::int64_t expiresAt = 0; // seconds since the epoch; 0 when not given
    std::string json;           // the whole session object, as stored
};

// Reads a session object ({access_token, refresh_token, expires_at, ...}); fails without an access token.
[[nodiscard]] Result<Session> parseSession(std::string_view json);

// The key-value key of the session: "quorvel-" + the first label of the backend's host + "-auth-token"
// ("quorvel-127-auth-token" for http://127.0.0.1:54321).
std::string sessionStorageKey(std::string_view baseUrl);

// The error of a failed response: table and procedure errors {"message","code","details","hint"}, auth
// errors {"code","msg"} (a numeric code gives way to "error_code") and {"error","error_description"},
// message and code kept as sent; any other body becomes the message. `status` is the HTTP status.
Error backendError(int status, std::string_view body);

struct BackendResponse {
    int status = 0;
    bridge::Headers headers; // names in lower case
    std::string body;

    std::optional<std::string> header(std::string_view name) const;
};

class BackendClient {
  public:
    // `bridge` must admit the backend's origin and outlive the client. Loads the stored session.
    BackendClient(BackendSettings settings, KeyValueStore& store, const bridge::HttpBridge& bridge);
    BackendClient(const BackendClient&) = delete;
    BackendClient& operator=(const BackendClient&) = delete;

    // Sends `method` to baseUrl + path (+ "?" + query, already encoded) with the headers
    //   apikey: <anon key>
    //   Authorization: Bearer <session access token, or the anon key when signed out>
    //   Accept-Profile / Content-Profile: quorvel   (paths under /rest/v1)
    //   Content-Type: application/json              (when a body is given)
    //   Accept: application/json
    // where a header of `extraHeaders` replaces the default of the same name. Answers of status 400 and
    // above fail with backendError(); transport failures keep the bridge's error (codes "network_error",
    // "timeout", "cancelled", "url_not_allowed"). Thread-safe; waits without holding any lock.
    [[nodiscard]] Result<BackendResponse> request(std::string_view method, std::string_view path,
                                                  std::string_view query = {},
                                                  std::optional<std::string> body = std::nullopt,
                                                  const bridge::Headers& extraHeaders = {},
                                                  const bridge::CancelSignal& cancel = {}) const;

    std::optional<Session> currentSession() const;

    // Session changes: "SIGNED_IN", "SIGNED_OUT", "TOKEN_REFRESHED", "USER_UPDATED". Listeners run on the
    // thread that made the change, with no lock held.
    using SessionListener = std::function<void(std::string_view event, const std::optional<Session>& session)>;
    int subscribe(SessionListener listener);
    void unsubscribe(int id);
    // Tells listeners about a change made through setSession()/clearSession().
    void notify(std::string_view event) const;

    // Told after every request whether the backend could be reached (a network failure) or not; the
    // application's online state follows it. Set once at start, before requests are made.
    void setReachabilityObserver(std::function<void(bool reachable)> observer) { m_reachability = std::move(observer); }

    // Exchanges the refresh token for a new session (the old refresh token stops working). A refused
    // refresh token ends the session ("SIGNED_OUT"); a network failure keeps it.
    [[nodiscard]] Result<Session> refreshSession() const;
    // Seconds before expiry at which requests refresh the session first.
    static constexpr std::int64_t kRefreshMargin = 60;
    // Makes `json` the session and stores it. The session is in use even when storing fails (the error
    // is returned so the caller can report it); an object without an access token is refused.
    [[nodiscard]] Result<void> setSession(std::string_view json) const;
    // Forgets the session here and in the store.
    [[nodiscard]] Result<void> clearSession() const;

    const BackendSettings& settings() const { return m_settings; }
    const std::string& storageKey() const { return m_storageKey; }

  private:
    const BackendSettings m_settings;
    const std::string m_storageKey;
    KeyValueStore& m_store;
    const bridge::HttpBridge& m_bridge;

    void refreshIfExpiring() const;
    Result<Session> refreshLocked(std::string& event) const;

    mutable std::mutex m_sessionMutex; // guards m_session
    mutable std::optional<Session> m_session;
    mutable std::mutex m_refreshMutex; // one refresh at a time
    std::function<void(bool)> m_reachability;
    mutable std::mutex m_listenersMutex;
    std::map<int, SessionListener> m_listeners;
    int m_nextListener = 1;
    mutable std::mutex m_persistMutex; // keeps stored and in-memory session changes in the same order
};

// Percent-encodes a query value (everything but unreserved characters), for building `query`.
std::string encodeQueryValue(std::string_view value);

} // namespace quorvel::data
