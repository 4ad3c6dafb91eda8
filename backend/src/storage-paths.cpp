/*
 * Validates object paths for the file buckets and reads which user, job or organisation folder a
 * path lies in, using string checks alone with no file or database access.
 */
#include "storage-paths.h"

#include <vector>

namespace quorvel::backend {

Result<void> checkStoragePath(const std::string& path) {
    auto invalid = [&path](const char* why) {
        Error e = makeError(std::string("Invalid key: ") + why, "InvalidKey", 400);
        e.details = path;
        return e;
    };
    if (path.empty()) return invalid("the path is empty");
    if (path.size() > 1024) return invalid("the path is longer than 1024 bytes");
    if (path.front() == '/') return invalid("the path must be relative");
    // Walks the "/"-separated segments; "a//b" and a trailing "a/" both yield an empty segment.
    // These checks run before the character scan, so a path failing both reports the segment
    // error.
    size_t start = 0;
    while (true) {
        size_t end = path.find('/', start);
        std::string segment = path.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (segment.empty()) return invalid("the path has an empty segment");
        if (segment == "." || segment == "..") return invalid("the path may not climb out of its folder");
        if (end == std::string::npos) break;
        start = end + 1;
    }
    for (unsigned char c : path) {
        if (c == '\\') return invalid("the path may not contain backslashes");
        if (c < 0x20 || c == 0x7f) return invalid("the path may not contain control characters");
    }
    return {};
}

StoragePathOwner storagePathOwner(const std::string& path) {
    StoragePathOwner owner;
    // Needs at least two slashes and something after the second. "jobs/42/a.pdf" gives Job with id
    // "42", while "jobs/42" and "jobs/42/" give None. An unknown first folder also gives None with
    // an empty id.
    size_t first = path.find('/');
    if (first == std::string::npos) return owner;
    size_t second = path.find('/', first + 1);
    if (second == std::string::npos || second + 1 >= path.size()) return owner;
    std::string folder = path.substr(0, first);
    owner.id = path.substr(first + 1, second - first - 1);
    if (folder == "certificates") owner.kind = StoragePathOwner::User;
    else if (folder == "jobs") owner.kind = StoragePathOwner::Job;
    else if (folder == "organisations") owner.kind = StoragePathOwner::Organisation;
    else owner.id.clear();
    return owner;
}

} // namespace quorvel::backend
