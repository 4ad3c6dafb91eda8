// Stored procedures over a real backend: numbering, memberships, photos, the public procedures and the
// administrators' procedures.

#include "rest-fixture.h"

#include <sqlite3.h>

#include <set>
#include <thread>

namespace quorvel::backend::testing {
namespace {

using nlohmann::json;

// Each test starts with two newly signed-up users, alice and bob.
class BackendProcedures : public BackendRestTest {
  protected:
    void SetUp() override {
        // Runs the base setup first, because newUser signs up against the backend it prepares.
        BackendRestTest::SetUp();
        alice = newUser("alice");
        bob = newUser("bob");
    }
    // Operators promote administrators outside the service; the test does it in the database.
    void makeAdmin(const TestUser& user) {
        // Opens the database file directly while the backend is running; the 5000 ms busy timeout
        // lets the UPDATE wait up to five seconds for the backend's lock instead of failing at
        // once with SQLITE_BUSY.
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open((dataDir / "quorvel.db").c_str(), &db), SQLITE_OK);
        sqlite3_busy_timeout(db, 5000);
        std::string sql = "UPDATE users SET is_admin = 1 WHERE uid = '" + user.id + "'";
        EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
        sqlite3_close(db);
    }
    // Enrols and verifies a TOTP factor; answers a user whose token is an aal2 session.
    TestUser withSecondFactor(const TestUser& user) {
        // Called with the user's current token, which is aal1 for a user from newUser.
        Reply enrolled = post("/auth/v1/factors", {{"factor_type", "totp"}, {"friendly_name", "phone"}}, user.token);
        EXPECT_EQ(enrolled.status, 200) << enrolled.raw;
        std::string factor = enrolled.body.value("id", "");
        std::string secret = enrolled.body["totp"].value("secret", "");
        Reply challenge = post("/auth/v1/factors/" + factor + "/challenge", json::object(), user.token);
        Reply verified = post("/auth/v1/factors/" + factor + "/verify",
                              {{"challenge_id", challenge.body.value("id", "")},
                               {"code", totpForTest(secret, static_cast<long long>(std::time(nullptr)))}},
                              user.token);
        EXPECT_EQ(verified.status, 200) << verified.raw;
        // Returns a copy with only the token replaced, so the caller still holds the aal1 version
        // and can use it to show refusals.
        TestUser strong = user;
        strong.token = verified.body.value("access_token", "");
        return strong;
    }
    TestUser alice, bob;
};

TEST_F(BackendProcedures, numbersAreUniqueUnderConcurrentCalls) {
    // 8 threads times 10 calls gives 80 numbers, so all unique with none skipped means JOB-0001
    // through JOB-0080.
    constexpr int kThreads = 8, kEach = 10;
    std::vector<std::vector<std::string>> got(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // Each thread writes only its own got[t], so the vectors need no lock; they are read only
        // after every join.
        threads.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i) {
                Reply r = rpc("next_job_number", {{"p_user_id", alice.id}, {"p_org_id", nullptr}}, &alice);
                // Failed or non-string answers are dropped, so they show up as a short count below
                // instead of a crash.
                if (r.status == 200 && r.body.is_string()) got[t].push_back(r.body.get<std::string>());
            }
        });
    }
    for (auto& th : threads) th.join();
    std::set<std::string> all;
    for (const auto& list : got) all.insert(list.begin(), list.end());
    // A set of 80 distinct strings proves every call got a number and none was handed out twice.
    EXPECT_EQ(all.size(), static_cast<size_t>(kThreads * kEach)) << "every call got a number, none twice";
    EXPECT_TRUE(all.count("JOB-0001"));
    EXPECT_TRUE(all.count("JOB-0080"));

    // Kinds and owners count separately; an organisation's numbers are shared by its members.
    EXPECT_EQ(rpc("next_quote_number", {{"p_user_id", alice.id}, {"p_org_id", nullptr}}, &alice).body, "QUO-0001");
    EXPECT_EQ(rpc("next_invoice_number", {{"p_user_id", bob.id}, {"p_org_id", nullptr}}, &bob).body, "INV-0001");
    std::string org = makeOrganisation(alice, {&alice, &bob});
    // Inside the organisation numbering starts again at INV-0001 although bob already has a
    // personal INV-0001, and bob's call then gets INV-0002 from the shared counter.
    EXPECT_EQ(rpc("next_invoice_number", {{"p_user_id", alice.id}, {"p_org_id", org}}, &alice).body, "INV-0001");
    EXPECT_EQ(rpc("next_invoice_number", {{"p_user_id", bob.id}, {"p_org_id", org}}, &bob).body, "INV-0002");

    TestUser carol = newUser("carol");
    // Bob asking for alice's numbers, and carol for an organisation she is not in, are both
    // refused with 403.
    EXPECT_EQ(rpc("next_job_number", {{"p_user_id", alice.id}, {"p_org_id", nullptr}}, &bob).status, 403);
    EXPECT_EQ(rpc("next_job_number", {{"p_user_id", carol.id}, {"p_org_id", org}}, &carol).status, 403);
    EXPECT_EQ(rpc("next_job_number", {{"p_user_id", alice.id}}, nullptr).status, 401);
    // A misspelt parameter name is refused with PGRST202.
    EXPECT_EQ(rpc("next_job_number", {{"p_user", alice.id}}, &alice).body["code"], "PGRST202");
}

