// GTK 3 + WebKitGTK 4.1 implementation of the host platform: one window, one web view, the private
// scheme answered on worker threads, and external links handed to the system's default handler.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <fstream>
#include <mutex>
#include <thread>
#include <vector>

#include "quorvel/core/html.h"
#include "quorvel/host/platform.h"

namespace quorvel::host {
namespace {

// Releases one GObject reference when the owning pointer goes away, and does nothing for null.
template <class T> struct GObjectDeleter {
    void operator()(T* p) const {
        if (p) g_object_unref(p);
    }
};
template <class T> using GPtr = std::unique_ptr<T, GObjectDeleter<T>>;

// Injected into every page: anchors with target "_blank", and ctrl/shift primary clicks (without meta or
// alt) on http(s)/mailto/tel anchors, open in the system's default handler instead of the window.
constexpr const char* kLinkScript = R"JS(
(function () {
  document.addEventListener("click", function (event) {
    var node = event.target;
    var anchor = node && node.closest ? node.closest("a[href]") : null;
    if (!anchor) return;
    var url;
    try { url = new URL(anchor.href, document.baseURI); } catch (e) { return; }
    if (["http:", "https:", "mailto:", "tel:"].indexOf(url.protocol) < 0) return;
    var blank = anchor.target === "_blank";
    var modified = event.button === 0 && !event.metaKey && !event.altKey && (event.ctrlKey || event.shiftKey);
    if (!blank && !modified) return;
    event.preventDefault();
    window.webkit.messageHandlers.quorvel.postMessage(url.href);
  }, true);
})();
)JS";

// A fixed set of workers answering scheme requests off the main loop.
class WorkerPool {
  public:
    // The threads start at once and block on m_wake until a job arrives.
    explicit WorkerPool(unsigned count) {
        for (unsigned i = 0; i < count; ++i) m_threads.emplace_back([this] { work(); });
    }
    // Sets m_stopping and wakes every worker. Workers keep taking queued jobs until the queue is
    // empty, so the join waits for every job posted earlier.
    ~WorkerPool() {
        {
            std::lock_guard lock(m_mutex);
            m_stopping = true;
        }
        m_wake.notify_all();
        for (auto& t : m_threads) t.join();
    }
    // Any thread may post, and one waiting worker is woken per job.
    void post(std::function<void()> job) {
        {
            std::lock_guard lock(m_mutex);
            m_jobs.push_back(std::move(job));
        }
        m_wake.notify_one();
    }

  private:
    void work() {
        for (;;) {
            std::function<void()> job;
            {
                std::unique_lock lock(m_mutex);
                m_wake.wait(lock, [this] { return m_stopping || !m_jobs.empty(); });
                // A worker returns only when stopping is set and the queue is empty, so jobs
                // posted before shutdown still run.
                if (m_jobs.empty()) return;
                job = std::move(m_jobs.front());
                m_jobs.pop_front();
            }
            job();
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<std::function<void()>> m_jobs;
    bool m_stopping = false;
    std::vector<std::thread> m_threads;
};

// Carries one answer from a worker to the main loop. The worker fills in response, and
// finishOnMainLoop finishes the request and drops the reference taken in onSchemeRequest.
struct PendingAnswer {
    WebKitURISchemeRequest* request; // owned reference
    core::HttpResponse response;
};

// WebKitGTK does not follow redirects answered by a custom scheme (the view ends on about:blank), so a
// redirect becomes a tiny page that moves on at once; a refresh without delay replaces the history entry,
// as the redirect would have.
void redirectAsPage(core::HttpResponse& r) {
    // Only a 3xx response with a non-empty Location is rewritten; every other response passes
    // unchanged.
    if (r.status < 300 || r.status > 399) return;
    std::string location = r.header("Location");
    if (location.empty()) return;
    // The Location is HTML-escaped because it is placed inside an attribute value.
    std::string target = core::escapeHtml(location);
    r.status = 200;
    r.contentType = "text/html; charset=utf-8";
    // The quorvel-redirect meta tag marks this page, so writeReport skips it and reports the page
    // it leads to instead.
    r.body = "<!doctype html><html lang=\"en\"><head><meta charset=\"utf-8\"><meta http-equiv=\"refresh\" "
             "content=\"0;url=" + target + "\"><meta name=\"quorvel-redirect\" content=\"\"><title>Quorvel</title>"
             "</head><body></body></html>";
    core::HeaderList kept;
    // Every Location header is removed and the other headers are kept, leaving a plain 200 page.
    for (auto& h : r.headers)
        if (h.first != "Location") kept.push_back(h);
    r.headers = std::move(kept);
}

// Runs as an idle callback on the main loop and takes ownership of the PendingAnswer, freeing it
// on return. Returning G_SOURCE_REMOVE keeps it from running again.
gboolean finishOnMainLoop(gpointer data) {
    std::unique_ptr<PendingAnswer> answer(static_cast<PendingAnswer*>(data));
    auto& r = answer->response;
    redirectAsPage(r);
    // The body is copied into GBytes. The memory stream holds its own reference to them, so ours
    // is dropped at once.
    GBytes* bytes = g_bytes_new(r.body.data(), r.body.size());
    GPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes));
    g_bytes_unref(bytes);
    GPtr<WebKitURISchemeResponse> response(webkit_uri_scheme_response_new(stream.get(), r.body.size()));
    // The status text is copied into a std::string so c_str() can supply the reason phrase.
    webkit_uri_scheme_response_set_status(response.get(), r.status, std::string(core::statusText(r.status)).c_str());
    // The scheme response wants the bare MIME type; the charset travels in the header.
    std::string mime = r.contentType.substr(0, r.contentType.find(';'));
    if (!mime.empty()) webkit_uri_scheme_response_set_content_type(response.get(), mime.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    for (const auto& [k, v] : r.headers) soup_message_headers_append(headers, k.c_str(), v.c_str());
    // Replacing rather than appending makes the full content type, charset included, win over any
    // Content-Type already among the headers.
    if (!r.contentType.empty()) soup_message_headers_replace(headers, "Content-Type", r.contentType.c_str());
    webkit_uri_scheme_response_set_http_headers(response.get(), headers); // takes ownership
    webkit_uri_scheme_request_finish_with_response(answer->request, response.get());
    // Drops the reference taken in onSchemeRequest, now that the request is finished.
    g_object_unref(answer->request);
    return G_SOURCE_REMOVE;
}

class GtkPlatform final : public Platform {
  public:
    bool run(const WindowConfig& config, SchemeHandler handler, std::string& error) override;

