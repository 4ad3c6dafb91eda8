#pragma once
// Where the backend is and how the application introduces itself to it. The defaults point at the
// local embedded backend; development and tests override them. The anonymous key is never compiled in:
// it is read from the key file the backend writes when it starts.

#include <filesystem>
#include <string>
#include <string_view>

#include "quorvel/result.h"

namespace quorvel::data {

inline constexpr std::string_view kDefaultBackendUrl = "http://127.0.0.1:54321";
inline constexpr std::string_view kDefaultPublicSiteUrl = "https://quorvel.app";
// Environment variables that override the defaults (development and tests only).
inline constexpr char kBackendUrlVariable[] = "QUORVEL_BACKEND_URL";
inline constexpr char kAnonKeyFileVariable[] = "QUORVEL_ANON_KEY_FILE";

struct BackendSettings {
    std::string baseUrl;       // origin of the backend, no trailing slash ("http://127.0.0.1:54321")
    std::string anonKey;       // the public anonymous key, sent as `apikey` on every request
    std::string publicSiteUrl; // the public web site, used in links, footers and the calendar file
};

// Explicit choices (for example from quorvel-web's command line); empty fields take the defaults.
struct BackendSettingsSource {
    std::string baseUrl;
    std::filesystem::path anonKeyFile; // required
    std::string publicSiteUrl;
};

// Builds the settings, reading the anonymous key from its file. Fails with code "settings_error" when
// the key file is missing, unreadable, empty or holds more than one token, or when a URL is not https
// (plain http is accepted for loopback hosts only).
[[nodiscard]] Result<BackendSettings> loadBackendSettings(const BackendSettingsSource& source);

// loadBackendSettings() with QUORVEL_BACKEND_URL and QUORVEL_ANON_KEY_FILE when they are set;
// otherwise the default URL and `defaultAnonKeyFile` (where the embedded backend keeps its key).
[[nodiscard]] Result<BackendSettings>
loadBackendSettingsFromEnvironment(const std::filesystem::path& defaultAnonKeyFile);

} // namespace quorvel::data
