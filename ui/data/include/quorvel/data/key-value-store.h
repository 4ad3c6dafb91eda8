#pragma once
// KeyValueStore: the device's small text storage (the session, codes, dismissed notices), one SQLite file
// `<dataDir>/quorvel-kv.sqlite3`. Each operation opens the file anew, so nothing stays open between
// calls; operations are thread-safe and may run from any request thread.

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "quorvel/result.h"

namespace quorvel::data {

inline constexpr char kKeyValueFileName[] = "quorvel-kv.sqlite3";

class KeyValueStore {
  public:
    // The folder is created on first use.
    explicit KeyValueStore(std::filesystem::path dataDir);
    KeyValueStore(const KeyValueStore&) = delete;
    KeyValueStore& operator=(const KeyValueStore&) = delete;

    // The text stored under `key`, or std::nullopt when there is none.
    [[nodiscard]] Result<std::optional<std::string>> get(std::string_view key) const;
    // Stores `value` under `key`, replacing what was there.
    [[nodiscard]] Result<void> set(std::string_view key, std::string_view value);
    // Removes `key`; removing a missing key succeeds.
    [[nodiscard]] Result<void> remove(std::string_view key);

    const std::filesystem::path& file() const { return m_file; }

  private:
    std::filesystem::path m_file;
    mutable std::mutex
        m_mutex; // one operation of this process at a time; other processes wait on SQLite's lock
};

} // namespace quorvel::data