TEST_F(BackendProcedures, anInvitedMemberSeesThePropertyAndItsCertificates) {
    json property = insertRow("properties", {{"address", "1 High St"}, {"member_uids", {alice.id}}}, alice);
    std::string propertyId = property["id"];
    json cert = insertRow("certificates", {{"issued_by_uid", alice.id}, {"property_id", propertyId}, {"type_name", "Gas"}},
                          alice);
    // Before any invitation bob gets an empty list, not an error.
    EXPECT_EQ(rest("GET", "/rest/v1/certificates?property_id=eq." + propertyId, nullptr, &bob).body.size(), 0u);

    TestUser carol = newUser("carol");
    // Adding oneself without an invitation is refused.
    Reply uninvited = rpc("quorvel_add_property_member", {{"p_property_id", propertyId}, {"p_user_id", carol.id},
                                                          {"p_role", "owner"}}, &carol);
    EXPECT_EQ(uninvited.status, 403);

    insertRow("property_invites", {{"property_id", propertyId}, {"invited_by_uid", alice.id},
                                   {"invited_email", "BOB@example.test"}, {"role", "owner"}}, alice);
    Reply invites = rest("GET", "/rest/v1/property_invites?property_id=eq." + propertyId + "&status=eq.pending",
                         nullptr, &bob);
    ASSERT_EQ(invites.body.size(), 1u) << invites.raw;
    std::string inviteId = invites.body[0]["id"];
    // The PATCH answers 204, yet the read below shows property_id unchanged: the change is not
    // applied.
    EXPECT_EQ(rest("PATCH", "/rest/v1/property_invites?id=eq." + inviteId, {{"property_id", "elsewhere"}}, &bob).status,
              204);
    EXPECT_EQ(rest("GET", "/rest/v1/property_invites?id=eq." + inviteId, nullptr, &bob).body[0]["property_id"], propertyId)
        << "the invitee answers the invitation and changes nothing else";
    EXPECT_EQ(rest("PATCH", "/rest/v1/property_invites?id=eq." + inviteId, {{"status", "accepted"}}, &bob).status, 204);
    Reply joined = rpc("quorvel_add_property_member", {{"p_property_id", propertyId}, {"p_user_id", bob.id},
                                                       {"p_role", "owner"}}, &bob);
    ASSERT_EQ(joined.status, 200) << joined.raw;

    // cs.{id} with percent-encoded braces is a contains filter on the member_uids array.
    Reply seen = rest("GET", "/rest/v1/properties?member_uids=cs.%7B" + bob.id + "%7D", nullptr, &bob);
    ASSERT_EQ(seen.body.size(), 1u);
    EXPECT_EQ(seen.body[0]["owner_id"], bob.id) << "an owner invitation makes the invitee the owner";
    EXPECT_EQ(seen.body[0]["member_uids"], json::array({alice.id, bob.id}));
    Reply certs = rest("GET", "/rest/v1/certificates?property_id=eq." + propertyId, nullptr, &bob);
    ASSERT_EQ(certs.body.size(), 1u);
    // Members read the certificates; changing them stays with the issuer.
    EXPECT_EQ(rest("PATCH", "/rest/v1/certificates?id=eq." + cert["id"].get<std::string>(), {{"notes", "x"}}, &bob).status,
              204);
    EXPECT_TRUE(rest("GET", "/rest/v1/certificates?id=eq." + cert["id"].get<std::string>(), nullptr, &alice)
                    .body[0]["notes"]
                    .is_null());
}

