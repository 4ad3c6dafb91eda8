#pragma once
// The application: one object per process, shared by every request of the desktop scheme or the
// loopback server. It answers static files from the asset table and everything else through the route
// table. Thread-safe: requests arrive on worker threads.

#include <atomic>
#include <memory>
#include <string>

#include "quorvel/core/http.h"
#include "quorvel/data/backend-settings.h"
#include "quorvel/core/page-frame.h"
#include "quorvel/core/router.h"

namespace quorvel::app {

struct AppConfig {
    data::BackendSettings backend{std::string(data::kDefaultBackendUrl), {}, std::string(data::kDefaultPublicSiteUrl)};
    std::string dataDir; // the device's data folder (local stores, session)
};

struct Services; // the application-wide objects every screen shares (backend client, stores, cache)

class App {
  public:
    explicit App(AppConfig config);
    ~App();
    App(const App&) = delete;
    App& operator=(const App&) = delete;

    // Answers one request. Never throws: a failure inside a screen becomes the error screen.
    core::HttpResponse handle(const core::HttpRequest& request) const;

    const AppConfig& config() const { return m_config; }
    Services& services() const { return *m_services; }
    // The device's network state as last reported by the page ("online"/"offline" events).
    bool isOffline() const { return m_offline.load(); }

  private:
    core::HttpResponse serveAsset(const core::HttpRequest& request, bool& found) const;
    core::HttpResponse route(const core::HttpRequest& request) const;

    AppConfig m_config;
    core::PolicySettings m_policy;
    std::unique_ptr<Services> m_services;
    core::Router m_router;
    mutable std::atomic<bool> m_offline{false};
};

} // namespace quorvel::app
