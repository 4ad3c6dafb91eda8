#pragma once
// The application-wide objects, created once by the App and shared by every request: the HTTP bridge,
// the device's key-value store, the backend client and the query cache.

#include <string>

#include "quorvel/bridge/http-bridge.h"
#include "quorvel/core/auth-provider.h"
#include "quorvel/core/shell.h"
#include "quorvel/core/page-frame.h"
#include "quorvel/core/query-cache.h"
#include "quorvel/data/backend-client.h"
#include "quorvel/data/key-value-store.h"

namespace quorvel::app {

struct Services {
    Services(const data::BackendSettings& backend, const std::string& dataDir, const core::PolicySettings& policy);
    Services(const Services&) = delete;
    Services& operator=(const Services&) = delete;

    data::KeyValueStore keyValueStore;
    bridge::HttpBridge bridge;
    data::BackendClient backend;
    core::QueryCache queryCache;
    core::AuthProvider auth;
    core::ShellServices shell;
};

} // namespace quorvel::app
