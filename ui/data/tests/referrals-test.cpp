// The referral programme and organisations against a real backend.

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "data-fixture.h"
#include "local-server.h"
#include "quorvel/core/row-mappers.h"
#include "quorvel/data/db.h"
#include "quorvel/data/referrals.h"
#include "quorvel/data/rest.h"

namespace quorvel::data {
namespace {

using nlohmann::json;
using testing::Account;
using testing::succeeded;

class ReferralsDb : public testing::DataBackendTest {
  protected:
    // A certificate issued by `a` on a property of their own.
    Result<std::string> issueCertificate(Account& a) {
        // The property lists `a` as its only entry in the second field and leaves every other
        // field empty; the certificate needs only its id.
        auto property = addProperty(a.backend(), {"1 High Street", {a.id}, {}, {}, {}, {}, {}, {}, {}, {}});
        // A failed property insert is passed back as this helper's error, so the caller's
        // `succeeded` check reports it instead of issuing a certificate with no property.
        if (!property) return property.error();
        NewCertificate c;
        c.typeCode = "GS-01";
        c.typeName = "Gas Safety Record";
        c.propertyId = *property;
        c.issuedByUid = a.id;
        c.issuedByName = a.name;
        // The issue date is the current time, so each call records a fresh certificate rather than
        // reusing one.
        c.issueDate = core::currentTime();
        return addCertificate(a.backend(), c);
    }

    // Signs `referred` up as `referrer`'s referral the way sign-up does, from a code as typed.
    void refer(Account& referrer, Account& referred, const std::string& typedCode) {
        // The lookup runs as the referred user, as it would at sign-up, and is given the code
        // exactly as typed, including any stray spaces or lower case.
        auto lookup = lookupReferralCode(referred.backend(), typedCode);
        ASSERT_TRUE(lookup.valid) << typedCode;
        EXPECT_EQ(lookup.referrerUid, referrer.id);
        EXPECT_EQ(lookup.referrerName, referrer.name);
        // The referral stores the normalised code, not the typed text.
        ASSERT_TRUE(succeeded(createReferral(referred.backend(), lookup.referrerUid, referred.id,
                                             normaliseReferralCode(typedCode))));
    }
};

// Early issues a certificate before being referred, so the one it issues after the referral is not
// its first and the referral must stay pending; Fresh's first certificate comes after the referral
// and is the one that qualifies it.
TEST_F(ReferralsDb, onlyTheFirstCertificateOfAReferredUserQualifiesTheReferral) {
    Account& dave = server->newAccount("Dave Smith");
    Account& early = server->newAccount("Early Bird"); // issued a certificate before being referred
    Account& fresh = server->newAccount("Fresh Start");
    // Asking twice for the same user must return the same row (same id), so the second call finds
    // the existing code instead of drawing a new one.
    auto code = getOrCreateReferralCode(dave.backend(), dave.id, dave.name);
    ASSERT_TRUE(succeeded(code));
    EXPECT_EQ(code->code.substr(0, 6), "DAVES-");
    auto again = getOrCreateReferralCode(dave.backend(), dave.id, dave.name);
    ASSERT_TRUE(succeeded(again));
    EXPECT_EQ(again->id, code->id) << "one code per user";

    ASSERT_TRUE(succeeded(issueCertificate(early)));
    // Padding with spaces and lower-casing every character checks that lookup accepts a code typed
    // carelessly, not only its exact form.
    std::string typed = "  " + code->code + " ";
    for (char& c : typed)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    refer(dave, early, typed);
    refer(dave, fresh, code->code);

    ASSERT_TRUE(succeeded(issueCertificate(early))); // its second: stays pending
    ASSERT_TRUE(succeeded(issueCertificate(fresh))); // its first: qualifies
    ASSERT_TRUE(succeeded(issueCertificate(fresh))); // a later one changes nothing

    // Two referrals are expected, and each is keyed by the referred user's display name so the
    // assertions do not depend on the order the backend returns them in.
    auto mine = getMyReferrals(dave.backend(), dave.id);
    ASSERT_EQ(mine.size(), 2u);
    std::map<std::string, const core::Referral*> byName;
    for (const auto& r : mine)
        byName[*r.referredName] = &r;
    ASSERT_TRUE(byName.count("Early Bird") && byName.count("Fresh Start"));
    EXPECT_EQ(byName["Early Bird"]->status, "pending");
    EXPECT_EQ(byName["Fresh Start"]->status, "qualified");
    EXPECT_TRUE(byName["Fresh Start"]->qualifiedAt);
    EXPECT_EQ(byName["Fresh Start"]->referralCode, code->code);

    // The counts must agree with the rows above: two in total, one pending and one qualified, and
    // none rewarded because nothing here grants a reward.
    auto stats = getReferralStats(dave.backend(), dave.id);
    ASSERT_TRUE(succeeded(stats));
    EXPECT_EQ(stats->total, 2);
    EXPECT_EQ(stats->pending, 1);
    EXPECT_EQ(stats->qualified, 1);
    EXPECT_EQ(stats->rewarded, 0);
    // An unknown code gives a lookup result with `valid` false, not an error, so sign-up can treat
    // it as a bad code.
    EXPECT_FALSE(lookupReferralCode(fresh.backend(), "NOPE-2222").valid);
}

TEST_F(ReferralsDb, codeClashesAreRetriedThreeTimesThenReported) {
    Account& holder = server->newAccount("Jo");
    Account& unlucky = server->newAccount("Jo Two");
    int draws = 0;
    // A byte source that always fills zeros makes every draw produce the same code, and `draws`
    // counts how many codes were attempted.
    RandomBytes zeros = [&draws](unsigned char* out, size_t n) {
        ++draws;
        std::fill(out, out + n, 0);
    };
    auto taken = getOrCreateReferralCode(holder.backend(), holder.id, "Jo", zeros);
    ASSERT_TRUE(succeeded(taken));
    // The exact code for the name "Jo" and all-zero bytes is pinned, so a change to how codes are
    // built shows up here.
    EXPECT_EQ(taken->code, "JOX-AAAA");

    draws = 0;
    // Same name and same bytes give the same code that `holder` already owns, so every attempt
    // clashes.
    auto refused = getOrCreateReferralCode(unlucky.backend(), unlucky.id, "Jo", zeros);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().message, "Failed to generate a unique referral code after 3 attempts");
    // Three draws, one per attempt, then the error; no fourth attempt is made.
    EXPECT_EQ(draws, 3);

