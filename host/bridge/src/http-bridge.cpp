/*
 * Sends a request that has passed the scope check, using curl on a detached worker thread, and
 * streams the body back to the caller. Redirects are followed by hand so each target is checked
 * against the scope again. fetch() validates the request, strips transport headers, builds a
 * Transfer, subscribes it to the cancel signal and starts the worker, then blocks in
 * waitForHead(). The worker's curl callbacks fill a buffer guarded by one mutex and pause curl
 * once the buffer reaches kMaxBuffered; a read wakes the worker again. Cancelling, dropping an
 * unread Body or passing the header deadline all set the abandon reason, which ends every wait.
 */
#include "quorvel/bridge/http-bridge.h"

#include <curl/curl.h>
#include <fmt/format.h>

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <system_error>
#include <thread>

namespace quorvel::bridge {
namespace {

using Clock = std::chrono::steady_clock;

// The body bytes a worker holds for its reader before it pauses the transfer.
constexpr size_t kMaxBuffered = 256 * 1024;
// At most 20 redirects are followed: at hop 20 a further redirect gives hop + 1 = 21 > 20, and the
// request fails.
constexpr int kMaxRedirects = 20;
constexpr char kUserAgent[] = "Quorvel/0.1.0";

Error cancelledError(std::string_view code) {
    return makeError(std::string(kCancelledMessage), std::string(code));
}

Error scopeError(std::string_view url) {
    return makeError(fmt::format("url not allowed on the configured scope: {}", url),
                     std::string(kUrlNotAllowed));
}

std::string toLower(std::string_view s) {
    std::string out(s);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; });
    return out;
}

bool equalsIgnoreCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && toLower(a) == toLower(b);
}

bool isTokenChar(char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
    return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool isToken(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), isTokenChar);
}

// Only CR, LF and NUL are refused, because they would split the header line curl builds or cut
// short the C string it is given.
bool isValidHeaderValue(std::string_view s) {
    return std::none_of(s.begin(), s.end(), [](char c) { return c == '\r' || c == '\n' || c == '\0'; });
}

// The front loses only spaces and tabs, the back also CR and LF, so a raw header line from curl
// loses its line ending.
std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
        s.remove_suffix(1);
    return s;
}

// Methods are matched without regard to case and sent upper-case, as a browser's fetch does.
std::string normaliseMethod(std::string_view method) {
    // "post" becomes "POST". An unknown method such as "purge" comes back unchanged, and fetch
    // then only checks that it is a token.
    for (std::string_view known : {"DELETE", "GET", "HEAD", "OPTIONS", "PATCH", "POST", "PUT"})
        if (equalsIgnoreCase(method, known)) return std::string(known);
    return std::string(method);
}

