#include "quorvel/app/services.h"

#include <cstdio>

namespace quorvel::app {

namespace {

// The origins the bridge may reach: the backend and the card-payment processor's API.
bridge::Scope makeScope(const data::BackendSettings& backend, const core::PolicySettings& policy) {
    auto scope = bridge::Scope::fromOrigins({backend.baseUrl, policy.paymentApiOrigin});
    if (scope) return *scope;
    // A backend address that cannot be admitted leaves only the payment host; every backend call then
    // fails with the bridge's own "url not allowed" error, which screens show.
    std::fprintf(stderr, "quorvel: backend address refused: %s\n", scope.error().message.c_str());
    auto fallback = bridge::Scope::fromOrigins({policy.paymentApiOrigin});
    return fallback ? *fallback : bridge::Scope{};
}

core::AuthProvider::Options authOptions(const data::BackendSettings& settings) {
    core::AuthProvider::Options o;
    o.publicSiteUrl = settings.publicSiteUrl;
    return o;
}

} // namespace

Services::Services(const data::BackendSettings& settings, const std::string& dataDir,
                   const core::PolicySettings& policy)
    : keyValueStore(dataDir), bridge(makeScope(settings, policy)), backend(settings, keyValueStore, bridge),
      auth(backend, bridge, keyValueStore, authOptions(settings)),
      shell{auth, backend, keyValueStore, queryCache, settings.publicSiteUrl} {
    // A failed connection counts as going offline, an answer as being online again.
    backend.setReachabilityObserver([this](bool reachable) { queryCache.setOnline(reachable); });
}

} // namespace quorvel::app