    int calls = 0;
    // The first call fills zeros, which clash with `holder`'s code; every later call fills ones,
    // which give a free code, so exactly one retry is expected.
    RandomBytes clashThenFree = [&calls](unsigned char* out, size_t n) {
        std::fill(out, out + n, calls++ == 0 ? 0 : 1);
    };
    auto second = getOrCreateReferralCode(unlucky.backend(), unlucky.id, "Jo", clashThenFree);
    ASSERT_TRUE(succeeded(second));
    EXPECT_EQ(second->code, "JOX-BBBB");
    EXPECT_EQ(calls, 2);
}

class OrganisationsDb : public testing::DataBackendTest {};

TEST_F(OrganisationsDb, joinCheckAndJoinRequestNotifyTheCreator) {
    Account& owner = server->newAccount("Olive");
    Account& asker = server->newAccount("Sam");
    std::string org = server->makeOrganisation(owner, {});

    // An organisation that does not exist is a successful answer with `allowed` false and a
    // reason, not a failed call.
    auto unknown = canJoinOrganisation(asker.backend(), "no-such-org");
    ASSERT_TRUE(succeeded(unknown));
    EXPECT_FALSE(unknown->allowed);
    EXPECT_EQ(unknown->reason, "Organisation not found.");
    auto known = canJoinOrganisation(asker.backend(), org);
    ASSERT_TRUE(succeeded(known));
    EXPECT_TRUE(known->allowed);
    EXPECT_EQ(known->orgName, "Org of Olive");

    ASSERT_TRUE(succeeded(createOrgJoinRequest(asker.backend(), org, asker.id, std::nullopt, std::nullopt)));
    auto requests = getOrgJoinRequests(owner.backend(), org);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].userId, asker.id);
    EXPECT_FALSE(requests[0].userName);
    EXPECT_FALSE(requests[0].userEmail);
    EXPECT_EQ(requests[0].status, "pending");

    // The notifications table is read directly, as the owner, to check the row the join request
    // created for the organisation's creator.
    auto notes = from(owner.backend(), "notifications").eq("user_id", owner.id).many();
    ASSERT_TRUE(succeeded(notes));
    ASSERT_EQ(notes->size(), 1u);
    auto note = core::mapNotification((*notes)[0]);
    EXPECT_EQ(note.type, "org_join_request");
    EXPECT_EQ(note.title, "Someone wants to join Org of Olive");
    EXPECT_EQ(note.body, "A new user has requested to join your organisation.");
    EXPECT_EQ(note.link, "/account");

    // After rejection the request no longer appears in the organisation's list.
    ASSERT_TRUE(succeeded(rejectOrgJoinRequest(owner.backend(), requests[0].id)));
    EXPECT_TRUE(getOrgJoinRequests(owner.backend(), org).empty());
}

