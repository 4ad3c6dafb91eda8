// Access rules of the REST tables: who sees and changes which rows.

#include "rest-fixture.h"

namespace quorvel::backend::testing {
namespace {

using nlohmann::json;

class BackendAccess : public BackendRestTest {
  protected:
    void SetUp() override {
        BackendRestTest::SetUp();
        alice = newUser("alice");
        bob = newUser("bob");
    }
    size_t visible(const std::string& table, const TestUser* user, const std::string& query = "") {
        Reply r = rest("GET", "/rest/v1/" + table + "?" + query, nullptr, user);
        EXPECT_EQ(r.status, 200) << r.raw;
        return r.body.is_array() ? r.body.size() : 0;
    }
    TestUser alice, bob;
};

TEST_F(BackendAccess, usersNeitherSeeNorChangeEachOthersRows) {
    json client = insertRow("clients", {{"created_by_uid", alice.id}, {"name", "Mrs Jones"}}, alice);
    std::string byId = "id=eq." + client["id"].get<std::string>();
    EXPECT_EQ(visible("clients", &alice), 1u);
    EXPECT_EQ(visible("clients", &bob), 0u);
    EXPECT_EQ(visible("clients", &bob, byId), 0u);

    EXPECT_EQ(rest("PATCH", "/rest/v1/clients?" + byId, {{"name", "Hacked"}}, &bob).status, 204);
    EXPECT_EQ(rest("DELETE", "/rest/v1/clients?" + byId, nullptr, &bob).status, 204);
    Reply still = rest("GET", "/rest/v1/clients?" + byId, nullptr, &alice);
    ASSERT_EQ(still.body.size(), 1u);
    EXPECT_EQ(still.body[0]["name"], "Mrs Jones");

    // Bob may not write Alice's id into an owner column, nor take over her row by upsert.
    Reply forged = rest("POST", "/rest/v1/clients", {{"created_by_uid", alice.id}, {"name", "Forged"}}, &bob);
    EXPECT_EQ(forged.status, 403);
    EXPECT_EQ(forged.body["code"], "42501");
    Reply takeover = rest("POST", "/rest/v1/clients?on_conflict=id",
                          {{"id", client["id"]}, {"created_by_uid", bob.id}, {"name", "Mine now"}}, &bob,
                          {{"Prefer", "resolution=merge-duplicates"}});
    EXPECT_EQ(takeover.status, 403) << takeover.raw;
    // Nor move his own row to her.
    json own = insertRow("clients", {{"created_by_uid", bob.id}, {"name", "Bob's"}}, bob);
    Reply moved = rest("PATCH", "/rest/v1/clients?id=eq." + own["id"].get<std::string>(),
                       {{"created_by_uid", alice.id}}, &bob);
    EXPECT_EQ(moved.status, 403);
    // A child row of someone else's parent is refused too.
    json quote = insertRow("quotes", {{"created_by_uid", alice.id}}, alice);
    Reply item = rest("POST", "/rest/v1/quote_items", {{"quote_id", quote["id"]}, {"description", "x"}}, &bob);
    EXPECT_EQ(item.status, 403);
}

TEST_F(BackendAccess, anOrganisationSharesItsRows) {
    json client = insertRow("clients", {{"created_by_uid", alice.id}, {"name", "Shared"}}, alice);
    makeOrganisation(alice, {}); // an earlier organisation of Alice's, unrelated to Bob
    std::string orgId = makeOrganisation(alice, {&alice});
    // Bob cannot put a row into an organisation he is not in, nor reach its rows.
    Reply outsider = rest("POST", "/rest/v1/clients", {{"created_by_uid", bob.id}, {"org_id", orgId}, {"name", "x"}}, &bob);
    EXPECT_EQ(outsider.status, 403);
    Reply selfJoin = rest("PATCH", "/rest/v1/organisations?id=eq." + orgId, {{"member_uids", {alice.id, bob.id}}}, &bob);
    EXPECT_EQ(visible("organisations", &bob, "member_uids=cs.%7B" + bob.id + "%7D"), 0u);
    (void)selfJoin;

    ASSERT_EQ(rest("PATCH", "/rest/v1/clients?id=eq." + client["id"].get<std::string>(), {{"org_id", orgId}}, &alice).status,
              204);
    EXPECT_EQ(visible("clients", &bob), 0u);
    Reply added = rpc("quorvel_add_org_member", {{"p_org_id", orgId}, {"p_user_id", bob.id}}, &alice);
    ASSERT_EQ(added.status, 200) << added.raw;
    EXPECT_EQ(visible("clients", &bob), 1u);
    EXPECT_EQ(rest("PATCH", "/rest/v1/clients?org_id=eq." + orgId, {{"notes", "seen by Bob"}}, &bob).status, 204);
    Reply changed = rest("GET", "/rest/v1/clients?select=notes&id=eq." + client["id"].get<std::string>(), nullptr, &alice);
    EXPECT_EQ(changed.body[0]["notes"], "seen by Bob");
    // Colleagues see each other's profiles, but not the calendar token.
    ASSERT_EQ(rest("PATCH", "/rest/v1/users?uid=eq." + alice.id, {{"calendar_token", "tok-alice"}, {"phone", "0700"}}, &alice)
                  .status,
              204);
    Reply profile = rest("GET", "/rest/v1/users?uid=eq." + alice.id, nullptr, &bob);
    ASSERT_EQ(profile.body.size(), 1u);
    EXPECT_EQ(profile.body[0]["phone"], "0700");
    EXPECT_TRUE(profile.body[0]["calendar_token"].is_null());

    Reply removed = rpc("quorvel_remove_org_member", {{"p_org_id", orgId}, {"p_user_id", bob.id}}, &bob);
    ASSERT_EQ(removed.status, 200) << removed.raw;
    EXPECT_EQ(visible("clients", &bob), 0u);
}

TEST_F(BackendAccess, profilesAreOwnAndIsAdminIsNotSelfService) {
    Reply other = rest("GET", "/rest/v1/users?select=uid,display_name,email&uid=eq." + alice.id, nullptr, &bob);
    ASSERT_EQ(other.body.size(), 1u);
    EXPECT_EQ(other.body[0]["display_name"], "alice") << "names are readable by every signed-in user";
    EXPECT_TRUE(other.body[0]["email"].is_null()) << "the rest of a stranger's profile is not";
    EXPECT_EQ(visible("users", &bob, "email=eq." + enc(alice.email)), 0u);

    EXPECT_EQ(rest("PATCH", "/rest/v1/users?uid=eq." + alice.id, {{"display_name", "pwned"}}, &bob).status, 204);
    Reply name = rest("GET", "/rest/v1/users?select=display_name&uid=eq." + alice.id, nullptr, &alice);
    EXPECT_EQ(name.body[0]["display_name"], "alice");

    Reply promote = rest("PATCH", "/rest/v1/users?uid=eq." + bob.id, {{"is_admin", true}}, &bob);
    EXPECT_EQ(promote.status, 403);
    Reply sneaky = rest("POST", "/rest/v1/users?on_conflict=uid", {{"uid", bob.id}, {"is_admin", true}}, &bob,
                        {{"Prefer", "resolution=merge-duplicates"}});
    EXPECT_EQ(sneaky.status, 403);
    Reply forged = rest("POST", "/rest/v1/users", {{"uid", "00000000-0000-4000-8000-000000000000"}}, &bob);
    EXPECT_EQ(forged.status, 403);
    Reply foreignOrg = rest("PATCH", "/rest/v1/users?uid=eq." + bob.id, {{"org_id", "some-org"}}, &bob);
    EXPECT_EQ(foreignOrg.status, 403);
}

TEST_F(BackendAccess, anonymousCallersReachOnlyWhatVisitorsNeed) {
    json cert = insertRow("certificates", {{"issued_by_uid", alice.id}, {"type_name", "Gas Safety"}}, alice);
    std::string token(48, 'a');
    std::string expired(48, 'b');
    std::string revoked(48, 'c');
    auto link = [&](const std::string& id, const std::string& expires, bool active) {
        insertRow("share_links",
                  {{"id", id}, {"certificate_id", cert["id"]}, {"created_by_uid", alice.id}, {"expires_at", expires},
                   {"active", active}, {"certificate", {{"typeName", "Gas Safety"}}}},
                  alice);
    };
    link(token, "2999-01-01T00:00:00Z", true);
    link(expired, "2001-01-01T00:00:00Z", true);
    link(revoked, "2999-01-01T00:00:00Z", false);
    json quote = insertRow("quotes", {{"created_by_uid", alice.id}, {"status", "sent"}, {"total", 1200}}, alice);
    insertRow("quote_items", {{"quote_id", quote["id"]}, {"description", "Service"}}, alice);
    std::string quoteId = quote["id"];

    const TestUser* anon = nullptr;
    EXPECT_EQ(visible("share_links", anon, "id=eq." + token + "&active=eq.true"), 1u);
    EXPECT_EQ(visible("share_links", anon, "id=eq." + expired), 0u);
    EXPECT_EQ(visible("share_links", anon, "id=eq." + revoked), 0u);
    EXPECT_EQ(visible("share_links", anon), 0u) << "no listing without the token";
    EXPECT_EQ(visible("share_links", anon, "id=in.(" + token + ")"), 0u);
    EXPECT_EQ(visible("share_links", &bob, "id=eq." + token), 1u) << "a signed-in visitor holds the token too";
    EXPECT_EQ(visible("quotes", anon, "id=eq." + quoteId), 1u);
    EXPECT_EQ(visible("quote_items", anon, "quote_id=eq." + quoteId), 1u);
    EXPECT_EQ(visible("quotes", anon), 0u);
    EXPECT_EQ(visible("quote_items", anon), 0u);

    for (const char* table : {"certificates", "clients", "users", "organisations", "properties", "referral_codes",
                              "notifications", "invoices", "feedback"}) {
        EXPECT_EQ(visible(table, anon), 0u) << table;
    }
    EXPECT_EQ(rest("POST", "/rest/v1/clients", {{"name", "x"}}, anon).status, 403);
    EXPECT_EQ(rest("PATCH", "/rest/v1/quotes?id=eq." + quoteId, {{"status", "accepted"}}, anon).status, 403);
    EXPECT_EQ(rest("DELETE", "/rest/v1/share_links?id=eq." + token, nullptr, anon).status, 403);
    Reply stillThere = rest("GET", "/rest/v1/quotes?id=eq." + quoteId, nullptr, anon);
    EXPECT_EQ(stillThere.body[0]["status"], "sent");
}

TEST_F(BackendAccess, aVisitorWithAReferralCodeReadsTheReferrersNameOnly) {
    insertRow("referral_codes", {{"user_id", alice.id}, {"code", "ALICE-7KQ2"}}, alice);
    const TestUser* anon = nullptr;
    Reply code = rest("GET", "/rest/v1/referral_codes?select=user_id&code=eq.ALICE-7KQ2", nullptr, anon);
    ASSERT_EQ(code.body.size(), 1u);
    EXPECT_EQ(code.body[0]["user_id"], alice.id);
    EXPECT_EQ(visible("referral_codes", anon, "code=neq.x"), 0u) << "no listing of codes";

    Reply name = rest("GET", "/rest/v1/users?uid=eq." + alice.id, nullptr, anon);
    ASSERT_EQ(name.body.size(), 1u);
    EXPECT_FALSE(name.body[0]["display_name"].is_null());
    for (const char* hidden : {"email", "phone", "role", "trades", "is_admin", "calendar_token", "org_id"})
        EXPECT_TRUE(!name.body[0].contains(hidden) || name.body[0][hidden].is_null()) << hidden;
    EXPECT_EQ(visible("users", anon, "uid=eq." + bob.id), 0u) << "only people who hand out a code";
}

// Rows that point at a stranger's property or certificate would surface in the stranger's lists or give
// a way in: they are refused.
TEST_F(BackendAccess, writesMayNotReachIntoAStrangersPropertyOrCertificate) {
    json property = insertRow("properties", {{"address", "1 High St"}, {"member_uids", {alice.id}}}, alice);
    json cert = insertRow("certificates", {{"issued_by_uid", alice.id}, {"property_id", property["id"]}}, alice);
    json bobsCert = insertRow("certificates", {{"issued_by_uid", bob.id}}, bob);

    Reply planted0 = rest("POST", "/rest/v1/properties", {{"address", "x"}, {"member_uids", {alice.id}}, {"owner_id", bob.id}},
                          &alice);
    EXPECT_EQ(planted0.status, 403) << "nobody is made the owner of a property by someone else";
    Reply selfInvite = rest("POST", "/rest/v1/property_invites",
                            {{"property_id", property["id"]}, {"invited_by_uid", bob.id}, {"invited_email", bob.email}}, &bob);
    EXPECT_EQ(selfInvite.status, 403);
    Reply join = rpc("quorvel_add_property_member", {{"p_property_id", property["id"]}, {"p_user_id", bob.id}}, &bob);
    EXPECT_EQ(join.status, 403);
    Reply planted = rest("POST", "/rest/v1/certificates", {{"issued_by_uid", bob.id}, {"property_id", property["id"]}}, &bob);
    EXPECT_EQ(planted.status, 403);
    Reply moved = rest("PATCH", "/rest/v1/certificates?id=eq." + bobsCert["id"].get<std::string>(),
                       {{"property_id", property["id"]}}, &bob);
    EXPECT_EQ(moved.status, 403);
    Reply link = rest("POST", "/rest/v1/share_links", {{"id", std::string(48, 'f')}, {"certificate_id", cert["id"]},
                                                       {"created_by_uid", bob.id}, {"expires_at", "2999-01-01T00:00:00Z"}},
                      &bob);
    EXPECT_EQ(link.status, 403);
    EXPECT_EQ(rest("GET", "/rest/v1/certificates?property_id=eq." + property["id"].get<std::string>(), nullptr, &alice)
                  .body.size(),
              1u);
}

TEST_F(BackendAccess, joinRequestsNotifyTheCreatorWhoApproves) {
    std::string orgId = makeOrganisation(alice, {});
    json notice = {{"user_id", alice.id}, {"type", "org_join_request"}, {"title", "bob wants to join"}, {"link", "/account"}};
    EXPECT_EQ(rest("POST", "/rest/v1/notifications", notice, &bob).status, 403) << "no pending request yet";
    ASSERT_EQ(rest("POST", "/rest/v1/org_join_requests", {{"org_id", orgId}, {"user_id", bob.id}}, &bob).status, 201);
    EXPECT_EQ(rest("POST", "/rest/v1/notifications", notice, &bob).status, 201);
    json spam = notice;
    spam["type"] = "system";
    EXPECT_EQ(rest("POST", "/rest/v1/notifications", spam, &bob).status, 403);

    Reply requests = rest("GET", "/rest/v1/org_join_requests?org_id=eq." + orgId + "&status=eq.pending", nullptr, &alice);
    ASSERT_EQ(requests.body.size(), 1u) << "the creator sees requests; the backend made it pending";
    EXPECT_EQ(visible("notifications", &alice, "read=eq.false"), 1u);
    EXPECT_EQ(visible("notifications", &bob), 0u);

    // Approval: the creator answers, adds the member and points the member's profile at the organisation.
    std::string requestId = requests.body[0]["id"];
    EXPECT_EQ(rest("PATCH", "/rest/v1/org_join_requests?id=eq." + requestId, {{"status", "approved"}}, &bob).status, 204);
    EXPECT_EQ(rest("GET", "/rest/v1/org_join_requests?id=eq." + requestId, nullptr, &bob).body[0]["status"], "pending")
        << "the requester cannot approve himself";
    ASSERT_EQ(rest("PATCH", "/rest/v1/org_join_requests?id=eq." + requestId,
                   {{"status", "approved"}, {"responded_at", "2026-01-01T00:00:00Z"}}, &alice)
                  .status,
              204);
    TestUser carol = newUser("carol");
    EXPECT_EQ(rest("PATCH", "/rest/v1/users?uid=eq." + bob.id, {{"org_id", orgId}}, &alice).status, 204);
    EXPECT_TRUE(rest("GET", "/rest/v1/users?uid=eq." + bob.id, nullptr, &bob).body[0]["org_id"].is_null())
        << "not before he is a member";
    ASSERT_EQ(rpc("quorvel_add_org_member", {{"p_org_id", orgId}, {"p_user_id", bob.id}}, &alice).status, 200);
    EXPECT_EQ(rest("PATCH", "/rest/v1/users?uid=eq." + bob.id, {{"org_id", orgId}}, &alice).status, 204);
    EXPECT_EQ(rest("GET", "/rest/v1/users?uid=eq." + bob.id, nullptr, &bob).body[0]["org_id"], orgId);
    EXPECT_EQ(rest("PATCH", "/rest/v1/users?uid=eq." + bob.id, {{"display_name", "Renamed"}}, &alice).status, 204);
    EXPECT_EQ(rest("GET", "/rest/v1/users?uid=eq." + bob.id, nullptr, &bob).body[0]["display_name"], "bob");
    EXPECT_EQ(rest("PATCH", "/rest/v1/users?uid=eq." + carol.id, {{"org_id", orgId}}, &alice).status, 204);
    EXPECT_TRUE(rest("GET", "/rest/v1/users?uid=eq." + carol.id, nullptr, &carol).body[0]["org_id"].is_null());
}

TEST_F(BackendAccess, referralsFollowTheProgrammesSteps) {
    insertRow("referral_codes", {{"user_id", alice.id}, {"code", "ALICE-AB12"}}, alice);
    Reply lookup = rest("GET", "/rest/v1/referral_codes?select=user_id&code=eq.ALICE-AB12", nullptr, &bob);
    ASSERT_EQ(lookup.body.size(), 1u);
    EXPECT_EQ(rest("POST", "/rest/v1/referral_codes", {{"user_id", bob.id}, {"code", "ALICE-AB12"}}, &bob).body["code"],
              "23505");

    json referral = insertRow("referrals", {{"referrer_uid", alice.id}, {"referred_uid", bob.id}, {"referral_code", "ALICE-AB12"}},
                              bob);
    EXPECT_EQ(referral["status"], "pending");
    std::string byId = "id=eq." + referral["id"].get<std::string>();
    EXPECT_EQ(rest("PATCH", "/rest/v1/referrals?" + byId, {{"status", "rewarded"}}, &bob).status, 403);
    EXPECT_EQ(rest("PATCH", "/rest/v1/referrals?" + byId, {{"status", "qualified"}, {"qualified_at", "2026-01-01T00:00:00Z"}},
                   &bob)
                  .status,
              204);
    Reply seen = rest("GET", "/rest/v1/referrals?referrer_uid=eq." + alice.id, nullptr, &alice);
    ASSERT_EQ(seen.body.size(), 1u);
    EXPECT_EQ(seen.body[0]["status"], "qualified");
    EXPECT_EQ(rest("POST", "/rest/v1/referrals", {{"referrer_uid", bob.id}, {"referred_uid", bob.id}}, &bob).status, 403);
}

} // namespace
} // namespace quorvel::backend::testing
