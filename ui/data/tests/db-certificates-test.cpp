// Certificates, properties, invitations, files and share links against a real backend.

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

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

// Each helper goes through the same data functions real callers use, except seedCertificates. On
// failure a helper records a non-fatal failure and returns an empty id, so the test carries on and
// fails at its own checks.
class CertificatesDb : public testing::DataBackendTest {
  protected:
    // Creates a property with `a` as its only member, tied to an organisation only when orgId is
    // given; later checks compare against the fixed address and postcode.
    std::string property(Account& a, const std::optional<std::string>& orgId = std::nullopt) {
        NewProperty p;
        p.address = "1 High Street";
        p.postcode = "AB1 2CD";
        p.memberUids = {a.id};
        p.orgId = orgId;
        auto id = addProperty(a.backend(), p);
        EXPECT_TRUE(succeeded(id));
        return id ? *id : "";
    }

    // Builds a certificate issued by `a` without saving it, dated 2025-03-01 and expiring a year
    // later, so a test can change fields before addCert.
    NewCertificate certificate(Account& a, const std::string& propertyId) {
        NewCertificate c;
        c.typeCode = "GS-01";
        c.typeName = "Gas Safety Record";
        c.propertyId = propertyId;
        c.issuedByUid = a.id;
        c.issuedByName = a.name;
        c.issueDate = *core::parseIsoDateTime("2025-03-01");
        c.expiryDate = *core::parseIsoDateTime("2026-03-01");
        return c;
    }

    std::string addCert(Account& a, const NewCertificate& c) {
        auto id = addCertificate(a.backend(), c);
        EXPECT_TRUE(succeeded(id));
        return id ? *id : "";
    }

    // Inserts `count` certificates of `a` in one request (seeding only).
    void seedCertificates(Account& a, const std::string& propertyId, int count,
                          const std::optional<std::string>& orgId = std::nullopt) {
        // Rows are raw column maps sent straight to the table, skipping addCertificate. Each row
        // carries its index as notes, so no two rows are identical.
        json rows = json::array();
        for (int i = 0; i < count; ++i) {
            json row = {{"type_code", "GS-01"},      {"type_name", "Gas Safety Record"},
                        {"property_id", propertyId}, {"issued_by_uid", a.id},
                        {"issued_by_name", a.name},  {"issue_date", "2025-01-01"},
                        {"notes", std::to_string(i)}};
            if (orgId) row["org_id"] = *orgId;
            rows.push_back(row);
        }
        // In a void helper ASSERT only returns from the helper, so the calling test carries on
        // after a failed seed.
        ASSERT_TRUE(succeeded(from(a.backend(), "certificates").insert(rows)));
    }
};

TEST_F(CertificatesDb, pagingAtExactlyAPageAndOneRowMore) {
    Account& a = server->newAccount("Pat");
    std::string p = property(a);
    seedCertificates(a, p, 25);

    auto page = getCertificatesPaged(a.backend(), a.id, 25);
    ASSERT_TRUE(succeeded(page));
    EXPECT_EQ(page->items.size(), 25u);
    // A full page alone does not mean more rows: with exactly 25 rows and a page size of 25, both
    // hasMore and nextOffset stay empty.
    EXPECT_FALSE(page->hasMore);
    EXPECT_FALSE(page->nextOffset);

    seedCertificates(a, p, 1);
    page = getCertificatesPaged(a.backend(), a.id, 25);
    ASSERT_TRUE(succeeded(page));
    EXPECT_EQ(page->items.size(), 25u);
    EXPECT_TRUE(page->hasMore);
    // nextOffset is the number of rows already read, so passing it back starts the next page at
    // the 26th row, which is the only one left.
    EXPECT_EQ(page->nextOffset, 25);

    auto last = getCertificatesPaged(a.backend(), a.id, 25, *page->nextOffset);
    ASSERT_TRUE(succeeded(last));
    EXPECT_EQ(last->items.size(), 1u);
    EXPECT_FALSE(last->hasMore);
}

