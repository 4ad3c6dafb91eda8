#pragma once
// A fresh folder under the system's temporary folder, removed with its contents at the end of the test.

#include <filesystem>
#include <random>
#include <string>

namespace quorvel::testing {

class TempDir {
  public:
    TempDir() {
        std::random_device random;
        path = std::filesystem::temp_directory_path() / ("quorvel-data-test-" + std::to_string(random()));
        std::filesystem::create_directories(path);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    ~TempDir() {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }

    std::filesystem::path path;
};

} // namespace quorvel::testing
