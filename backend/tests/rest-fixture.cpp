/*
 * Implements the REST helpers shared by the procedure suites. newUser signs up and upserts the
 * users row, rest adds the schema profile header and forwards to request with the user's token,
 * insertRow posts one row and asks for it back as a single object, and makeOrganisation builds on
 * both. Each helper checks status with EXPECT, so a failure is reported while the caller still
 * gets the reply or an empty value.
 */
#include "rest-fixture.h"

#include <fmt/format.h>

namespace quorvel::backend::testing {

using nlohmann::json;

std::string enc(const std::string& text) {
    std::string out;
    for (unsigned char c : text) {
        // Keeps unreserved characters and writes every other byte as uppercase %XX; "a b" becomes
        // "a%20b", and the UTF-8 bytes of é become "%C3%A9".
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') out += static_cast<char>(c);
        else out += fmt::format("%{:02X}", c);
    }
    return out;
}

TestUser BackendRestTest::newUser(const std::string& name, const json& profile) {
    TestUser u;
    u.email = name + "@example.test";
    Reply r = signUp(u.email, "correct horse", {{"display_name", name}});
    EXPECT_EQ(r.status, 200) << r.raw;
    u.token = r.body.value("access_token", "");
    u.id = r.body["user"].value("id", "");
    json row = {{"uid", u.id}, {"email", u.email}, {"display_name", name}, {"role", "tradesman"}, {"country", "GB"},
                {"trades", json::array()}};
    // Entries in profile override the defaults above.
    for (const auto& [k, v] : profile.items()) row[k] = v;
    // on_conflict=uid with merge-duplicates makes this an upsert, so an existing row for the uid
    // is merged rather than causing a conflict.
    Reply up = rest("POST", "/rest/v1/users?on_conflict=uid", row, &u,
                    {{"Prefer", "resolution=merge-duplicates"}});
    EXPECT_EQ(up.status, 201) << up.raw;
    return u;
}

Reply BackendRestTest::rest(const std::string& method, const std::string& pathAndQuery, const json& body,
                            const TestUser* user, httplib::Headers headers) {
    // Reads choose the quorvel schema with Accept-Profile and writes with Content-Profile.
    headers.emplace(method == "GET" || method == "HEAD" ? "Accept-Profile" : "Content-Profile", "quorvel");
    return request(method, pathAndQuery, body, user ? user->token : std::string(), std::move(headers));
}

json BackendRestTest::insertRow(const std::string& table, const json& row, const TestUser& user) {
    Reply r = rest("POST", "/rest/v1/" + table, row, &user,
                   {{"Prefer", "return=representation"}, {"Accept", "application/vnd.pgrst.object+json"}});
    EXPECT_EQ(r.status, 201) << table << ": " << r.raw;
    return r.body;
}

std::string BackendRestTest::makeOrganisation(const TestUser& owner, const std::vector<const TestUser*>& members) {
    json org = insertRow("organisations",
                         {{"name", "Org of " + owner.email}, {"created_by_uid", owner.id}, {"member_uids", {owner.id}}},
                         owner);
    std::string id = org.value("id", "");
    EXPECT_EQ(rest("PATCH", "/rest/v1/users?uid=eq." + owner.id, {{"org_id", id}}, &owner).status, 204);
    for (const TestUser* m : members) {
        // The owner is skipped because the insert already listed them in member_uids.
        if (m->id == owner.id) continue;
        Reply added = rpc("quorvel_add_org_member", {{"p_org_id", id}, {"p_user_id", m->id}}, &owner);
        EXPECT_EQ(added.status, 200) << added.raw;
        // Each member then sets their own org_id with their own token.
        EXPECT_EQ(rest("PATCH", "/rest/v1/users?uid=eq." + m->id, {{"org_id", id}}, m).status, 204);
    }
    return id;
}

} // namespace quorvel::backend::testing
