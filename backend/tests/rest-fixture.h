#pragma once
// Helpers for suites that use the REST tables, procedures, storage and functions as signed-in users.

#include "backend-fixture.h"

#include <string>

namespace quorvel::backend::testing {

struct TestUser {
    std::string id;
    std::string email;
    std::string token;
};

class BackendRestTest : public BackendTest {
  protected:
    // Signs up `name`@example.test and writes the users row as sign-up does.
    TestUser newUser(const std::string& name, const nlohmann::json& profile = nlohmann::json::object());

    // A request to /rest/v1/... as `user` (the anonymous role when the token is empty).
    Reply rest(const std::string& method, const std::string& pathAndQuery, const nlohmann::json& body = nullptr,
               const TestUser* user = nullptr, httplib::Headers headers = {});
    Reply rpc(const std::string& name, const nlohmann::json& args, const TestUser* user = nullptr) {
        return rest("POST", "/rest/v1/rpc/" + name, args, user);
    }
    // Inserts one row and answers it whole.
    nlohmann::json insertRow(const std::string& table, const nlohmann::json& row, const TestUser& user);
    // Makes `owner` an organisation holding `members` (owner included) through the membership procedure.
    std::string makeOrganisation(const TestUser& owner, const std::vector<const TestUser*>& members);
};

// Percent-encodes everything but unreserved characters (for filter values in query strings).
std::string enc(const std::string& text);

} // namespace quorvel::backend::testing