TEST_F(OrganisationsDb, approvingARequestAddsTheMemberAndNeverReportsAHalfDoneJoinAsDone) {
    Account& owner = server->newAccount("Olive");
    Account& asker = server->newAccount("Sam");
    std::string org = server->makeOrganisation(owner, {});
    ASSERT_TRUE(succeeded(createOrgJoinRequest(asker.backend(), org, asker.id, "Sam", asker.email)));
    auto requests = getOrgJoinRequests(owner.backend(), org);
    ASSERT_EQ(requests.size(), 1u);

    auto approved = approveOrgJoinRequest(owner.backend(), requests[0].id, org, asker.id);
    auto request = from(owner.backend(), "org_join_requests").eq("id", requests[0].id).single();
    ASSERT_TRUE(succeeded(request));
    // The request is marked approved with a response time even when the later join step fails.
    EXPECT_EQ((*request)["status"], "approved") << "the first step stays done whatever the join does";
    EXPECT_FALSE((*request)["responded_at"].is_null());
    auto members = (*getOrganisation(owner.backend(), org))->memberUids;
    EXPECT_NE(std::find(members.begin(), members.end(), asker.id), members.end());
    // The requester's own row records the organisation only if the join says it succeeded.
    auto profile = getUserProfile(asker.backend(), asker.id);
    ASSERT_TRUE(succeeded(profile));
    EXPECT_EQ(approved.ok(), (*profile)->orgId == org) << (approved.ok() ? "" : approved.error().message);
}

TEST_F(OrganisationsDb, membersJoinAndLeaveWithTheirProfileFollowing) {
    Account& owner = server->newAccount("Olive");
    Account& member = server->newAccount("Max");
    std::string org = server->makeOrganisation(owner, {&member});
    auto read = getOrganisation(member.backend(), org);
    ASSERT_TRUE(succeeded(read));
    ASSERT_TRUE(*read);
    // Members are listed with the owner first, then the member added by `makeOrganisation`.
    EXPECT_EQ((*read)->memberUids, (std::vector<std::string>{owner.id, member.id}));
    EXPECT_EQ((*getUserProfile(member.backend(), member.id))->orgId, org);

    // Leaving both removes the uid from the member list and clears the organisation on the
    // member's own profile.
    ASSERT_TRUE(succeeded(leaveOrganisation(member.backend(), org, member.id)));
    EXPECT_EQ((*getOrganisation(owner.backend(), org))->memberUids, (std::vector<std::string>{owner.id}));
    EXPECT_FALSE((*getUserProfile(member.backend(), member.id))->orgId);
}

