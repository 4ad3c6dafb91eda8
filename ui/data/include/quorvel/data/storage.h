#pragma once
// File storage of the backend (/storage/v1) and the storage paths the data layer writes: bucket
// `quorvel` is private (files leave it through signed URLs), `public-assets` holds organisation logos.

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "quorvel/bridge/cancel-signal.h"
#include "quorvel/data/backend-client.h"
#include "quorvel/result.h"

namespace quorvel::data {

inline constexpr char kFileBucket[] = "quorvel";
inline constexpr char kPublicBucket[] = "public-assets";

// A file chosen by the user: its own name, its content type and its bytes.
struct FileData {
    std::string name;
    std::string contentType;
    std::string bytes;
};

// Every character other than ASCII letters, digits, ".", "_" and "-" becomes "_" (byte by byte, so a
// two-byte letter becomes "__").
std::string sanitiseFileName(const std::string& name);

// time in ms + "_" + the sanitised name: repeated uploads of one name get distinct paths.
std::string timePrefixedName(std::int64_t millis, const std::string& fileName);

// "certificates/<user>/<ms>_<name>"
std::string certificateFilePath(const std::string& userId, std::int64_t millis, const std::string& fileName);
// "certificates/<user>/photos/<certificate>/<ms>_<name>"
std::string certificatePhotoPath(const std::string& userId, const std::string& certificateId,
                                 std::int64_t millis, const std::string& fileName);
// "jobs/<job>/<ms>_<name>"
std::string jobPhotoPath(const std::string& jobId, std::int64_t millis, const std::string& fileName);
// "organisations/<org>/logo/<ms>_<name>" (bucket public-assets)
std::string orgLogoPath(const std::string& orgId, std::int64_t millis, const std::string& fileName);

// Stores `file`'s bytes at `path` with its content type. Without `upsert` an existing path is refused
// (the backend's 409 comes back as the error).
[[nodiscard]] Result<void> uploadObject(const BackendClient& backend, const std::string& bucket,
                                        const std::string& path, const FileData& file, bool upsert,
                                        const bridge::CancelSignal& cancel = {});

// Removes the files at `paths`; files that are missing or not the caller's are left as they are.
[[nodiscard]] Result<void> removeObjects(const BackendClient& backend, const std::string& bucket,
                                         const std::vector<std::string>& paths);

// A download URL for `path` valid for `expiresInSeconds`, absolute (on the backend's origin).
[[nodiscard]] Result<std::string> createSignedUrl(const BackendClient& backend, const std::string& bucket,
                                                  const std::string& path, std::int64_t expiresInSeconds);

// The address of a file of a public bucket (no request is made).
std::string publicObjectUrl(const BackendClient& backend, const std::string& bucket, const std::string& path);

// Percent-encodes a storage path for a URL, keeping its "/" separators.
std::string encodeStoragePath(const std::string& path);

} // namespace quorvel::data