void initialiseCurlOnce() {
    static std::once_flag once;
    // curl_global_init must not race with other curl use, so it runs once per process, when the
    // first bridge is built.
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// DNS answers and TLS sessions are shared by every request, so a new request to the backend resumes
// the TLS session of the last one instead of starting a full handshake.
class SharedCache {
  public:
    // The lock callbacks find this object through CURLSHOPT_USERDATA, so it must keep one address;
    // copying is deleted and instance() never frees it.
    SharedCache() : m_share(curl_share_init()) {
        curl_share_setopt(m_share, CURLSHOPT_LOCKFUNC, &SharedCache::lock);
        curl_share_setopt(m_share, CURLSHOPT_UNLOCKFUNC, &SharedCache::unlock);
        curl_share_setopt(m_share, CURLSHOPT_USERDATA, this);
        curl_share_setopt(m_share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
        curl_share_setopt(m_share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    }
    SharedCache(const SharedCache&) = delete;
    SharedCache& operator=(const SharedCache&) = delete;
    // Never destroyed: detached workers may still use it while the process exits.
    CURLSH* handle() const { return m_share; }

    static SharedCache& instance() {
        static auto* cache = new SharedCache();
        return *cache;
    }

  private:
    // Each kind of shared data gets its own mutex, indexed by its curl_lock_data value modulo
    // CURL_LOCK_DATA_LAST. The access kind is ignored, so shared readers also exclude each other.
    static void lock(CURL*, curl_lock_data data, curl_lock_access, void* self) {
        static_cast<SharedCache*>(self)->m_mutexes[index(data)].lock();
    }
    static void unlock(CURL*, curl_lock_data data, void* self) {
        static_cast<SharedCache*>(self)->m_mutexes[index(data)].unlock();
    }
    static size_t index(curl_lock_data data) { return static_cast<size_t>(data) % kLocks; }

    static constexpr size_t kLocks = CURL_LOCK_DATA_LAST;
    CURLSH* m_share;
    std::mutex m_mutexes[kLocks];
};

struct SlistDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using Slist = std::unique_ptr<curl_slist, SlistDeleter>;

struct EasyDeleter {
    void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct MultiDeleter {
    void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
};

// Resolves a Location header against the URL that answered it.
std::optional<std::string> resolveLocation(const std::string& base, const std::string& location) {
    // The base is parsed first and the location is then set on the same handle, so a relative
    // reference such as "../a" resolves against it. On any failure the result is nullopt.
    CURLU* handle = curl_url();
    if (!handle) return std::nullopt;
    std::optional<std::string> result;
    if (curl_url_set(handle, CURLUPART_URL, base.c_str(), 0) == CURLUE_OK &&
        curl_url_set(handle, CURLUPART_URL, location.c_str(), CURLU_URLENCODE | CURLU_NON_SUPPORT_SCHEME) ==
            CURLUE_OK) {
        char* out = nullptr;
        if (curl_url_get(handle, CURLUPART_URL, &out, 0) == CURLUE_OK && out) {
            result = out;
            curl_free(out);
        }
    }
    curl_url_cleanup(handle);
    return result;
}

} // namespace

// fetch returns these statuses without a Body, and the write callback drops any bytes that arrive
// for them.
bool isNullBodyStatus(int status) {
    return status == 101 || status == 103 || status == 204 || status == 205 || status == 304;
}

// One request from its start to the end of its body. The worker thread owns the curl handles; the
// caller's thread talks to it only through the members guarded by m_mutex and curl_multi_wakeup().
class Transfer {
  public:
    // The final response of the last hop: its status line, the URL that answered it, and its
    // headers with lower-case names.
    struct Head {
        int status = 0;
        std::string statusText;
        std::string url;
        Headers headers;
    };

    // The scope is copied so that the worker can check redirect targets after fetch has returned.
    Transfer(Url url, Request request, const Scope& scope, std::optional<Clock::time_point> deadline)
        : m_url(std::move(url)), m_request(std::move(request)), m_scope(scope), m_deadline(deadline) {}

    Transfer(const Transfer&) = delete;
    Transfer& operator=(const Transfer&) = delete;

    // Must be called before run() starts, because the worker reads these fields in finish()
    // without the lock.
    void watch(const CancelSignal& signal, std::uint64_t subscription) {
        m_signal = signal;
        m_subscription = subscription;
    }

    // Caller side -----------------------------------------------------------------------------------

    Result<Head> waitForHead() {
        // A reason to abandon wins over a head that has already arrived. A worker that finishes
        // with neither a head nor an error yields a generic network error.
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [&] { return m_headReady || m_finished || m_abandon; });
        if (m_abandon) return *m_abandon;
        if (m_headReady) return m_head;
        return m_error.value_or(makeError("request ended without a response", std::string(kNetworkError)));
    }

    Result<std::optional<std::string>> readChunk() {
        // The whole buffer is handed over at once. Buffered bytes are returned before a transfer
        // error, and an empty optional marks the end of the body.
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [&] { return m_abandon || !m_buffer.empty() || m_finished; });
        if (m_abandon) return *m_abandon;
        if (!m_buffer.empty()) {
            std::string chunk;
            chunk.swap(m_buffer);
            // Curl stays paused until drive() sees the buffer below the limit, so the worker must
            // be woken from its poll.
            if (m_paused) wakeWorker();
            return std::optional<std::string>(std::move(chunk));
        }
        if (m_error) return *m_error;
        return std::optional<std::string>();
    }

    // Abandons the request: the worker stops at its next step and every wait ends with `reason`.
    void abandon(Error reason) {
        std::lock_guard lock(m_mutex);
        // Ignored once a reason is set or the body has been fully delivered, so a late cancel
        // cannot turn a finished read into an error.
        if (m_abandon || (m_finished && m_buffer.empty())) return;
        m_abandon = std::move(reason);
        m_changed.notify_all();
        wakeWorker();
    }

    bool bodyEnded() {
        std::lock_guard lock(m_mutex);
        return m_abandon || (m_finished && m_buffer.empty());
    }

    // Worker side -----------------------------------------------------------------------------------

    void run() {
        std::unique_ptr<CURLM, MultiDeleter> multi(curl_multi_init());
        std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
        if (!multi || !easy) {
            finish(makeError("could not create an HTTP transfer", std::string(kNetworkError)));
            return;
        }
        {
            std::lock_guard lock(m_mutex);
            // m_multi is published under the lock, so wakeWorker() on the caller's thread uses it
            // only while the handle exists.
            m_multi = multi.get();
        }
        std::optional<Error> failure;
        // Every hop reuses the same easy handle. configure() resets m_redirect, so the loop goes
        // on only when the hop just driven set a new target.
        for (int hop = 0;; ++hop) {
            Slist headers = configure(easy.get());
            curl_multi_add_handle(multi.get(), easy.get());
            failure = drive(multi.get(), easy.get());
            curl_multi_remove_handle(multi.get(), easy.get());
            if (failure || !m_redirect) break;
            if (hop + 1 > kMaxRedirects) {
                failure = makeError("too many redirects", std::string(kNetworkError));
                break;
            }
            if (auto refused = followRedirect()) {
                failure = std::move(refused);
                break;
            }
        }
        {
            // Cleared before the handles are freed, so a late abandon cannot wake a destroyed
            // multi handle.
            std::lock_guard lock(m_mutex);
            m_multi = nullptr;
        }
        easy.reset();
        multi.reset();
        finish(std::move(failure));
    }

  private:
    // Sets the options of one hop; returns the header list, which must outlive the transfer.
    Slist configure(CURL* easy) {
        // The reset drops the previous hop's custom method and post fields, so each hop is built
        // afresh from m_request as followRedirect() left it.
        curl_easy_reset(easy);
        m_errorBuffer[0] = '\0';
        m_redirect.reset();
        m_blockStatus = 0;
        m_blockHeaders.clear();
        const std::string url = m_url.toString();
        curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
        curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
        // curl never follows redirects itself; the worker does, so that each target passes the
        // scope check and the method and header rules.
        curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
        // Keeps curl from using signals, for instance for DNS timeouts, on this worker thread.
        curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(easy, CURLOPT_SHARE, SharedCache::instance().handle());
        curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, m_errorBuffer);
        curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &Transfer::onHeader);
        curl_easy_setopt(easy, CURLOPT_HEADERDATA, this);
        curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Transfer::onData);
        curl_easy_setopt(easy, CURLOPT_WRITEDATA, this);
        // An empty string offers every encoding curl supports, and curl decodes the body before
        // onData sees it.
        curl_easy_setopt(easy, CURLOPT_ACCEPT_ENCODING, "");
        curl_easy_setopt(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
        curl_easy_setopt(easy, CURLOPT_USERAGENT, kUserAgent);
        // Requests to loopback hosts go past any configured proxy.
        if (isLoopbackHost(m_url.host)) curl_easy_setopt(easy, CURLOPT_NOPROXY, "*");

        const std::string& method = m_request.method;
        if (method == "GET") {
            curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
        } else if (method == "HEAD") {
            curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
        } else {
            // POSTFIELDS alone makes a POST; other methods with a body, such as PUT, also set
            // CUSTOMREQUEST. A POST without a body sends m_emptyBody with a length of zero.
            if (method != "POST") curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, method.c_str());
            if (m_request.body || method == "POST") {
                // curl does not copy POSTFIELDS, so the pointer must lie in m_request or
                // m_emptyBody, which live as long as the transfer.
                const std::string& body = m_request.body ? *m_request.body : m_emptyBody;
                curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
                curl_easy_setopt(easy, CURLOPT_POSTFIELDS, body.data());
            }
        }

        curl_slist* list = nullptr;
        bool hasContentType = false;
        for (const auto& [name, value] : m_request.headers) {
            hasContentType = hasContentType || equalsIgnoreCase(name, "content-type");
            // "Name;" is curl's way of sending a header with an empty value.
            const std::string line = value.empty() ? name + ";" : name + ": " + value;
            list = curl_slist_append(list, line.c_str());
        }
        list = curl_slist_append(list, "Expect:"); // send the body at once, without waiting for 100-continue
        if (!hasContentType)
            list = curl_slist_append(list, "Content-Type:"); // no form type made up for a raw body
        curl_easy_setopt(easy, CURLOPT_HTTPHEADER, list);
        return Slist(list);
    }

    // Runs one hop until it ends, is redirected, abandoned or times out. Returns the failure, if any.
    std::optional<Error> drive(CURLM* multi, CURL* easy) {
        // Each turn checks for abandonment, resumes a paused transfer once the reader has drained
        // the buffer, enforces the header deadline, lets curl work, and then polls.
        for (;;) {
            bool resume = false;
            bool headReady = false;
            {
                std::lock_guard lock(m_mutex);
                if (m_abandon) return *m_abandon;
                if (m_paused && m_buffer.size() < kMaxBuffered) {
                    m_paused = false;
                    resume = true;
                }
                headReady = m_headReady;
            }
            // The deadline covers only the wait for headers; once the head is ready, a slow body
            // is never timed out. Setting m_abandon makes waitForHead() return the timeout.
            if (!headReady && m_deadline && Clock::now() >= *m_deadline) {
                Error timeout = cancelledError(kTimeout);
                std::lock_guard lock(m_mutex);
                m_abandon = timeout;
                m_changed.notify_all();
                return timeout;
            }
            // Called outside the lock, because resuming can run the write callback at once, and
            // that callback takes m_mutex.
            if (resume) curl_easy_pause(easy, CURLPAUSE_CONT);

            int running = 0;
            curl_multi_perform(multi, &running);
            int queued = 0;
            while (CURLMsg* message = curl_multi_info_read(multi, &queued)) {
                if (message->msg != CURLMSG_DONE) continue;
                // A hop stopped by a redirect ends in a write error, because the header callback
                // refused the line. m_redirect marks it as a redirect, not a failure.
                if (m_redirect) return std::nullopt;
                if (message->data.result != CURLE_OK) {
                    std::string text =
                        m_errorBuffer[0] ? m_errorBuffer : curl_easy_strerror(message->data.result);
                    return makeError(std::move(text), std::string(kNetworkError));
                }
                return std::nullopt;
            }

            // The wait is at most 1000 ms, shorter if curl needs a timer sooner or the deadline is
            // near. With 300 ms left the wait is 301, so the next turn finds the deadline already
            // passed.
            long waitMs = 1000;
            long curlTimeout = -1;
            curl_multi_timeout(multi, &curlTimeout);
            if (curlTimeout >= 0) waitMs = std::min(waitMs, curlTimeout);
            if (!headReady && m_deadline) {
                auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*m_deadline - Clock::now());
                waitMs = std::min<long>(waitMs, std::max<long>(0, static_cast<long>(left.count()) + 1));
            }
            // Returns early on curl_multi_wakeup(), which readChunk() and abandon() use.
            curl_multi_poll(multi, nullptr, 0, static_cast<int>(waitMs), nullptr);
        }
    }

    // Moves to the redirect's target, or explains why not. Follows the fetch rules for the method.
    std::optional<Error> followRedirect() {
        const std::string target = *m_redirect;
        auto next = parseUrl(target);
        // A Location that is not a strict http(s) URL, or that lies outside the scope, stops the
        // request with the scope error.
        if (!next || !m_scope.allows(*next)) return scopeError(target);
        const int status = m_redirectStatus;
        std::string& method = m_request.method;
        // A 303 turns any method except HEAD into a GET without a body, while 301 and 302 do so
        // only for POST. 307 and 308 keep the method and the body.
        if ((status == 303 && method != "HEAD") || ((status == 301 || status == 302) && method == "POST")) {
            method = "GET";
            m_request.body.reset();
            std::erase_if(m_request.headers, [](const auto& header) {
                for (std::string_view name : {"content-type", "content-length", "content-encoding",
                                              "content-language", "content-location"})
                    if (equalsIgnoreCase(header.first, name)) return true;
                return false;
            });
        }
        if (next->origin() != m_url.origin())
            std::erase_if(m_request.headers,
                          [](const auto& header) { return equalsIgnoreCase(header.first, "authorization"); });
        m_url = std::move(*next);
        return std::nullopt;
    }

    void finish(std::optional<Error> failure) {
        {
            std::lock_guard lock(m_mutex);
            // A failure is kept only when nothing was abandoned, so the caller sees its own cancel
            // or timeout reason rather than the curl error it caused.
            if (failure && !m_abandon) m_error = std::move(failure);
            m_finished = true;
            m_changed.notify_all();
        }
        // Called outside m_mutex, so the signal's mutex is never taken while m_mutex is held.
        m_signal.unsubscribe(m_subscription);
    }

    void wakeWorker() {
        // Always called with m_mutex held. m_multi is null before run() publishes it and after
        // run() clears it.
        if (m_multi) curl_multi_wakeup(m_multi);
    }

    static size_t onHeader(char* data, size_t size, size_t count, void* self) {
        return static_cast<Transfer*>(self)->header(std::string_view(data, size * count));
    }

    static size_t onData(char* data, size_t size, size_t count, void* self) {
        return static_cast<Transfer*>(self)->data(std::string_view(data, size * count));
    }

    // A status line starts a new block, discarding the headers of an earlier interim or redirect
    // response. Lines after the head are trailers and are ignored. Returning fewer bytes than
    // given makes curl abort the hop.
    size_t header(std::string_view line) {
        const size_t accepted = line.size();
        if (m_headReady) return accepted; // trailers
        if (line.starts_with("HTTP/")) {
            m_blockHeaders.clear();
            const size_t space = line.find(' ');
            m_blockStatus = 0;
            m_blockStatusText.clear();
            if (space != std::string_view::npos) {
                std::string_view rest = line.substr(space + 1);
                // For "HTTP/1.1 404 Not Found\r\n" the code is "404" and the text "Not Found". For
                // "HTTP/2 200\r\n" the code is "200" and the text stays empty.
                const std::string_view code = rest.substr(0, std::min(rest.find(' '), rest.size()));
                m_blockStatus = std::atoi(std::string(trim(code)).c_str());
                if (code.size() < rest.size())
                    m_blockStatusText = std::string(trim(rest.substr(code.size() + 1)));
            }
            return accepted;
        }
        if (trim(line).empty()) {
            return endOfHeaderBlock() ? accepted : 0;
        }
        // A line starting with a space or tab continues the previous header and is joined to it
        // with one space.
        if ((line.front() == ' ' || line.front() == '\t') && !m_blockHeaders.empty()) {
            m_blockHeaders.back().second += " " + std::string(trim(line));
            return accepted;
        }
        const size_t colon = line.find(':');
        // A line without a colon is skipped rather than failing the response.
        if (colon == std::string_view::npos) return accepted;
        m_blockHeaders.emplace_back(toLower(trim(line.substr(0, colon))),
                                    std::string(trim(line.substr(colon + 1))));
        return accepted;
    }

    // Returns false to stop the transfer (a redirect is to be followed).
    bool endOfHeaderBlock() {
        // A 1xx block other than 101 is skipped. A redirect status without a Location header is
        // delivered as the final response.
        const int status = m_blockStatus;
        if (status >= 100 && status < 200 && status != 101)
            return true; // interim response; the real one follows
        if (status == 301 || status == 302 || status == 303 || status == 307 || status == 308) {
            for (const auto& [name, value] : m_blockHeaders) {
                if (name != "location") continue;
                m_redirectStatus = status;
                // If curl cannot resolve the Location, the raw value is kept and parseUrl in
                // followRedirect() decides.
                m_redirect = resolveLocation(m_url.toString(), value).value_or(value);
                return false;
            }
        }
        std::lock_guard lock(m_mutex);
        m_head = Head{status, m_blockStatusText, m_url.toString(), m_blockHeaders};
        m_headReady = true;
        m_changed.notify_all();
        return true;
    }

    // Returning 0 once the transfer is abandoned makes curl abort. When the limit is reached the
    // bytes are refused with a pause, and curl delivers them again after it resumes. The buffer
    // can therefore pass kMaxBuffered by at most one chunk.
    size_t data(std::string_view bytes) {
        std::lock_guard lock(m_mutex);
        if (m_abandon) return 0;
        if (isNullBodyStatus(m_head.status)) return bytes.size();
        if (m_buffer.size() >= kMaxBuffered) {
            m_paused = true;
            return CURL_WRITEFUNC_PAUSE;
        }
        m_buffer.append(bytes);
        m_changed.notify_all();
        return bytes.size();
    }

    // Owned by the worker (and, before it starts, by the caller that built the transfer).
    Url m_url;
    Request m_request;
    const Scope m_scope;
    const std::optional<Clock::time_point> m_deadline;
    CancelSignal m_signal;
    std::uint64_t m_subscription = 0;
    // Gives a POST without a body a pointer that stays valid for curl.
    const std::string m_emptyBody;
    // curl writes its detailed message here. It is cleared every hop, so an earlier hop's message
    // is never reported.
    char m_errorBuffer[CURL_ERROR_SIZE] = {};
    int m_blockStatus = 0;
    std::string m_blockStatusText;
    Headers m_blockHeaders;
    std::optional<std::string> m_redirect;
    int m_redirectStatus = 0;

    // Shared between the worker and the reader.
    std::mutex m_mutex;
    std::condition_variable m_changed;
    CURLM* m_multi = nullptr;
    bool m_headReady = false;
    Head m_head;
    std::string m_buffer;
    // Set by the write callback when it pauses curl; cleared by drive() when it resumes.
    bool m_paused = false;
    bool m_finished = false;
    std::optional<Error> m_error;   // a failure of the transfer itself
    std::optional<Error> m_abandon; // cancelled by the caller or the header limit
};

