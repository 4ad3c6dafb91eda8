// quorvel: the desktop application. Loads the platform module (window and web view), builds the
// application and runs until the window closes.
//
// Development and tests only: QUORVEL_BACKEND_URL, QUORVEL_ANON_KEY_FILE and QUORVEL_DATA_DIR override the
// compiled-in settings; QUORVEL_START_PATH opens another first address; QUORVEL_REPORT_FILE receives a
// report of each loaded page, after which QUORVEL_TEST_SCRIPT (if set) runs in the page.

#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "quorvel/app/app.h"
#include "quorvel/host/platform.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kIdentifier = "app.quorvel.desktop";
constexpr const char* kDefaultBackendUrl = "http://127.0.0.1:54321";
constexpr const char* kPlatformModule = "libquorvel-host-gtk.so";

std::string env(const char* name, const std::string& fallback = {}) {
    const char* v = std::getenv(name);
    return v && *v ? v : fallback;
}

fs::path userFolder(const char* xdgVariable, const char* homeFallback) {
    std::string base = env(xdgVariable);
    if (base.empty()) base = env("HOME", "/tmp") + "/" + homeFallback;
    return fs::path(base) / kIdentifier;
}

[[noreturn]] void fail(const std::string& why) {
    std::fprintf(stderr, "error while running Quorvel: %s\n", why.c_str());
    std::exit(1);
}

} // namespace

int main() {
    fs::path dataDir = env("QUORVEL_DATA_DIR").empty() ? userFolder("XDG_DATA_HOME", ".local/share")
                                                         : fs::path(env("QUORVEL_DATA_DIR"));
    fs::path cacheDir = userFolder("XDG_CACHE_HOME", ".cache");
    std::error_code ec;
    fs::create_directories(dataDir / "webview", ec);
    if (ec) fail("cannot create the data folder " + dataDir.string() + ": " + ec.message());
    fs::create_directories(cacheDir, ec);

    // The platform module links the web-view runtime; loading it ourselves lets us say plainly when
    // that runtime is not installed.
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    fs::path module = exe.parent_path() / kPlatformModule;
    void* handle = dlopen(module.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        std::string why = dlerror();
        if (why.find("webkit") != std::string::npos || why.find("javascriptcore") != std::string::npos ||
            why.find("libgtk") != std::string::npos || why.find("libsoup") != std::string::npos) {
            std::fprintf(stderr,
                         "Quorvel cannot start: the web view runtime (WebKitGTK 4.1) is not installed for this "
                         "account. Install it (on Debian and Ubuntu: sudo apt install libwebkit2gtk-4.1-0) and "
                         "start Quorvel again.\n");
            return 1;
        }
        fail(why);
    }
    auto create = reinterpret_cast<quorvel::host::Platform* (*)()>(dlsym(handle, "quorvel_create_platform"));
    if (!create) fail("the platform module is damaged");
    std::unique_ptr<quorvel::host::Platform> platform(create());

    quorvel::app::AppConfig config;
    config.dataDir = dataDir.string();
    auto settings = quorvel::data::loadBackendSettingsFromEnvironment(dataDir / "anon.key");
    if (settings) {
        config.backend = *settings;
    } else {
        // The window still opens; backend calls are refused with a clear error until a key is there.
        std::fprintf(stderr, "quorvel: %s\n", settings.error().message.c_str());
        config.backend.baseUrl = env("QUORVEL_BACKEND_URL", kDefaultBackendUrl);
    }
    quorvel::app::App app(config);

    quorvel::host::WindowConfig window;
    window.dataDir = (dataDir / "webview").string();
    window.cacheDir = cacheDir.string();
    window.startPath = env("QUORVEL_START_PATH", "/");
    window.reportFile = env("QUORVEL_REPORT_FILE");
    if (!window.reportFile.empty()) window.testScript = env("QUORVEL_TEST_SCRIPT");

    std::string error;
    if (!platform->run(window, [&app](const quorvel::core::HttpRequest& r) { return app.handle(r); }, error))
        fail(error);
    return 0;
}
