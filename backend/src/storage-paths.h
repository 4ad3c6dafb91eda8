#pragma once
// Object paths of the file buckets: which are acceptable, and whose folder a path lies in. Pure.

#include "quorvel/result.h"

#include <string>

namespace quorvel::backend {

// A path is relative, at most 1024 bytes, made of non-empty segments separated by "/", none of them "." or
// "..", without backslashes or control characters. Errors are 400 "InvalidKey".
[[nodiscard]] Result<void> checkStoragePath(const std::string& path);

struct StoragePathOwner {
    enum Kind { None, User, Job, Organisation } kind = None;
    std::string id;
};

// certificates/<user id>/..., jobs/<job id>/..., organisations/<org id>/... (with something below the id).
StoragePathOwner storagePathOwner(const std::string& path);

} // namespace quorvel::backend