  private:
    static void onSchemeRequest(WebKitURISchemeRequest* request, gpointer self);
    static void onScriptMessage(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer self);
    static gboolean onDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer self);
    static void onLoadChanged(WebKitWebView* view, WebKitLoadEvent event, gpointer self);
    static void openExternally(const std::string& url);
    void writeReport(WebKitWebView* view);

    // Copied in run so the callbacks can read reportFile and testScript while the window is open.
    WindowConfig m_config;
    SchemeHandler m_handler;
    // Created in run after GTK initialises, and reset only after the event loop ends.
    std::unique_ptr<WorkerPool> m_workers;
    // Set when the platform object is constructed; the first-paint time is measured from here.
    std::chrono::steady_clock::time_point m_started = std::chrono::steady_clock::now();
    bool m_firstReport = true;
    // Recorded from the first successful report and repeated unchanged in every later report.
    long long m_firstPaintMs = 0;
};

// Builds the handler's request from the WebKit request. The method defaults to GET when WebKit
// gives none.
core::HttpRequest toRequest(WebKitURISchemeRequest* request) {
    core::HttpRequest r;
    const char* method = webkit_uri_scheme_request_get_http_method(request);
    r.method = method ? method : "GET";
    std::string uri = webkit_uri_scheme_request_get_uri(request);
    auto afterScheme = uri.find("://");
    auto pathStart = afterScheme == std::string::npos ? std::string::npos : uri.find('/', afterScheme + 3);
    auto [path, query] = core::splitTarget(pathStart == std::string::npos ? "/" : uri.substr(pathStart));
    r.path = std::move(path);
    r.query = std::move(query);
    if (SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request)) {
        SoupMessageHeadersIter it;
        soup_message_headers_iter_init(&it, headers);
        const char *name, *value;
        while (soup_message_headers_iter_next(&it, &name, &value)) r.headers.emplace_back(name, value);
    }
    // Bodies of fetch and form posts are small and already in memory; read them here, hand the rest off.
    if (GInputStream* body = webkit_uri_scheme_request_get_http_body(request)) {
        char buffer[16384];
        gssize n;
        while ((n = g_input_stream_read(body, buffer, sizeof buffer, nullptr, nullptr)) > 0) r.body.append(buffer, n);
        g_object_unref(body);
    }
    return r;
}