TEST_F(CertificatesDb, mergedReadsListSharedRowsOnceOwnRowsFirstNewestFirst) {
    Account& a = server->newAccount("Ann");
    Account& b = server->newAccount("Ben");
    std::string org = server->makeOrganisation(a, {&b});

    // The backend stamps rows to the millisecond; the pauses keep the creation order unambiguous.
    auto pause = [] { std::this_thread::sleep_for(std::chrono::milliseconds(3)); };
    std::string shared = property(a, org); // both A's (member) and the organisation's
    pause();
    std::string own = property(a);
    pause();
    std::string colleagues = property(b, org);
    pause();
    std::string privateToB = property(b);

    // Creation order, oldest first, is shared, own, colleagues, privateToB. A's merged read joins
    // A's own properties with the organisation's, newest first, so expected is colleagues, own,
    // shared: shared matches both halves but appears once, and B's private property matches
    // neither.
    auto list = getPropertiesForUser(a.backend(), a.id, org);
    ASSERT_TRUE(succeeded(list));
    std::vector<std::string> ids;
    for (const auto& p : *list)
        ids.push_back(p.id);
    EXPECT_EQ(ids, (std::vector<std::string>{colleagues, own, shared}))
        << "newest first, the shared one once";
    EXPECT_EQ(std::count(ids.begin(), ids.end(), privateToB), 0);

    // The certificate is given the organisation id so it is found through the organisation half;
    // bCert is created later and so comes first.
    std::string sharedCert = addCert(a, [&] {
        auto c = certificate(a, shared);
        c.orgId = org;
        return c;
    }());
    pause();
    std::string bCert = addCert(b, [&] {
        auto c = certificate(b, colleagues);
        c.orgId = org;
        return c;
    }());
    auto certs = getCertificatesForUser(a.backend(), a.id, org);
    ASSERT_TRUE(succeeded(certs));
    ASSERT_EQ(certs->size(), 2u);
    EXPECT_EQ((*certs)[0].id, bCert);
    EXPECT_EQ((*certs)[1].id, sharedCert);
}

TEST_F(CertificatesDb, aFailingOrganisationHalfContributesNothingButAFailingOwnQueryIsReturned) {
    Account& a = server->newAccount("Ann");
    std::string mine = property(a);
    // The backend refuses a request line this long (414): a real failure of one half.
    std::string hugeId(20000, 'x');

    // With hugeId as the organisation only that half fails, and the merged read still succeeds
    // with A's own property.
    auto merged = getPropertiesForUser(a.backend(), a.id, hugeId);
    ASSERT_TRUE(succeeded(merged));
    ASSERT_EQ(merged->size(), 1u);
    EXPECT_EQ((*merged)[0].id, mine);

    // With no organisation the own query is the only one, so its failure comes back as an error
    // carrying the backend's status.
    auto alone = getPropertiesForUser(a.backend(), hugeId, std::nullopt);
    ASSERT_FALSE(alone.ok());
    EXPECT_GE(alone.error().status, 400);
    auto bothFail = getCertificatesForUser(a.backend(), hugeId, hugeId);
    ASSERT_TRUE(succeeded(bothFail)) << "a backend that answers, even with refusals, gives an empty list";
    EXPECT_TRUE(bothFail->empty());
}

TEST_F(CertificatesDb, writesSendOnlyPresentFieldsAndDatesAsUtcDays) {
    Account& a = server->newAccount("Ann");
    std::string p = property(a);
    auto c = certificate(a, p);
    // At offset -02:00, 23:30 on 1 March is 01:30 on 2 March in UTC, and only the UTC day is
    // stored.
    c.issueDate = *core::parseIsoDateTime("2025-03-01T23:30:00-02:00"); // 2 March in UTC
    // No expiry is set, so the column stays null. Notes is present though empty, and for
    // certificates it is still written.
    c.expiryDate.reset();
    c.notes = "";
    c.formData = core::JsonValue::from(json{{"applianceCount", 2}});
    std::string id = addCert(a, c);

    auto row = from(a.backend(), "certificates").eq("id", id).single();
    ASSERT_TRUE(succeeded(row));
    EXPECT_EQ((*row)["issue_date"], "2025-03-02");
    EXPECT_TRUE((*row)["expiry_date"].is_null());
    // The row reads GB although the test never sets a country.
    EXPECT_EQ((*row)["country"], "GB");
    EXPECT_EQ((*row)["notes"], "") << "a present empty text is written";
    EXPECT_TRUE((*row)["pdf_url"].is_null());
    EXPECT_EQ((*row)["form_data"]["applianceCount"], 2);

    PropertyChanges changes;
    changes.notes = "Key under the mat";
    // updateProperty sends only the fields set on changes, so the unset postcode keeps its stored
    // value.
    ASSERT_TRUE(succeeded(updateProperty(a.backend(), p, changes)));
    auto stored = getProperty(a.backend(), p);
    // The existing comment above this method covers its purpose; the snapshot checks later compare
    // against the fixed address and postcode set here. Each helper call creates a property with
    // `a` as its only member, tied to an organisation only when orgId is given. On failure the
    // helper records a non-fatal failure and returns an empty id, so the test body still runs.
    ASSERT_TRUE(succeeded(stored));
    ASSERT_TRUE(*stored);
    EXPECT_EQ((*stored)->notes, "Key under the mat");
    EXPECT_EQ((*stored)->postcode, "AB1 2CD") << "absent fields are left alone";

    // The old row is marked superseded and records the given id; the test never checks that
    // "newer" names a real certificate.
    ASSERT_TRUE(succeeded(supersedeCertificate(a.backend(), id, "newer")));
    auto old = getCertificate(a.backend(), id);
    ASSERT_TRUE(succeeded(old));
    EXPECT_TRUE((*old)->isSuperseded);
    EXPECT_EQ((*old)->supersededBy, "newer");
    // An unknown id is a success holding an empty optional, not an error.
    auto missing = getCertificate(a.backend(), "no-such-id");
    ASSERT_TRUE(succeeded(missing));
    EXPECT_FALSE(*missing);
}