TEST_F(OrganisationsDb, eachLogoUploadGetsANewPathAndTheOldFileStaysUntilDeleted) {
    Account& owner = server->newAccount("Olive");
    std::string org = server->makeOrganisation(owner, {});
    auto first = uploadOrgLogo(owner.backend(), org, {"logo.png", "image/png", "PNG-1"});
    // Two milliseconds pass between the two uploads before their paths are compared.
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    auto second = uploadOrgLogo(owner.backend(), org, {"logo.png", "image/png", "PNG-2"});
    ASSERT_TRUE(succeeded(first));
    ASSERT_TRUE(succeeded(second));
    EXPECT_NE(first->path, second->path);
    // `rfind` with start position 0 can only match at the beginning, so this checks that the path
    // starts with the organisation's logo folder.
    EXPECT_EQ(first->path.rfind("organisations/" + org + "/logo/", 0), 0u);

    auto fetch = [&](const std::string& url) {
        auto r = server->bridge().bridgedFetch({"GET", url, {}, std::nullopt});
        // A fetch that fails outright yields 0, which matches none of the expected statuses.
        return r ? r->status : 0;
    };
    EXPECT_EQ(fetch(first->url), 200);
    EXPECT_EQ(fetch(second->url), 200);
    // Deleting by path removes only the first file; the second stays reachable.
    deleteOrgLogo(owner.backend(), first->path);
    EXPECT_EQ(fetch(first->url), 404);
    EXPECT_EQ(fetch(second->url), 200);

    // The organisation row records the logo only through this explicit change, which sets both the
    // url and the path of the second upload.
    OrganisationChanges changes;
    changes.logoUrl = second->url;
    changes.logoPath = second->path;
    ASSERT_TRUE(succeeded(updateOrganisation(owner.backend(), org, changes)));
    EXPECT_EQ((*getOrganisation(owner.backend(), org))->logoPath, second->path);
}

TEST_F(OrganisationsDb, profileUpdatesSendOnlyPresentFieldsAndNothingWhenNoneArePresent) {
    Account& a = server->newAccount("Ann");
    UserProfileChanges changes;
    changes.phone = "01234 567890";
    changes.trades = std::vector<std::string>{"gas"};
    // Only phone and trades are set; the display name "Ann" must survive, since absent fields are
    // not sent.
    ASSERT_TRUE(succeeded(updateUserProfile(a.backend(), a.id, changes)));
    auto profile = getUserProfile(a.backend(), a.id);
    ASSERT_TRUE(succeeded(profile));
    EXPECT_EQ((*profile)->phone, "01234 567890");
    EXPECT_EQ((*profile)->displayName, "Ann");
    EXPECT_EQ((*profile)->trades, (std::vector<std::string>{"gas"}));

    // No field: no request at all, so even a backend that is not there is not asked.
    const std::string nowhere = "http://127.0.0.1:" + std::to_string(testing::unusedLoopbackPort());
    bridge::HttpBridge bridge(bridge::Scope::fromOrigins({nowhere}).value());
    testing::TempDir device;
    KeyValueStore store(device.path);
    BackendClient offline({nowhere, "anon", "https://quorvel.app"}, store, bridge);
    EXPECT_TRUE(succeeded(updateUserProfile(offline, a.id, {})));

    // The generated token is stored on the profile, and revoking it clears the field.
    auto token = generateCalendarToken(a.backend(), a.id);
    ASSERT_TRUE(succeeded(token));
    EXPECT_EQ((*getUserProfile(a.backend(), a.id))->calendarToken, *token);
    ASSERT_TRUE(succeeded(revokeCalendarToken(a.backend(), a.id)));
    EXPECT_FALSE((*getUserProfile(a.backend(), a.id))->calendarToken);

    // The engineer profile is free-form JSON and is read back key by key.
    ASSERT_TRUE(succeeded(updateEngineerProfile(
        a.backend(), a.id, core::JsonValue::from(json{{"gasSafeRegNumber", "123456"}}))));
    auto engineer = getEngineerProfile(a.backend(), a.id);
    ASSERT_TRUE(succeeded(engineer));
    ASSERT_TRUE(*engineer);
    EXPECT_EQ((*engineer)->get()["gasSafeRegNumber"], "123456");
}

} // namespace
} // namespace quorvel::data
