#pragma once
// A real quorvel-backend process on a free loopback port with its own data folder, for the data
// layer's tests and benchmarks. The process dies with its parent.

#include <filesystem>
#include <string>
#include <sys/types.h>

namespace quorvel::testing {

class BackendProcess {
  public:
    // Starts `executable --listen 127.0.0.1:0 --data dataDir` and waits for its "listening on" line.
    // Throws std::runtime_error when it does not start.
    BackendProcess(const std::string& executable, std::filesystem::path dataDir);
    ~BackendProcess();
    BackendProcess(const BackendProcess&) = delete;
    BackendProcess& operator=(const BackendProcess&) = delete;

    std::string origin() const { return "http://127.0.0.1:" + std::to_string(m_port); }
    const std::string& anonKey() const { return m_anonKey; }
    std::string logText() const;

  private:
    std::filesystem::path m_dataDir;
    pid_t m_pid = -1;
    int m_port = 0;
    std::string m_anonKey;
};

} // namespace quorvel::testing
