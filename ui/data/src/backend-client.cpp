/*
 * Sends every backend request through the HTTP bridge and keeps the signed-in session: it adds the
 * API key, the bearer token and the schema headers, and turns error answers into Error records.
 * Before each request except those to the token endpoint, a session within kRefreshMargin seconds
 * of expiry is refreshed under the refresh lock, and a refresh token the backend refuses ends the
 * session. The session lives in memory behind m_sessionMutex and is mirrored to the key-value
 * store under m_storageKey. setSession and clearSession hold m_persistMutex so that the stored
 * copy and the memory copy change in the same order. Listeners get the events ("SIGNED_OUT",
 * "TOKEN_REFRESHED" and those sent by callers) together with a copy of the current session.
 */
#include "quorvel/data/backend-client.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <vector>
#include <cstdio>

namespace quorvel::data {
namespace {

using nlohmann::json;

// Only ASCII letters change; other bytes, including UTF-8 ones, pass through unchanged.
std::string toLower(std::string_view s) {
    std::string out(s);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; });
    return out;
}

// A JSON value as the text an Error field carries: strings as they are, null as "", anything else
// (numbers, objects) in its JSON form.
std::string fieldText(const json& object, const char* name) {
    auto it = object.find(name);
    if (it == object.end() || it->is_null()) return {};
    if (it->is_string()) return it->get<std::string>();
    return it->dump();
}

bool hasString(const json& object, const char* name) {
    auto it = object.find(name);
    return it != object.end() && it->is_string();
}

// Matches whole path segments only: "/rest/v1" matches "/rest/v1", "/rest/v1/x" and "/rest/v1?a",
// but not "/rest/v10".
bool startsWithPath(std::string_view path, std::string_view prefix) {
    return path.starts_with(prefix) &&
           (path.size() == prefix.size() || path[prefix.size()] == '/' || path[prefix.size()] == '?');
}

} // namespace

// Only a non-empty access token is required. A missing refresh token leaves it empty and a missing
// expiry leaves the default, and refreshIfExpiring skips both cases. The original text is kept
// verbatim as session.json.
Result<Session> parseSession(std::string_view text) {
    json object = json::parse(text, nullptr, false);
    if (object.is_discarded() || !object.is_object())
        return makeError("the session is not a JSON object", "invalid_session");
    Session session;
    if (!hasString(object, "access_token") || object["access_token"].get<std::string>().empty())
        return makeError("the session has no access token", "invalid_session");
    session.accessToken = object["access_token"].get<std::string>();
    if (hasString(object, "refresh_token")) session.refreshToken = object["refresh_token"].get<std::string>();
    if (auto it = object.find("expires_at"); it != object.end() && it->is_number())
        session.expiresAt = it->get<std::int64_t>();
    session.json = std::string(text);
    return session;
}

std::string sessionStorageKey(std::string_view baseUrl) {
    std::string host;
    if (auto url = bridge::parseUrl(baseUrl)) host = url->host;
    return fmt::format("quorvel-{}-auth-token", host.substr(0, host.find('.')));
}

// The body's shape decides the fields, checked in this order: "message" (table and procedure
// errors), "msg" (authentication), then "error_description"/"error". Anything else uses the first
// 500 bytes of the body, or "HTTP <status>" when the body is empty.
Error backendError(int status, std::string_view body) {
    Error error;
    error.status = status;
    json object = json::parse(body, nullptr, false);
    if (!object.is_discarded() && object.is_object()) {
        if (object.contains("message")) { // tables and procedures
            error.message = fieldText(object, "message");
            error.code = fieldText(object, "code");
            error.details = fieldText(object, "details");
            error.hint = fieldText(object, "hint");
            return error;
        }
        if (object.contains("msg")) { // authentication
            error.message = fieldText(object, "msg");
            // "code" is used unless only "error_code" is a string:
            // {"msg":"x","error_code":"weak_password"} gives the code "weak_password".
            error.code = hasString(object, "code") || !hasString(object, "error_code")
                             ? fieldText(object, "code")
                             : fieldText(object, "error_code");
            return error;
        }
        if (object.contains("error_description") || object.contains("error")) { // OAuth-style
            error.message =
                fieldText(object, object.contains("error_description") ? "error_description" : "error");
            error.code = fieldText(object, "error");
            return error;
        }
    }
    std::string text(body.substr(0, 500));
    error.message = text.empty() ? fmt::format("HTTP {}", status) : std::move(text);
    return error;
}

