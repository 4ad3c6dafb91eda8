/*
 * Builds object paths for certificate files, certificate photos, job photos and organisation
 * logos, and calls the backend's /storage/v1 object API to upload, delete, sign and link objects.
 * File names are cleaned and prefixed with a millisecond value so each upload gets its own name.
 * Paths are encoded segment by segment before they become part of a request URL.
 */
#include "quorvel/data/storage.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace quorvel::data {

using Json = nlohmann::json;

// Every byte other than ASCII letters, digits, '.', '_' and '-' becomes '_', so "my photo (1).jpg"
// becomes "my_photo__1_.jpg"; each byte of a multi-byte UTF-8 character is replaced on its own.
std::string sanitiseFileName(const std::string& name) {
    std::string out = name;
    for (char& c : out) {
        bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                    c == '_' || c == '-';
        if (!keep) c = '_';
    }
    return out;
}

std::string timePrefixedName(std::int64_t millis, const std::string& fileName) {
    // 123 and "a b.png" give "123_a_b.png".
    return fmt::format("{}_{}", millis, sanitiseFileName(fileName));
}

std::string certificateFilePath(const std::string& userId, std::int64_t millis, const std::string& fileName) {
    return "certificates/" + userId + "/" + timePrefixedName(millis, fileName);
}

std::string certificatePhotoPath(const std::string& userId, const std::string& certificateId,
                                 std::int64_t millis, const std::string& fileName) {
    return "certificates/" + userId + "/photos/" + certificateId + "/" + timePrefixedName(millis, fileName);
}

std::string jobPhotoPath(const std::string& jobId, std::int64_t millis, const std::string& fileName) {
    return "jobs/" + jobId + "/" + timePrefixedName(millis, fileName);
}

std::string orgLogoPath(const std::string& orgId, std::int64_t millis, const std::string& fileName) {
    return "organisations/" + orgId + "/logo/" + timePrefixedName(millis, fileName);
}

// Each segment is encoded on its own while the slashes between them stay literal, so "a b/c" keeps
// its two levels; empty segments from doubled slashes are kept.
std::string encodeStoragePath(const std::string& path) {
    std::string out;
    size_t start = 0;
    while (true) {
        size_t slash = path.find('/', start);
        out += encodeQueryValue(std::string_view(path).substr(
            start, slash == std::string::npos ? std::string::npos : slash - start));
        if (slash == std::string::npos) break;
        out += '/';
        start = slash + 1;
    }
    return out;
}

namespace {
std::string objectPath(const std::string& verb, const std::string& bucket, const std::string& path) {
    // verb is "" for uploads, "sign/" for signing and "public/" for public links, and it must end
    // in a slash when not empty.
    return "/storage/v1/object/" + verb + encodeQueryValue(bucket) + "/" + encodeStoragePath(path);
}
} // namespace

Result<void> uploadObject(const BackendClient& backend, const std::string& bucket, const std::string& path,
                          const FileData& file, bool upsert, const bridge::CancelSignal& cancel) {
    bridge::Headers headers{
        {"Content-Type", file.contentType.empty() ? "application/octet-stream" : file.contentType},
        {"x-upsert", upsert ? "true" : "false"}};
    auto r = backend.request("POST", objectPath("", bucket, path), {}, file.bytes, headers, cancel);
    if (!r) return r.error();
    return {};
}

Result<void> removeObjects(const BackendClient& backend, const std::string& bucket,
                           const std::vector<std::string>& paths) {
    // Deletes several objects in one request by listing their full paths as prefixes in the body.
    auto r = backend.request("DELETE", "/storage/v1/object/" + encodeQueryValue(bucket), {},
                             Json{{"prefixes", paths}}.dump());
    if (!r) return r.error();
    return {};
}

Result<std::string> createSignedUrl(const BackendClient& backend, const std::string& bucket,
                                    const std::string& path, std::int64_t expiresInSeconds) {
    auto r = backend.request("POST", objectPath("sign/", bucket, path), {},
                             Json{{"expiresIn", expiresInSeconds}}.dump());
    if (!r) return r.error();
    auto body = Json::parse(r->body, nullptr, false);
    if (!body.is_object() || !body.contains("signedURL") || !body["signedURL"].is_string())
        return makeError("The backend sent no signed URL", "invalid_response");
    std::string url = body["signedURL"].get<std::string>();
    // The backend answers the address relative to /storage/v1.
    if (url.rfind("http://", 0) == 0 || url.rfind("https://", 0) == 0) return url;
    // A relative answer is joined to the base URL and /storage/v1 to give a full address.
    return backend.settings().baseUrl + "/storage/v1" + url;
}

std::string publicObjectUrl(const BackendClient& backend, const std::string& bucket,
                            const std::string& path) {
    // Built locally with no request, so it does not check that the object exists.
    return backend.settings().baseUrl + objectPath("public/", bucket, path);
}

} // namespace quorvel::data