// Runs on the main thread and parses the request there, so only the plain HttpRequest copy goes to
// a worker. The extra reference keeps the WebKit request alive until finishOnMainLoop finishes it.
void GtkPlatform::onSchemeRequest(WebKitURISchemeRequest* request, gpointer data) {
    auto* self = static_cast<GtkPlatform*>(data);
    auto parsed = toRequest(request);
    g_object_ref(request);
    self->m_workers->post([self, request, parsed = std::move(parsed)] {
        auto* answer = new PendingAnswer{request, {}};
        try {
            // Any std::exception from the handler becomes a fixed 500 text page, and the
            // exception's message is not sent to the page.
            answer->response = self->m_handler(parsed);
        } catch (const std::exception& e) {
            answer->response.status = 500;
            answer->response.contentType = "text/plain; charset=utf-8";
            answer->response.body = "error while answering the request";
        }
        // g_idle_add moves completion back to the main loop, which owns the answer from here on.
        g_idle_add(finishOnMainLoop, answer);
    });
}

void GtkPlatform::openExternally(const std::string& url) {
    // Both the link script and new-window requests reach the system handler only through this
    // check. A refused URL is not written into the warning.
    if (!isExternalUrl(url)) {
        g_warning("refused to open %s", "a link outside the allowed schemes");
        return;
    }
    GError* error = nullptr;
    if (!g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error)) {
        g_warning("could not open the link: %s", error ? error->message : "unknown error");
        g_clear_error(&error);
    }
}

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
// Receives the URL posted by the injected link script and ignores any message that is not a
// string.
void GtkPlatform::onScriptMessage(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer) {
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    if (!jsc_value_is_string(value)) return;
    char* text = jsc_value_to_string(value);
    std::string url = text ? text : "";
    g_free(text);
    openExternally(url);
}
#pragma GCC diagnostic pop

gboolean GtkPlatform::onDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                     gpointer) {
    // Any other decision type returns FALSE, leaving WebKit's default handling in place.
    if (type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) return FALSE;
    // A page asking for a new window (target "_blank" the link script did not catch): never a second
    // window; external addresses go to the default handler.
    auto* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    if (uri) openExternally(uri);
    // The new-window action is always ignored, including when openExternally refused the URL.
    webkit_policy_decision_ignore(decision);
    return TRUE;
}

void GtkPlatform::onLoadChanged(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
    auto* self = static_cast<GtkPlatform*>(data);
    // A report is written on every finished load, but only when a report file is configured.
    if (event == WEBKIT_LOAD_FINISHED && !self->m_config.reportFile.empty()) self->writeReport(view);
}

// Development and tests: once the first page has loaded and painted, write what it shows.
void GtkPlatform::writeReport(WebKitWebView* view) {
    // The script yields an empty string on a redirect page, and the text of a JSON object on any
    // other page.
    static const char* kScript =
        "document.querySelector('meta[name=\"quorvel-redirect\"]') ? '' : "
        "JSON.stringify({ url: location.href, title: document.title,"
        "  cloakRemoved: !document.getElementById('ssr-cloak'),"
        "  policy: (document.querySelector('meta[http-equiv=\"Content-Security-Policy\"]') || {}).content || '',"
        "  text: document.body ? document.body.innerText : '' })";
    webkit_web_view_evaluate_javascript(
        view, kScript, -1, nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            auto* self = static_cast<GtkPlatform*>(data);
            auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                                 self->m_started);
            GError* error = nullptr;
            JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
            if (value && jsc_value_is_string(value)) {
                char* text = jsc_value_to_string(value);
                // An empty string marks the redirect page. It is skipped without writing, and the
                // later load of its target writes the report.
                bool interstitial = text && !*text; // a redirect page: report the page it leads to
                if (interstitial) {
                    g_free(text);
                    g_object_unref(value);
                    return;
                }
                g_free(text);
            }
            // The report is written to a .tmp file and then renamed, so a reader of the report
            // file never sees a half-written report.
            std::ofstream out(self->m_config.reportFile + ".tmp");
            if (value && jsc_value_is_string(value)) {
                char* text = jsc_value_to_string(value);
                // Only the first successful report sets firstPaintMs; later reports repeat that
                // value.
                if (self->m_firstReport) self->m_firstPaintMs = elapsed.count();
                self->m_firstReport = false;
                out << "{\"firstPaintMs\":" << self->m_firstPaintMs << ",\"page\":" << text << "}\n";
                g_free(text);
            } else {
                std::string why = error ? error->message : "no value";
                // Quotes and backslashes in the message become single quotes, so it fits inside
                // the JSON string literal written below.
                for (auto& c : why)
                    if (c == '"' || c == '\\') c = '\'';
                out << "{\"error\":\"" << why << "\"}\n";
            }
            out.close();
            std::rename((self->m_config.reportFile + ".tmp").c_str(), self->m_config.reportFile.c_str());
            // Tests drive the page with a script of their own, run after each report.
            if (!self->m_config.testScript.empty())
                webkit_web_view_evaluate_javascript(WEBKIT_WEB_VIEW(source), self->m_config.testScript.c_str(), -1,
                                                    nullptr, nullptr, nullptr, nullptr, nullptr);
            // The JS value and the error are released on every path that gets past the early
            // return.
            if (value) g_object_unref(value);
            g_clear_error(&error);
        },
        this);
}