std::optional<std::string> BackendResponse::header(std::string_view name) const {
    // Header names are compared case-insensitively, and the first match wins.
    const std::string wanted = toLower(name);
    for (const auto& [key, value] : headers)
        if (toLower(key) == wanted) return value;
    return std::nullopt;
}

BackendClient::BackendClient(BackendSettings settings, KeyValueStore& store, const bridge::HttpBridge& bridge)
    : m_settings(std::move(settings)), m_storageKey(sessionStorageKey(m_settings.baseUrl)), m_store(store),
      m_bridge(bridge) {
    // A failed read or an unreadable stored session is only logged; the client then starts with no
    // session.
    auto stored = m_store.get(m_storageKey);
    if (!stored) {
        std::fprintf(stderr, "Failed to read the stored session: %s\n", stored.error().message.c_str());
        return;
    }
    if (!*stored) return;
    auto session = parseSession(**stored);
    if (!session) {
        std::fprintf(stderr, "Ignoring the stored session: %s\n", session.error().message.c_str());
        return;
    }
    m_session = std::move(*session);
}

Result<BackendResponse> BackendClient::request(std::string_view method, std::string_view path,
                                               std::string_view query, std::optional<std::string> body,
                                               const bridge::Headers& extraHeaders,
                                               const bridge::CancelSignal& cancel) const {
    if (path.empty() || path.front() != '/')
        return makeError(fmt::format("backend path must begin with '/': {}", path), "invalid_request");

    // Requests to the token endpoint are themselves sign-ins or refreshes, so no refresh runs
    // before them.
    if (!startsWithPath(path, "/auth/v1/token")) refreshIfExpiring();

    std::string bearer;
    {
        std::lock_guard lock(m_sessionMutex);
        // Without a session the anon key serves as the bearer token.
        bearer = m_session ? m_session->accessToken : m_settings.anonKey;
    }

    bridge::Headers defaults{{"apikey", m_settings.anonKey}, {"Authorization", "Bearer " + bearer}};
    if (startsWithPath(path, "/rest/v1")) {
        defaults.emplace_back("Accept-Profile", kDataSchema);
        defaults.emplace_back("Content-Profile", kDataSchema);
    }
    if (body) defaults.emplace_back("Content-Type", "application/json");
    defaults.emplace_back("Accept", "application/json");
    // gzip only: the backend answers brotli at its strongest setting, which costs it about 200 ms on
    // a 350 KB list (against 5 ms for gzip), far more than the bytes it saves.
    defaults.emplace_back("Accept-Encoding", "gzip");

    bridge::Request request;
    request.method = std::string(method);
    request.url = m_settings.baseUrl + std::string(path);
    if (!query.empty()) request.url += "?" + std::string(query);
    request.body = std::move(body);
    // A default header is dropped when the caller passes one of the same name, in any case; the
    // caller's headers are appended afterwards, so each name goes out once.
    for (auto& header : defaults) {
        const std::string name = toLower(header.first);
        const bool replaced = std::any_of(extraHeaders.begin(), extraHeaders.end(),
                                          [&](const auto& extra) { return toLower(extra.first) == name; });
        if (!replaced) request.headers.push_back(std::move(header));
    }
    request.headers.insert(request.headers.end(), extraHeaders.begin(), extraHeaders.end());

    auto response = m_bridge.bridgedFetch(request, cancel);
    // The reachability callback hears "unreachable" only for a "network_error"; any answer, even
    // an error status, counts as reachable.
    if (m_reachability) m_reachability(response || response.error().code != "network_error");
    if (!response) return response.error();
    auto text = response->body.readAll();
    if (!text) return text.error();
    if (response->status >= 400) {
        Error error = backendError(response->status, *text);
        // Table and procedure errors are plain records, not messages for people.
        error.fromTable = startsWithPath(path, "/rest/v1");
        return error;
    }
    return BackendResponse{response->status, std::move(response->headers), std::move(*text)};
}

// The expiry is copied under the lock so the clock check and the refresh run without holding it. A
// refresh happens once now ≥ expiresAt − kRefreshMargin.
void BackendClient::refreshIfExpiring() const {
    std::int64_t expiresAt = 0;
    {
        std::lock_guard lock(m_sessionMutex);
        if (!m_session || m_session->refreshToken.empty()) return;
        expiresAt = m_session->expiresAt;
    }
    auto now = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
    if (expiresAt == 0 || expiresAt - kRefreshMargin > now.count()) return;
    (void)refreshSession(); // a failure leaves the request to the backend's verdict
}

