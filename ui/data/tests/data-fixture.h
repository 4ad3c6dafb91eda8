#pragma once
// Tests of the data access layer against a real quorvel-backend: each test gets a fresh backend and
// signs up the accounts it needs through the backend's own API (and this layer's operations).

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "backend-process.h"
#include "quorvel/bridge/http-bridge.h"
#include "quorvel/data/backend-client.h"
#include "quorvel/data/key-value-store.h"
#include "temp-dir.h"

namespace quorvel::testing {

// One signed-in user with a backend client of their own.
struct Account {
    std::string id;
    std::string email;
    std::string name;
    std::unique_ptr<TempDir> device;
    std::unique_ptr<data::KeyValueStore> store;
    std::unique_ptr<data::BackendClient> client;

    const data::BackendClient& backend() const { return *client; }
};

// A real backend for the data layer's tests and benchmarks: accounts, organisation.
class DataBackend {
  public:
    DataBackend();

    // Signs up `name`@example.test, keeps the session and writes the profile row as sign-up does.
    Account& newAccount(const std::string& name);
    // `owner` creates an organisation and each of `members` joins it (by its id).
    std::string makeOrganisation(Account& owner, const std::vector<Account*>& members);
    // A signed-out client (the anonymous role), as a visitor of a public page.
    const data::BackendClient& visitor();

    const bridge::HttpBridge& bridge() const { return *m_bridge; }
    data::BackendSettings settings() const;
    const BackendProcess& process() const { return *m_process; }

  private:
    TempDir m_dir;
    std::unique_ptr<BackendProcess> m_process;
    std::unique_ptr<bridge::HttpBridge> m_bridge;
    std::vector<std::unique_ptr<Account>> m_accounts;
    std::unique_ptr<Account> m_visitor;
};

class DataBackendTest : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;

    std::unique_ptr<DataBackend> server;
};

// Fails the test with the error's message and code when `result` failed.
template <class R>::testing::AssertionResult succeeded(const R& result) {
    if (result.ok()) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << result.error().message << " (code " << result.error().code << ")";
}

} // namespace quorvel::testing