TEST_F(CertificatesDb, backendRefusalsComeBackWithTheBackendsMessageAndCode) {
    Account& a = server->newAccount("Ann");
    Account& b = server->newAccount("Ben");
    std::string othersOrg = server->makeOrganisation(b, {});
    // The aggregate gives address, member uids and empty fields, with othersOrg as the last field,
    // the organisation id; A is not a member of that organisation.
    NewProperty p{"1 High Street", {a.id}, {}, {}, {}, {}, {}, {}, {}, othersOrg};
    auto refused = addProperty(a.backend(), p);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().code, "42501");
    EXPECT_EQ(refused.error().message, "properties.org_id must name an organisation you belong to");
    EXPECT_TRUE(refused.error().fromTable);

    auto first = getOrCreateReferralCode(a.backend(), a.id, "Ann");
    ASSERT_TRUE(succeeded(first));
    // A's referral code is inserted directly for B, and the backend refuses it with its own code,
    // so a code cannot belong to two users.
    auto clash = from(b.backend(), "referral_codes").insert(json{{"user_id", b.id}, {"code", first->code}});
    ASSERT_FALSE(clash.ok());
    EXPECT_EQ(clash.error().code, "23505");
}

TEST_F(CertificatesDb, invitationIsAcceptedAndMakesTheInviteeAMember) {
    Account& a = server->newAccount("Ann");
    Account& b = server->newAccount("Ben");
    std::string p = property(a);
    // The invite is sent to a mixed-case email.
    auto invite = createPropertyInvite(a.backend(),
                                       {p, "1 High Street", a.id, a.name, "BEN@Example.Test", "tradesman"});
    ASSERT_TRUE(succeeded(invite));

    // The lookup uses yet another casing and the stored email reads back lower-case, so matching
    // ignores case.
    auto pending = getPendingInvitesForUser(b.backend(), "Ben@EXAMPLE.test");
    ASSERT_TRUE(succeeded(pending));
    ASSERT_EQ(pending->size(), 1u);
    EXPECT_EQ((*pending)[0].invitedEmail, "ben@example.test");
    EXPECT_EQ((*pending)[0].status, "pending");

    // Accepting makes B a member. After that, B's own property list holds the property and A's
    // list of sent invites shows it accepted.
    ASSERT_TRUE(succeeded(acceptPropertyInvite(b.backend(), *invite, b.id, p, "tradesman")));
    auto mine = getProperties(b.backend(), b.id);
    ASSERT_TRUE(succeeded(mine));
    ASSERT_EQ(mine->size(), 1u);
    EXPECT_EQ((*mine)[0].id, p);
    auto sent = getInvitesForProperty(a.backend(), p, a.id);
    ASSERT_TRUE(succeeded(sent));
    ASSERT_EQ(sent->size(), 1u);
    EXPECT_EQ((*sent)[0].status, "accepted");
}