TEST_F(BackendProcedures, certificatePhotosAreAppendedAndRemovedByTheirOwner) {
    json cert = insertRow("certificates", {{"issued_by_uid", alice.id}}, alice);
    std::string id = cert["id"];
    json photo = {{"path", "certificates/" + alice.id + "/photos/" + id + "/1_a.jpg"}, {"fileName", "a.jpg"},
                  {"createdAt", 1700000000000}};
    json other = {{"path", "certificates/" + alice.id + "/photos/" + id + "/2_b.jpg"}, {"fileName", "b.jpg"},
                  {"createdAt", 1700000000001}};
    EXPECT_EQ(rpc("quorvel_append_certificate_photo", {{"p_cert_id", id}, {"p_photo", photo}}, &alice).status, 200);
    EXPECT_EQ(rpc("quorvel_append_certificate_photo", {{"p_cert_id", id}, {"p_photo", other}}, &alice).status, 200);
    // Bob cannot see alice's certificate, so he gets 404 rather than 403.
    EXPECT_EQ(rpc("quorvel_append_certificate_photo", {{"p_cert_id", id}, {"p_photo", photo}}, &bob).status, 404);
    // A photo that is not an object is refused with 400.
    EXPECT_EQ(rpc("quorvel_append_certificate_photo", {{"p_cert_id", id}, {"p_photo", "x"}}, &alice).status, 400);
    EXPECT_EQ(rpc("quorvel_remove_certificate_photo", {{"p_cert_id", id}, {"p_photo_path", photo["path"]}}, &alice).status,
              200);
    Reply row = rest("GET", "/rest/v1/certificates?select=photos&id=eq." + id, nullptr, &alice);
    // Only `other` remains: removal matched on path and left the other appended entry in place.
    EXPECT_EQ(row.body[0]["photos"], json::array({other}));
}

TEST_F(BackendProcedures, visitorsAnswerQuotesCountOpeningsAndFindOrganisations) {
    // A null user makes rest send no token, so these calls run as the anonymous role.
    const TestUser* anon = nullptr;
    std::string org = makeOrganisation(alice, {});
    ASSERT_EQ(rest("PATCH", "/rest/v1/organisations?id=eq." + org, {{"name", "Smith Electrical"},
                                                                    {"logo_url", "http://x/logo.png"}}, &alice).status,
              204);
    json sent = insertRow("quotes", {{"created_by_uid", alice.id}, {"status", "sent"}}, alice);
    json draft = insertRow("quotes", {{"created_by_uid", alice.id}}, alice);

    Reply branding = rpc("get_quote_branding", {{"p_quote_id", sent["id"]}}, anon);
    ASSERT_EQ(branding.status, 200) << branding.raw;
    EXPECT_EQ(branding.body, json::array({{{"org_name", "Smith Electrical"}, {"org_logo_url", "http://x/logo.png"}}}));

    // A draft quote cannot be answered; only a sent one can.
    EXPECT_EQ(rpc("respond_to_quote", {{"p_quote_id", draft["id"]}, {"p_accept", true}}, anon).status, 400);
    EXPECT_EQ(rpc("respond_to_quote", {{"p_quote_id", sent["id"]}, {"p_accept", true}}, anon).status, 200);
    EXPECT_EQ(rpc("respond_to_quote", {{"p_quote_id", sent["id"]}, {"p_accept", false}}, anon).status, 400)
        << "an answer is final";
    Reply answered = rest("GET", "/rest/v1/quotes?id=eq." + sent["id"].get<std::string>(), nullptr, anon);
    EXPECT_EQ(answered.body[0]["status"], "accepted");
    EXPECT_TRUE(answered.body[0]["accepted_at"].is_string());

    json cert = insertRow("certificates", {{"issued_by_uid", alice.id}}, alice);
    // Two 48-character tokens; ordering by id puts the all-'d' live link before the all-'e'
    // expired one, so body[0] is live and body[1] is stale below.
    std::string live(48, 'd'), stale(48, 'e');
    insertRow("share_links", {{"id", live}, {"certificate_id", cert["id"]}, {"created_by_uid", alice.id},
                              {"expires_at", "2999-01-01T00:00:00Z"}}, alice);
    insertRow("share_links", {{"id", stale}, {"certificate_id", cert["id"]}, {"created_by_uid", alice.id},
                              {"expires_at", "2000-01-01T00:00:00Z"}}, alice);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(rpc("quorvel_increment_share_link_access", {{"p_token", live}}, anon).status, 200);
        // The expired link's calls also answer 200, but its count stays 0.
        EXPECT_EQ(rpc("quorvel_increment_share_link_access", {{"p_token", stale}}, anon).status, 200);
    }
    Reply counts = rest("GET", "/rest/v1/share_links?select=id,access_count&order=id.asc", nullptr, &alice);
    EXPECT_EQ(counts.body[0]["access_count"], 3);
    EXPECT_EQ(counts.body[1]["access_count"], 0);

    EXPECT_EQ(rpc("search_organisations_public", {{"search_text", "smith"}}, anon).body,
              json::array({{{"id", org}, {"name", "Smith Electrical"}}}));
    // Neither "%%" nor the single letter "s" finds anything, although "Smith Electrical" contains
    // an s.
    EXPECT_EQ(rpc("search_organisations_public", {{"search_text", "%%"}}, anon).body, json::array());
    EXPECT_EQ(rpc("search_organisations_public", {{"search_text", "s"}}, anon).body, json::array());
    // Everything else stays closed to visitors.
    EXPECT_EQ(rpc("quorvel_add_org_member", {{"p_org_id", org}, {"p_user_id", bob.id}}, anon).status, 401);
    EXPECT_EQ(rpc("quorvel_admin_funnel_stats", json::object(), anon).status, 401);
}