Result<Session> BackendClient::refreshSession() const {
    std::string event;
    Result<Session> outcome = makeError("No session to refresh", "no_session");
    {
        std::lock_guard refreshing(m_refreshMutex);
        outcome = refreshLocked(event);
    }
    // Listeners run after the refresh lock is released: they may well call the backend themselves.
    if (!event.empty()) notify(event);
    return outcome;
}

// The refresh token is copied under the session lock so that the network call runs without holding
// it. The refresh uses the anon key as its bearer and has no cancel signal.
Result<Session> BackendClient::refreshLocked(std::string& event) const {
    std::string refreshToken;
    {
        std::lock_guard lock(m_sessionMutex);
        if (!m_session || m_session->refreshToken.empty()) return makeError("No session to refresh", "no_session");
        refreshToken = m_session->refreshToken;
    }
    bridge::Request request;
    request.method = "POST";
    request.url = m_settings.baseUrl + "/auth/v1/token?grant_type=refresh_token";
    request.headers = {{"apikey", m_settings.anonKey},
                       {"Authorization", "Bearer " + m_settings.anonKey},
                       {"Content-Type", "application/json"},
                       {"Accept", "application/json"}};
    request.body = nlohmann::json{{"refresh_token", refreshToken}}.dump();
    auto response = m_bridge.bridgedFetch(request);
    if (!response) return response.error();
    auto text = response->body.readAll();
    if (!text) return text.error();
    if (response->status >= 400) {
        Error error = backendError(response->status, *text);
        bool stillSame = false;
        {
            std::lock_guard lock(m_sessionMutex);
            // Compares the tokens so that a session stored by another thread during the refresh is
            // not cleared; a 5xx answer keeps the session in any case.
            stillSame = m_session && m_session->refreshToken == refreshToken;
        }
        if (stillSame && response->status < 500) { // the token was refused: the session is over
            (void)clearSession();
            event = "SIGNED_OUT";
        }
        return error;
    }
    auto stored = setSession(*text);
    if (!stored) std::fprintf(stderr, "Failed to store the refreshed session: %s\n", stored.error().message.c_str());
    // The stored session is read back so that the caller gets exactly what setSession kept.
    auto session = currentSession();
    if (!session) return makeError("Session lost during refresh", "no_session");
    event = "TOKEN_REFRESHED";
    return *session;
}

// Ids grow from m_nextListener, so an id already removed is not handed out again.
int BackendClient::subscribe(SessionListener listener) {
    std::lock_guard lock(m_listenersMutex);
    int id = m_nextListener++;
    m_listeners.emplace(id, std::move(listener));
    return id;
}

void BackendClient::unsubscribe(int id) {
    std::lock_guard lock(m_listenersMutex);
    m_listeners.erase(id);
}

void BackendClient::notify(std::string_view event) const {
    // Listeners are copied under the lock and called without it, so a listener may subscribe or
    // unsubscribe; one removed after the copy can still be called this once.
    std::vector<SessionListener> listeners;
    {
        std::lock_guard lock(m_listenersMutex);
        for (const auto& [id, l] : m_listeners) listeners.push_back(l);
    }
    auto session = currentSession();
    for (const auto& l : listeners) l(event, session);
}

std::optional<Session> BackendClient::currentSession() const {
    std::lock_guard lock(m_sessionMutex);
    return m_session;
}

// A text that does not parse changes neither the store nor memory. The memory copy is replaced
// even when the store write fails, and that store result is what the call returns.
Result<void> BackendClient::setSession(std::string_view json) const {
    auto session = parseSession(json);
    if (!session) return session.error();
    std::lock_guard order(m_persistMutex);
    auto stored = m_store.set(m_storageKey, json);
    {
        std::lock_guard lock(m_sessionMutex);
        m_session = std::move(*session);
    }
    return stored;
}

Result<void> BackendClient::clearSession() const {
    // Holding m_persistMutex across the store change and the memory change keeps a concurrent
    // setSession from leaving the two disagreeing.
    std::lock_guard order(m_persistMutex);
    auto removed = m_store.remove(m_storageKey);
    {
        std::lock_guard lock(m_sessionMutex);
        m_session.reset();
    }
    return removed;
}

// Keeps only the unreserved characters (letters, digits, "-", ".", "_", "~") and writes every
// other byte as upper-case %XX: "a b/é" gives "a%20b%2F%C3%A9".
std::string encodeQueryValue(std::string_view value) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(value.size());
    for (char ch : value) {
        auto c = static_cast<unsigned char>(ch);
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
            c == '.' || c == '_' || c == '~') {
            out.push_back(ch);
        } else {
            out.push_back('%');
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 0xf]);
        }
    }
    return out;
}

} // namespace quorvel::data