TEST_F(CertificatesDb, photosKeepTheChosenNameWhileThePathIsSanitised) {
    Account& a = server->newAccount("Ann");
    std::string cert = addCert(a, certificate(a, property(a)));
    FileData file{"meter (front) 1.jpg", "image/jpeg", "JPEGDATA"};

    // The path is built from uid, certificate id, createdAt and the file name with spaces and
    // brackets turned into underscores. "meter (front) 1.jpg" becomes "meter__front__1.jpg", while
    // fileName keeps the chosen name.
    auto photo = uploadCertificatePhoto(a.backend(), a.id, cert, file);
    ASSERT_TRUE(succeeded(photo));
    std::string prefix =
        "certificates/" + a.id + "/photos/" + cert + "/" + std::to_string(photo->createdAt) + "_";
    EXPECT_EQ(photo->path, prefix + "meter__front__1.jpg");
    EXPECT_EQ(photo->fileName, "meter (front) 1.jpg");

    auto stored = getCertificate(a.backend(), cert);
    ASSERT_TRUE(succeeded(stored));
    ASSERT_TRUE((*stored)->photos);
    ASSERT_EQ((*stored)->photos->size(), 1u);
    EXPECT_EQ((*(*stored)->photos)[0].fileName, "meter (front) 1.jpg");

    ASSERT_TRUE(succeeded(deleteCertificatePhoto(a.backend(), cert, *photo)));
    stored = getCertificate(a.backend(), cert);
    // After deletion the photos list may be absent or empty; either counts as no photos.
    EXPECT_TRUE(!(*stored)->photos || (*stored)->photos->empty());
    EXPECT_EQ(getFileUrl(a.backend(), photo->path).error().status, 404) << "the file is gone too";
}

TEST_F(CertificatesDb, deletingACertificateRemovesItsFilesAndRow) {
    Account& a = server->newAccount("Ann");
    auto path = uploadCertificateFile(a.backend(), a.id, {"cert.pdf", "application/pdf", "%PDF-1.4"});
    ASSERT_TRUE(succeeded(path));
    // rfind from position 0 only matches at the start, so this is a prefix check on the stored
    // path.
    EXPECT_EQ(path->rfind("certificates/" + a.id + "/", 0), 0u);
    auto c = certificate(a, property(a));
    c.pdfUrl = *path;
    std::string cert = addCert(a, c);
    auto photo = uploadCertificatePhoto(a.backend(), a.id, cert, {"p.png", "image/png", "PNG"});
    ASSERT_TRUE(succeeded(photo));

    // Given the PDF path and the photo list, deleteCertificate removes each file as well as the
    // row, so neither path resolves afterwards.
    ASSERT_TRUE(succeeded(deleteCertificate(a.backend(), cert, *path, {*photo})));
    auto gone = getCertificate(a.backend(), cert);
    ASSERT_TRUE(succeeded(gone));
    EXPECT_FALSE(*gone);
    EXPECT_FALSE(getFileUrl(a.backend(), *path).ok());
    EXPECT_FALSE(getFileUrl(a.backend(), photo->path).ok());
}

// The token of a signed URL is "<expiry seconds>.<signature>".
std::int64_t signedExpiry(const std::string& url) {
    // stoll reads the leading digits and stops at the dot, e.g. "...token=1234.sig" gives 1234. A
    // URL without a token gives 0.
    auto at = url.find("token=");
    return at == std::string::npos ? 0 : std::stoll(url.substr(at + 6));
}

