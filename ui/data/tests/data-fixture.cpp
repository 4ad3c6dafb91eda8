/*
 * Builds the backend for data tests: a BackendProcess in a temporary folder, then a bridge scoped
 * to that process's origin only. Each Account gets its own temporary folder, store and client on
 * that bridge, so sessions never mix. Accounts are held in a vector of unique_ptr, so references
 * already handed out stay valid as the vector grows.
 */
#include "data-fixture.h"

#include <nlohmann/json.hpp>

#include <stdexcept>

#include "quorvel/data/auth-client.h"
#include "quorvel/data/db.h"

namespace quorvel::testing {

DataBackend::DataBackend() {
    m_process = std::make_unique<BackendProcess>(QUORVEL_BACKEND_EXE, m_dir.path / "backend");
    auto scope = bridge::Scope::fromOrigins({m_process->origin()});
    if (!scope) throw std::runtime_error("no scope: " + scope.error().message);
    m_bridge = std::make_unique<bridge::HttpBridge>(*scope);
}

data::BackendSettings DataBackend::settings() const {
    return {m_process->origin(), m_process->anonKey(), "https://quorvel.app"};
}

namespace {
std::unique_ptr<Account> blankAccount(const DataBackend& server) {
    auto a = std::make_unique<Account>();
    a->device = std::make_unique<TempDir>();
    a->store = std::make_unique<data::KeyValueStore>(a->device->path);
    a->client = std::make_unique<data::BackendClient>(server.settings(), *a->store, server.bridge());
    return a;
}
} // namespace

Account& DataBackend::newAccount(const std::string& name) {
    auto a = blankAccount(*this);
    a->name = name;
    a->email = name + "@example.test";
    for (char& c : a->email)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c == ' ' ? '.' : c)));
    data::AuthClient auth(*a->client);
    auto created =
        auth.signUp(a->email, "correct horse battery", nlohmann::json{{"display_name", name}}.dump());
    // A sign-up that succeeds without a session or a user still counts as a failure, and its
    // message then reads "no session".
    if (!created || !created->session || !created->user)
        throw std::runtime_error("sign-up failed: " +
                                 (created ? std::string("no session") : created.error().message));
    a->id = created->user->id;
    // The profile row is written through the new account's own client once sign-up has returned.
    data::NewUserProfile profile{a->id, a->email, name, "tradesman", "GB", {}};
    if (auto saved = data::upsertUserProfile(*a->client, profile); !saved)
        throw std::runtime_error("profile failed: " + saved.error().message);
    m_accounts.push_back(std::move(a));
    return *m_accounts.back();
}

std::string DataBackend::makeOrganisation(Account& owner, const std::vector<Account*>& members) {
    auto id = data::createOrganisation(owner.backend(), {"Org of " + owner.name, owner.id});
    if (!id) throw std::runtime_error("organisation failed: " + id.error().message);
    for (Account* m : members) {
        if (auto joined = data::joinOrganisation(m->backend(), *id, m->id); !joined)
            throw std::runtime_error("join failed: " + joined.error().message);
    }
    return *id;
}

const data::BackendClient& DataBackend::visitor() {
    // Created on first use and reused after that.
    if (!m_visitor) m_visitor = blankAccount(*this);
    return *m_visitor->client;
}

void DataBackendTest::SetUp() {
    server = std::make_unique<DataBackend>();
}

void DataBackendTest::TearDown() {
    // The log is printed before reset, which stops the backend process.
    if (HasFailure() && server) std::cerr << "backend log:\n" << server->process().logText();
    server.reset();
}

} // namespace quorvel::testing
