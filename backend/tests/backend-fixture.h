#pragma once
// Test plumbing shared by every suite that talks to a real quorvel-backend process: start it on a free
// loopback port with a temporary data folder, stop it, restart it on the same folder, and make requests.

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <sys/types.h>
#include <vector>

namespace quorvel::backend::testing {

// One backend process. The JWT secret is fixed (through QUORVEL_JWT_SECRET) so tests can mint tokens.
class BackendProcess {
  public:
    static constexpr const char* kJwtSecret = "test-secret-for-the-backend-suite-0123456789";

    explicit BackendProcess(std::filesystem::path dataDir) : m_dataDir(std::move(dataDir)) {}
    ~BackendProcess();
    BackendProcess(const BackendProcess&) = delete;
    BackendProcess& operator=(const BackendProcess&) = delete;

    // Starts the executable with --listen 127.0.0.1:0 --data DIR and `extraArgs`; waits for its line.
    ::testing::AssertionResult start(const std::vector<std::string>& extraArgs = {});
    // SIGTERM, then waits; answers the exit status (-1 when it did not exit normally).
    int stop();

    bool running() const { return m_pid > 0; }
    int port() const { return m_port; }
    const std::string& anonKey() const { return m_anonKey; }
    const std::filesystem::path& dataDir() const { return m_dataDir; }
    std::string logText() const; // everything it wrote to standard error

  private:
    std::filesystem::path m_dataDir;
    pid_t m_pid = -1;
    int m_port = 0;
    std::string m_anonKey;
};

struct Reply {
    int status = 0;
    nlohmann::json body; // null when the answer is empty or not JSON
    std::string raw;
    httplib::Headers headers;
};

// A fixture with a running backend on a fresh data folder, and request helpers.
class BackendTest : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;

    // Stops the backend and starts it again on the same data folder with other extra arguments.
    void restartBackend(const std::vector<std::string>& extraArgs = {});

    // Requests carry `apikey: <anon key>` and `Authorization: Bearer <token or anon key>`.
    Reply request(const std::string& method, const std::string& path, const nlohmann::json& body = nullptr,
                  const std::string& token = {}, httplib::Headers headers = {});
    Reply post(const std::string& path, const nlohmann::json& body = nlohmann::json::object(),
               const std::string& token = {}) {
        return request("POST", path, body, token);
    }
    Reply get(const std::string& path, const std::string& token = {}) { return request("GET", path, nullptr, token); }
    // Sends raw bytes with any content type (for malformed-input tests).
    Reply postRaw(const std::string& path, const std::string& body, const std::string& contentType,
                  httplib::Headers headers = {});

    Reply signUp(const std::string& email, const std::string& password = "correct horse",
                 const nlohmann::json& data = nlohmann::json::object());
    Reply signIn(const std::string& email, const std::string& password = "correct horse");

    // A token signed with the backend's secret, for forging tests.
    static std::string mintToken(const nlohmann::json& header, const nlohmann::json& claims);
    static nlohmann::json tokenClaims(const std::string& token);
    std::vector<std::filesystem::path> outboxFiles() const;

    std::unique_ptr<BackendProcess> backend;
    std::filesystem::path dataDir;
};

std::string readFile(const std::filesystem::path& path);

// Independent TOTP (RFC 6238: HMAC-SHA-1 from OpenSSL, 30 s, 6 digits) for checking the backend.
std::string totpForTest(const std::string& base32Secret, long long unixSeconds);

} // namespace quorvel::backend::testing