TEST_F(CertificatesDb, shareLinkForSevenDaysSnapshotsTheCertificateAndSignsItsFileForAWeek) {
    Account& a = server->newAccount("Ann");
    std::string org = server->makeOrganisation(a, {});
    auto path =
        uploadCertificateFile(a.backend(), a.id, {"gas record.pdf", "application/pdf", "%PDF-1.7 bytes"});
    ASSERT_TRUE(succeeded(path));
    auto c = certificate(a, property(a));
    c.pdfUrl = *path;
    c.fileName = "gas record.pdf";
    c.formData = core::JsonValue::from(
        json{{"engineerSignature", "data:image/png;base64,AAA"}, {"applianceCount", 1}});
    std::string cert = addCert(a, c);

    auto link = createShareLink(a.backend(), cert, a.id);
    ASSERT_TRUE(succeeded(link));
    // The link id doubles as its token, 48 characters long.
    EXPECT_EQ(link->id, link->token);
    EXPECT_EQ(link->id.size(), 48u);
    auto now =
        std::chrono::duration_cast<std::chrono::seconds>(core::currentTime().time_since_epoch()).count();
    ASSERT_TRUE(link->certificate.fileUrl);
    // 604800 is 7 × 24 × 3600 seconds; the 5 s slack covers the time between signing and reading
    // the clock here.
    EXPECT_NEAR(static_cast<double>(signedExpiry(*link->certificate.fileUrl) - now), 604800.0, 5.0);

    // A visitor without an account reads the link and downloads the file through the signed URL.
    auto seen = getShareLinkByToken(server->visitor(), link->id);
    ASSERT_TRUE(succeeded(seen));
    ASSERT_TRUE(*seen);
    const auto& snapshot = (*seen)->certificate;
    EXPECT_EQ(snapshot.typeCode, "GS-01");
    EXPECT_EQ(core::formatDateOnly(snapshot.issueDate), "2025-03-01");
    // The snapshot replaces the signature data with a placeholder text, while other form fields
    // pass through unchanged.
    EXPECT_EQ(snapshot.formData->get()["engineerSignature"], "[signature on file]");
    EXPECT_EQ(snapshot.formData->get()["applianceCount"], 1);
    EXPECT_EQ((*seen)->propertyAddress, "1 High Street");
    ASSERT_TRUE((*seen)->organisation);
    EXPECT_EQ((*seen)->organisation->get()["name"], "Org of Ann");
    // The file is fetched through the bridge with no backend credentials, so the signed URL alone
    // must grant access.
    auto file = server->bridge().bridgedFetch({"GET", *snapshot.fileUrl, {}, std::nullopt});
    ASSERT_TRUE(succeeded(file));
    EXPECT_EQ(file->status, 200);
    EXPECT_EQ(file->body.readAll().value(), "%PDF-1.7 bytes");

    // The visitor's increment is read back by the owner as a count of 1, and the owner now counts
    // as having shared a certificate.
    incrementShareLinkAccess(server->visitor(), link->id);
    auto counted = getShareLinkByToken(a.backend(), link->id);
    EXPECT_EQ((*counted)->accessCount, 1);
    auto shared = hasUserSharedAnyCert(a.backend(), a.id);
    ASSERT_TRUE(succeeded(shared));
    EXPECT_TRUE(*shared);
}

TEST_F(CertificatesDb, revokedExpiredAndUnknownTokensReadAsNull) {
    Account& a = server->newAccount("Ann");
    std::string cert = addCert(a, certificate(a, property(a)));
    auto revoked = createShareLink(a.backend(), cert, a.id, 7);
    // A negative day count gives a link whose expiry has already passed.
    auto expired = createShareLink(a.backend(), cert, a.id, -1);
    ASSERT_TRUE(succeeded(revoked));
    ASSERT_TRUE(succeeded(expired));
    ASSERT_TRUE(succeeded(revokeShareLink(a.backend(), revoked->id)));

    // Each of the three tokens reads as an empty optional for both an anonymous visitor and the
    // owner. The three are a revoked link, an expired link and a correctly sized unknown token.
    for (const auto& token : {revoked->id, expired->id, std::string(48, '0')}) {
        for (const BackendClient* reader : {&server->visitor(), &a.backend()}) {
            auto read = getShareLinkByToken(*reader, token);
            ASSERT_TRUE(succeeded(read));
            EXPECT_FALSE(*read) << token;
        }
    }
    // A share link for an unknown certificate is refused with a fixed message.
    EXPECT_FALSE(createShareLink(a.backend(), "no-such-certificate", a.id).ok());
    EXPECT_EQ(createShareLink(a.backend(), "no-such-certificate", a.id).error().message,
              "Certificate not found");
}

TEST_F(CertificatesDb, anUnreachableBackendIsANetworkErrorForReadsAndWrites) {
    // Nothing listens on this port, but its origin is inside the bridge scope, so each request is
    // attempted and fails at connection.
    const int port = testing::unusedLoopbackPort();
    const std::string origin = "http://127.0.0.1:" + std::to_string(port);
    bridge::HttpBridge bridge(bridge::Scope::fromOrigins({origin}).value());
    testing::TempDir device;
    KeyValueStore store(device.path);
    BackendClient offline({origin, server->process().anonKey(), "https://quorvel.app"}, store, bridge);

    auto own = getCertificatesForUser(offline, "u1", std::nullopt);
    // Unlike a backend that answers with refusals, a connection failure on both halves surfaces as
    // a network error rather than an empty list.
    auto merged = getCertificatesForUser(offline, "u1", "org1");
    auto clients = getClientsForUser(offline, "u1", "org1");
    NewCertificate c;
    c.issuedByUid = "u1";
    auto added = addCertificate(offline, c);
    auto expectNetworkError = [](const auto& result) {
        ASSERT_FALSE(result.ok());
        EXPECT_EQ(result.error().code, bridge::kNetworkError) << result.error().message;
    };
    expectNetworkError(own);
    expectNetworkError(merged);
    expectNetworkError(clients);
    expectNetworkError(added);
}