Body::Body(std::shared_ptr<Transfer> transfer) : m_transfer(std::move(transfer)) {}

// The transfer this Body held is abandoned first, unless its body had already ended.
Body& Body::operator=(Body&& other) noexcept {
    if (this != &other) {
        cancel();
        m_transfer = std::move(other.m_transfer);
    }
    return *this;
}

// A Body dropped before its end abandons the transfer, which stops the worker at its next step.
Body::~Body() {
    cancel();
}

Result<std::optional<std::string>> Body::readChunk() {
    // A moved-from or empty Body reads as a body that has already ended.
    if (!m_transfer) return std::optional<std::string>();
    return m_transfer->readChunk();
}

// Chunks are joined until the end marker. An error partway through discards everything read so
// far.
Result<std::string> Body::readAll() {
    std::string all;
    for (;;) {
        auto chunk = readChunk();
        if (!chunk) return chunk.error();
        if (!*chunk) return all;
        all += **chunk;
    }
}

void Body::cancel() {
    if (m_transfer && !m_transfer->bodyEnded()) m_transfer->abandon(cancelledError(kCancelled));
}

// Returns the first header with a matching name; repeated headers are not joined.
std::optional<std::string> Response::header(std::string_view name) const {
    for (const auto& [key, value] : headers)
        if (equalsIgnoreCase(key, name)) return value;
    return std::nullopt;
}

