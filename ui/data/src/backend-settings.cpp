/*
 * Turns a settings source into checked backend settings: the backend URL and the public site URL
 * must each be an http(s) origin and fall back to their default constants when empty, and the
 * anonymous key is read from a file and trimmed. loadBackendSettings checks the backend URL, then
 * the site URL, then the key, and returns the first error it meets, all under one settings_error
 * code. loadBackendSettingsFromEnvironment fills only the backend URL and the key file from
 * environment variables, so the public site URL always takes its default there.
 */
#include "quorvel/data/backend-settings.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "quorvel/bridge/scope.h"

namespace quorvel::data {
namespace {

constexpr char kCode[] = "settings_error";

// An origin-only http(s) URL; plain http only for loopback hosts. Returns it without a trailing slash.
Result<std::string> checkBaseUrl(std::string_view what, std::string_view text) {
    auto url = bridge::parseUrl(text);
    if (!url || url->target != "/")
        return makeError(fmt::format("{} is not an http(s) origin: {}", what, text), kCode);
    if (url->scheme == "http" && !bridge::isLoopbackHost(url->host))
        return makeError(fmt::format("{} must use https: {}", what, text), kCode);
    return url->origin();
}

Result<std::string> readAnonKey(const std::filesystem::path& file) {
    if (file.empty()) return makeError("no anonymous key file was given", kCode);
    std::error_code error;
    if (!std::filesystem::is_regular_file(file, error))
        return makeError(fmt::format("anonymous key file not found: {}", file.string()), kCode);
    std::ifstream in(file, std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    if (!in) return makeError(fmt::format("anonymous key file cannot be read: {}", file.string()), kCode);
    std::string key = content.str();
    auto isSpace = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    // Leading and trailing spaces, tabs and line breaks are cut, so a key file ending in a newline
    // still yields just the key; inner whitespace is left for the check below.
    key.erase(key.begin(), std::find_if_not(key.begin(), key.end(), isSpace));
    key.erase(std::find_if_not(key.rbegin(), key.rend(), isSpace).base(), key.end());
    if (key.empty()) return makeError(fmt::format("anonymous key file is empty: {}", file.string()), kCode);
    // The key travels in headers: one printable token, nothing else.
    if (!std::all_of(key.begin(), key.end(), [](char c) { return c > 0x20 && c < 0x7f; }))
        return makeError(fmt::format("anonymous key file does not hold a single key: {}", file.string()),
                         kCode);
    return key;
}

std::string environment(const char* name) {
    const char* value = std::getenv(name);
    // An unset variable reads as empty, which the callers treat as "use the default".
    return value ? value : "";
}

} // namespace

Result<BackendSettings> loadBackendSettings(const BackendSettingsSource& source) {
    auto baseUrl = checkBaseUrl("backend URL", source.baseUrl.empty() ? kDefaultBackendUrl : source.baseUrl);
    if (!baseUrl) return baseUrl.error();
    auto siteUrl = checkBaseUrl("public site URL",
                                source.publicSiteUrl.empty() ? kDefaultPublicSiteUrl : source.publicSiteUrl);
    if (!siteUrl) return siteUrl.error();
    auto key = readAnonKey(source.anonKeyFile);
    if (!key) return key.error();
    return BackendSettings{std::move(*baseUrl), std::move(*key), std::move(*siteUrl)};
}

Result<BackendSettings> loadBackendSettingsFromEnvironment(const std::filesystem::path& defaultAnonKeyFile) {
    BackendSettingsSource source;
    source.baseUrl = environment(kBackendUrlVariable);
    const std::string keyFile = environment(kAnonKeyFileVariable);
    source.anonKeyFile = keyFile.empty() ? defaultAnonKeyFile : std::filesystem::path(keyFile);
    return loadBackendSettings(source);
}

} // namespace quorvel::data