TEST_F(BackendProcedures, administratorsNeedTheFlagAndAVerifiedSecondFactor) {
    // Bob's certificate is the one counted as certified in the funnel figures below.
    insertRow("certificates", {{"issued_by_uid", bob.id}}, bob);
    EXPECT_EQ(rpc("quorvel_admin_funnel_stats", json::object(), &alice).status, 403);
    makeAdmin(alice);
    EXPECT_EQ(rpc("quorvel_admin_funnel_stats", json::object(), &alice).status, 403) << "aal1 is not enough";
    // Without aal2 the admin flag alone does not reveal another user's email.
    EXPECT_EQ(rest("GET", "/rest/v1/users?select=email&uid=eq." + bob.id, nullptr, &alice).body[0]["email"], nullptr);

    // alice keeps her aal1 token, which is used below to show that admin_delete_user is refused
    // without aal2.
    TestUser admin = withSecondFactor(alice);
    Reply funnel = rpc("quorvel_admin_funnel_stats", json::object(), &admin);
    ASSERT_EQ(funnel.status, 200) << funnel.raw;
    // The two signups are alice and bob, the only users made in SetUp.
    EXPECT_EQ(funnel.body, json::array({{{"signups", 2}, {"certified", 1}}}));
    Reply weekly = rpc("quorvel_admin_weekly_stats", {{"p_weeks", 3}}, &admin);
    // p_weeks = 3 gives three rows, and the check below expects them oldest first.
    ASSERT_EQ(weekly.body.size(), 3u);
    EXPECT_EQ(weekly.body[2]["users"], 2) << "this week is last";
    EXPECT_EQ(weekly.body[2]["certificates"], 1);
    EXPECT_EQ(rest("GET", "/rest/v1/users?select=email&uid=eq." + bob.id, nullptr, &admin).body[0]["email"], bob.email);
    EXPECT_EQ(rest("PATCH", "/rest/v1/users?uid=eq." + bob.id, {{"display_name", "Robert"}}, &admin).status, 204);
    EXPECT_EQ(rest("GET", "/rest/v1/feedback", nullptr, &admin).status, 200);

    EXPECT_EQ(rpc("admin_delete_user", {{"target_uid", bob.id}}, &alice).status, 403);
    ASSERT_EQ(rpc("admin_delete_user", {{"target_uid", bob.id}}, &admin).status, 200);
    EXPECT_EQ(rest("GET", "/rest/v1/users?uid=eq." + bob.id, nullptr, &admin).body, json::array());
    // After deletion bob's existing token is refused, and signing in again fails.
    EXPECT_EQ(rest("GET", "/rest/v1/clients", nullptr, &bob).status, 401) << "the deleted account's sessions end";
    EXPECT_EQ(signIn(bob.email).status, 400);
}

} // namespace
} // namespace quorvel::backend::testing