HttpBridge::HttpBridge(Scope scope, std::chrono::milliseconds headerTimeout)
    : m_scope(std::move(scope)), m_headerTimeout(headerTimeout) {
    initialiseCurlOnce();
}

Result<Response> HttpBridge::fetch(const Request& request, const CancelSignal& cancel,
                                   const FetchOptions& options) const {
    std::optional<Clock::time_point> deadline;
    // Without options.headerTimeout there is no deadline, so waitForHead() waits until the worker
    // finishes or the request is cancelled.
    if (options.headerTimeout) deadline = Clock::now() + *options.headerTimeout;
    if (cancel.cancelled()) return cancelledError(kCancelled);

    auto url = parseUrl(request.url);
    if (!url || !m_scope.allows(*url)) return scopeError(request.url);

    // The caller's request is copied, so normalising the method and stripping headers leave it
    // untouched.
    Request checked = request;
    checked.method = normaliseMethod(request.method);
    if (!isToken(checked.method))
        return makeError(fmt::format("invalid request method: {}", request.method),
                         std::string(kInvalidRequest));
    // Checked after normalising, so "get" with a body is also refused.
    if (checked.body && (checked.method == "GET" || checked.method == "HEAD"))
        return makeError("a GET or HEAD request cannot have a body", std::string(kInvalidRequest));
    for (const auto& [name, value] : checked.headers)
        if (!isToken(name) || !isValidHeaderValue(value))
            return makeError(fmt::format("invalid request header: {}", name), std::string(kInvalidRequest));
    // Headers that belong to the transport are left out, as a browser's fetch does: the caller must not
    // re-address the request (Host) or change its framing.
    std::erase_if(checked.headers, [](const auto& header) {
        for (std::string_view name : {"host", "content-length", "transfer-encoding", "connection",
                                      "keep-alive", "upgrade", "te", "trailer", "expect"})
            if (equalsIgnoreCase(header.first, name)) return true;
        return false;
    });

    const std::string method = checked.method;
    auto transfer = std::make_shared<Transfer>(*url, std::move(checked), m_scope, deadline);
    // The listener holds only a weak pointer, so a signal that outlives the request does not keep
    // the transfer alive. On a signal that is already cancelled, subscribe() abandons the transfer
    // before the worker even starts.
    std::weak_ptr<Transfer> weak = transfer;
    const std::uint64_t subscription = cancel.subscribe([weak] {
        if (auto t = weak.lock()) t->abandon(cancelledError(kCancelled));
    });
    // Set before the thread starts, because the worker reads these fields without the lock.
    transfer->watch(cancel, subscription);
    try {
        // The thread holds its own shared pointer, so the transfer lives until the worker ends
        // even after the Body is gone. The thread is never joined.
        std::thread([transfer] { transfer->run(); }).detach();
    } catch (const std::system_error& e) {
        cancel.unsubscribe(subscription);
        return makeError(fmt::format("could not start a request worker: {}", e.what()),
                         std::string(kNetworkError));
    }

    auto head = transfer->waitForHead();
    if (!head) return head.error();
    Response response;
    response.status = head->status;
    response.statusText = std::move(head->statusText);
    response.url = std::move(head->url);
    response.headers = std::move(head->headers);
    if (isNullBodyStatus(response.status) || method == "HEAD") {
        // Destroying this Body abandons the transfer unless it has already ended, so the worker
        // stops instead of reading a body nobody will consume.
        Body unread(std::move(transfer)); // nothing to read: the transfer is let go here
    } else {
        response.body = Body(std::move(transfer));
    }
    return response;
}

Result<Response> HttpBridge::bridgedFetch(const Request& request, const CancelSignal& cancel) const {
    // Uses the header timeout given to the bridge's constructor as the deadline.
    return fetch(request, cancel, FetchOptions{m_headerTimeout});
}

} // namespace quorvel::bridge
