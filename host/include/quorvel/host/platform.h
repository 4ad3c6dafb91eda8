#pragma once
// The narrow interface between the host and the platform's window and web view. One implementation per
// platform (GTK + WebKitGTK now), built as a module the launcher loads at run time, so a missing web-view
// runtime can be reported in plain words instead of a loader error.

#include <functional>
#include <string>

#include "quorvel/core/http.h"

namespace quorvel::host {

struct WindowConfig {
    std::string label = "main";
    std::string title = "Quorvel";
    int width = 1280;
    int height = 800;
    int minWidth = 800;
    int minHeight = 600;
    std::string identifier = "app.quorvel.desktop";
    std::string dataDir;         // per-user folder for the web view's persistent state
    std::string cacheDir;        // per-user cache folder
    std::string startPath = "/"; // the first address loaded through the private scheme
    std::string reportFile;      // development and tests: where to write a report of each loaded page (empty: none)
    std::string testScript;      // tests: script run in the page after each report
};

// Answers one request of the private scheme. Called on worker threads, never on the window's thread.
using SchemeHandler = std::function<core::HttpResponse(const core::HttpRequest&)>;

class Platform {
  public:
    virtual ~Platform() = default;
    // Opens the window and runs the event loop until it closes. Returns false with `error` set when the
    // window or web view cannot be created.
    virtual bool run(const WindowConfig& config, SchemeHandler handler, std::string& error) = 0;
};

// The scheme through which the web view reaches the application.
inline constexpr const char* kScheme = "quorvel";
inline constexpr const char* kSchemeOrigin = "quorvel://app";

// True for addresses the host may hand to the system's default handler: http, https, mailto and tel
// addresses with something after the scheme.
bool isExternalUrl(const std::string& url);

} // namespace quorvel::host

// Entry point exported by a platform module.
extern "C" quorvel::host::Platform* quorvel_create_platform();