// A backend that takes requests and never answers them, until the test ends.
class SilentBackend {
  public:
    // Each POST or DELETE handler blocks for up to 30 s until release is set, then answers 503. No
    // GET route is registered.
    SilentBackend() {
        auto hold = [this](const httplib::Request&, httplib::Response& res) {
            std::unique_lock lock(mutex);
            released.wait_for(lock, std::chrono::seconds(30), [this] { return release; });
            res.status = 503;
        };
        server.server.Post(R"(/.*)", hold);
        server.server.Delete(R"(/.*)", hold);
        server.start();
    }
    // release is set under the lock before notifying, so a waiting handler sees it. Releasing
    // before stop lets held handlers return at once rather than wait out their 30 s.
    ~SilentBackend() {
        {
            std::lock_guard lock(mutex);
            release = true;
        }
        released.notify_all();
        server.stop();
    }
    std::string origin() const { return server.origin(); }

  private:
    testing::LocalServer server;
    std::mutex mutex;
    std::condition_variable released;
    // Guarded by mutex and read by the wait predicate.
    bool release = false;
};

// Members are built in declaration order: silent starts before the bridge and client read its
// origin, and device exists before store opens its folder. Destruction runs in reverse, so client
// goes first and silent last.
struct SilentClient {
    SilentBackend silent;
    bridge::HttpBridge bridge{bridge::Scope::fromOrigins({silent.origin()}).value()};
    testing::TempDir device;
    KeyValueStore store{device.path};
    BackendClient client{{silent.origin(), "anon", "https://quorvel.app"}, store, bridge};
};

TEST(CertificatesDbLimits, certificateSaveTimesOutAfterFiveSecondsAndAbandonsTheRequest) {
    SilentClient s;
    NewCertificate c;
    c.issuedByUid = "u1";
    auto started = std::chrono::steady_clock::now();
    auto added = addCertificate(s.client, c);
    auto took = std::chrono::steady_clock::now() - started;
    ASSERT_FALSE(added.ok());
    EXPECT_EQ(added.error().message, "Certificate save timed out");
    EXPECT_EQ(added.error().code, "timeout");
    // A lower bound of 5000 ms shows the five-second limit was actually waited out.
    EXPECT_GE(took, std::chrono::milliseconds(5000));
    EXPECT_LT(took, std::chrono::milliseconds(14000))
        << "the request is cancelled, not left to the bridge's 15 s";
}

TEST(CertificatesDbLimits, deleteAndUploadLimitsFireWithTheirOwnMessages) {
    SilentClient s;
    CallOptions shortLimit;
    // A 200 ms limit keeps the test short; each operation reports its own timeout message.
    shortLimit.timeLimit = std::chrono::milliseconds(200);
    auto removed = deleteCertificate(s.client, "c1", std::nullopt, {}, false, shortLimit);
    ASSERT_FALSE(removed.ok());
    EXPECT_EQ(removed.error().message, "Certificate delete timed out");
    auto uploaded = uploadCertificateFile(s.client, "u1", {"a.pdf", "application/pdf", "x"}, shortLimit);
    ASSERT_FALSE(uploaded.ok());
    EXPECT_EQ(uploaded.error().message, "Upload timed out");

    CallOptions cancelled;
    // The token is cancelled before the call, so the upload ends with the cancelled code rather
    // than a timeout.
    cancelled.cancel.cancel();
    auto abandoned = uploadCertificateFile(s.client, "u1", {"a.pdf", "application/pdf", "x"}, cancelled);
    ASSERT_FALSE(abandoned.ok());
    EXPECT_EQ(abandoned.error().code, bridge::kCancelled) << "the caller's own cancel is not a timeout";
}

} // namespace
} // namespace quorvel::data