bool GtkPlatform::run(const WindowConfig& config, SchemeHandler handler, std::string& error) {
    m_config = config;
    m_handler = std::move(handler);
    // GTK is initialised before any worker exists, so a failure here leaves nothing to tear down.
    if (!gtk_init_check(nullptr, nullptr)) {
        error = "cannot open a window (no display available)";
        return false;
    }
    // Between 2 and 8 workers. hardware_concurrency may return 0, which max lifts to 2.
    unsigned cores = std::max(2u, std::thread::hardware_concurrency());
    m_workers = std::make_unique<WorkerPool>(std::min(cores, 8u));

    GPtr<WebKitWebsiteDataManager> dataManager(WEBKIT_WEBSITE_DATA_MANAGER(
        g_object_new(WEBKIT_TYPE_WEBSITE_DATA_MANAGER, "base-data-directory", config.dataDir.c_str(),
                     "base-cache-directory", config.cacheDir.c_str(), nullptr)));
    GPtr<WebKitWebContext> context(webkit_web_context_new_with_website_data_manager(dataManager.get()));
    if (!context) {
        error = "cannot create the web view";
        return false;
    }
    // Scheme requests go to onSchemeRequest with this object as user data, so the platform object
    // must outlive the event loop.
    webkit_web_context_register_uri_scheme(context.get(), kScheme, onSchemeRequest, this, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context.get());
    webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);

    GPtr<WebKitUserContentManager> content(webkit_user_content_manager_new());
    // Connected under the handler name "quorvel", the same name the link script posts to through
    // window.webkit.messageHandlers.
    g_signal_connect(content.get(), "script-message-received::quorvel", G_CALLBACK(onScriptMessage), this);
    webkit_user_content_manager_register_script_message_handler(content.get(), "quorvel");
    // Injected into the top frame only, at document start, so the capturing click listener is in
    // place before any page script runs.
    WebKitUserScript* script = webkit_user_script_new(kLinkScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content.get(), script);
    webkit_user_script_unref(script);

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_widget_set_name(window, config.label.c_str());
    gtk_window_set_role(GTK_WINDOW(window), config.label.c_str());
    gtk_window_set_title(GTK_WINDOW(window), config.title.c_str());
    gtk_window_set_default_size(GTK_WINDOW(window), config.width, config.height);
    GdkGeometry hints{};
    hints.min_width = config.minWidth;
    hints.min_height = config.minHeight;
    gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &hints, GDK_HINT_MIN_SIZE);
    // Closing the window ends gtk_main, which lets run return.
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);

    GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context.get(),
                                              "user-content-manager", content.get(), nullptr));
    WebKitSettings* settings = webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view));
    // Developer tools are enabled only when the QUORVEL_DEVTOOLS environment variable is set, to
    // any value.
    webkit_settings_set_enable_developer_extras(settings, g_getenv("QUORVEL_DEVTOOLS") != nullptr);
    // Development and tests: page console messages go to standard output.
    webkit_settings_set_enable_write_console_messages_to_stdout(settings, !config.reportFile.empty());
    g_signal_connect(view, "decide-policy", G_CALLBACK(onDecidePolicy), this);
    g_signal_connect(view, "load-changed", G_CALLBACK(onLoadChanged), this);
    gtk_container_add(GTK_CONTAINER(window), view);
    gtk_widget_show_all(window);

    std::string start = std::string(kSchemeOrigin) + (config.startPath.empty() ? "/" : config.startPath);
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), start.c_str());
    gtk_main();
    m_workers.reset(); // finish work in flight before the handler's owner goes away
    return true;
}

} // namespace
} // namespace quorvel::host

// Exported with default visibility so the launcher can look it up by name. The returned object is
// allocated with new.
extern "C" __attribute__((visibility("default"))) quorvel::host::Platform* quorvel_create_platform() {
    return new quorvel::host::GtkPlatform();
}
