// File storage and server-side functions over a real backend.

#include "rest-fixture.h"

#include <chrono>
#include <thread>

namespace quorvel::backend::testing {
namespace {

using nlohmann::json;

// Fixture with two users. upload posts raw bytes with the caller's bearer token and an x-upsert
// flag, sign asks for a signed URL in the quorvel bucket, and fetch makes a bare GET under
// /storage/v1.
class BackendStorage : public BackendRestTest {
  protected:
    void SetUp() override {
        BackendRestTest::SetUp();
        alice = newUser("alice");
        bob = newUser("bob");
    }
    Reply upload(const TestUser& user, const std::string& bucket, const std::string& path, const std::string& bytes,
                 bool upsert = false, const std::string& type = "application/pdf") {
        // x-upsert is always sent, as either "true" or "false".
        return postRaw("/storage/v1/object/" + bucket + "/" + path, bytes, type,
                       {{"Authorization", "Bearer " + user.token}, {"x-upsert", upsert ? "true" : "false"}});
    }
    Reply sign(const TestUser& user, const std::string& path, int seconds = 60) {
        // expiresIn is the lifetime in seconds requested for the signed URL.
        return post("/storage/v1/object/sign/quorvel/" + path, {{"expiresIn", seconds}}, user.token);
    }
    // A download as a browser makes it: no API key, no token.
    httplib::Result fetch(const std::string& relative) {
        // Builds a new client for each call with no headers set, so only what the URL carries can
        // grant access.
        httplib::Client client("127.0.0.1", backend->port());
        return client.Get(("/storage/v1" + relative).c_str());
    }
    TestUser alice, bob;
};

TEST_F(BackendStorage, uploadSignDownloadAndExpiry) {
    std::string path = "certificates/" + alice.id + "/1700000000000_gas_safety.pdf";
    // A header, 3000 non-text bytes and a trailer form a body that must come back unchanged.
    std::string bytes = "%PDF-1.4\n" + std::string(3000, '\x01') + "\n%%EOF";
    Reply first = upload(alice, "quorvel", path, bytes);
    ASSERT_EQ(first.status, 200) << first.raw;
    // A second upload to the same path without upsert gets 409, and the download below still
    // returns the first bytes.
    Reply again = upload(alice, "quorvel", path, "other");
    EXPECT_EQ(again.status, 409) << "no overwrite without upsert";

    Reply signed_ = sign(alice, path);
    ASSERT_EQ(signed_.status, 200) << signed_.raw;
    // signedURL is relative to /storage/v1, which fetch puts in front of it.
    std::string url = signed_.body["signedURL"];
    auto got = fetch(url);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->status, 200);
    EXPECT_EQ(got->body, bytes) << "the first upload is kept";
    EXPECT_EQ(got->get_header_value("Content-Type"), "application/pdf");

    std::string tampered = url;
    // Changes the third character from the end of the URL between A and B, so it always differs
    // from the original.
    tampered[tampered.size() - 3] = tampered[tampered.size() - 3] == 'A' ? 'B' : 'A';
    EXPECT_EQ(fetch(tampered)->status, 400);
    std::string otherPath = url;
    // Renames gas_safety to gaz_safety in the URL but keeps the token, so the signature is checked
    // against the path.
    otherPath.replace(otherPath.find("gas_safety"), 3, "gaz");
    EXPECT_EQ(fetch(otherPath)->status, 400) << "a signature is for one path";
    // Replaces the text after "token=" up to the next dot with 9999999999 and keeps the rest of
    // the token. The server must refuse the result.
    std::string longer = url.substr(0, url.find("token=") + 6) + "9999999999" + url.substr(url.find('.', url.find("token=")));
    EXPECT_EQ(fetch(longer)->status, 400) << "the expiry is signed too";

    Reply brief = sign(alice, path, 1);
    // Waits 2.1 seconds, well past the one-second lifetime.
    std::this_thread::sleep_for(std::chrono::milliseconds(2100));
    EXPECT_EQ(fetch(brief.body["signedURL"].get<std::string>())->status, 400) << "an expired URL is refused";

    // With upsert the same path is overwritten, and a freshly signed URL fetches the new bytes.
    EXPECT_EQ(upload(alice, "quorvel", path, "replaced", true).status, 200);
    EXPECT_EQ(fetch(sign(alice, path).body["signedURL"].get<std::string>())->body, "replaced");

    // Deletion takes a list of prefixes. Only the existing path is removed, so one entry comes
    // back, and the old signed URL then gives 404.
    Reply removed = request("DELETE", "/storage/v1/object/quorvel", {{"prefixes", {path, "certificates/nothing/here"}}},
                            alice.token);
    ASSERT_EQ(removed.status, 200) << removed.raw;
    EXPECT_EQ(removed.body.size(), 1u);
    EXPECT_EQ(fetch(url)->status, 404);
}

TEST_F(BackendStorage, pathsAreCheckedAndOwned) {
    std::string own = "certificates/" + alice.id + "/";
    // Each encoded path holds a traversal, an absolute path, a backslash, a NUL, a newline, an
    // empty segment or a dot segment. All of them must be refused with 400.
    for (const std::string& bad : {own + "..%2F..%2Fjwt.secret", own + "%2E%2E/x", std::string("%2Fetc%2Fpasswd"),
                                   own + "a%5Cb", own + "a%00b", own + "a%0Ab", own + "a//b", own + "./x"}) {
        Reply r = upload(alice, "quorvel", bad, "x");
        EXPECT_EQ(r.status, 400) << bad << ": " << r.raw;
    }
    // An unknown bucket gives 404. bob writing in alice's folder, alice writing in a folder tied
    // to no user, and a request without a token all give 403.
    EXPECT_EQ(upload(alice, "elsewhere", own + "x.pdf", "x").status, 404);
    EXPECT_EQ(upload(bob, "quorvel", own + "x.pdf", "x").status, 403) << "someone else's folder";
    EXPECT_EQ(upload(alice, "quorvel", "misc/x.pdf", "x").status, 403) << "a folder nobody owns";
    Reply anon = postRaw("/storage/v1/object/quorvel/" + own + "y.pdf", "x", "application/pdf");
    EXPECT_EQ(anon.status, 403);

    ASSERT_EQ(upload(alice, "quorvel", own + "x.pdf", "secret").status, 200);
    // Treating an existing file as a folder gives a 409 conflict.
    EXPECT_EQ(upload(alice, "quorvel", own + "x.pdf/inner.pdf", "x").status, 409) << "a file is not a folder";
    // bob cannot sign alice's file (404). His delete removes nothing and returns an empty list.
    EXPECT_EQ(sign(bob, own + "x.pdf").status, 404);
    Reply removed = request("DELETE", "/storage/v1/object/quorvel", {{"prefixes", {own + "x.pdf"}}}, bob.token);
    EXPECT_EQ(removed.body, json::array());
    // The quorvel bucket serves nothing through the public URL form.
    EXPECT_EQ(fetch("/object/public/quorvel/" + own + "x.pdf")->status, 404) << "the private bucket has no public URLs";

    // Jobs: whoever may change the job writes under its folder.
    json job = insertRow("jobs", {{"created_by_uid", alice.id}, {"title", "Boiler"}}, alice);
    // The job folder is keyed by job id. alice created the job, so only she may upload there.
    std::string jobPath = "jobs/" + job["id"].get<std::string>() + "/1_photo.jpg";
    EXPECT_EQ(upload(bob, "quorvel", jobPath, "x", false, "image/jpeg").status, 403);
    EXPECT_EQ(upload(alice, "quorvel", jobPath, "x", false, "image/jpeg").status, 200);

    // A certificate's file may be signed by whoever reads the certificate (here: a property member).
    json property = insertRow("properties", {{"address", "1 High St"}, {"member_uids", {alice.id}}}, alice);
    // pdf_url links alice's file to the certificate on the property. Once the invite and the RPC
    // make bob a member, he may sign the file.
    insertRow("certificates", {{"issued_by_uid", alice.id}, {"property_id", property["id"]}, {"pdf_url", own + "x.pdf"}},
              alice);
    insertRow("property_invites", {{"property_id", property["id"]}, {"invited_by_uid", alice.id},
                                   {"invited_email", bob.email}}, alice);
    ASSERT_EQ(rpc("quorvel_add_property_member", {{"p_property_id", property["id"]}, {"p_user_id", bob.id}}, &bob).status,
              200);
    EXPECT_EQ(sign(bob, own + "x.pdf").status, 200);
}

TEST_F(BackendStorage, publicAssetsAndTheSizeLimit) {
    // Logos live under the organisation's folder in public-assets. bob, who did not create the
    // organisation, is refused.
    std::string org = makeOrganisation(alice, {});
    std::string logo = "organisations/" + org + "/logo/1_logo.png";
    EXPECT_EQ(upload(bob, "public-assets", logo, "png", true, "image/png").status, 403);
    // After two upserts, the public URL, which needs no token, returns the second bytes with the
    // stored content type.
    ASSERT_EQ(upload(alice, "public-assets", logo, "png-1", true, "image/png").status, 200);
    ASSERT_EQ(upload(alice, "public-assets", logo, "png-2", true, "image/png").status, 200);
    auto got = fetch("/object/public/public-assets/" + logo);
    EXPECT_EQ(got->status, 200);
    EXPECT_EQ(got->body, "png-2");
    EXPECT_EQ(got->get_header_value("Content-Type"), "image/png");

    // Restarts the backend with a 4096-byte storage cap: 5000 bytes get 413, and 4000 bytes are
    // accepted.
    restartBackend({"--storage-max-bytes", "4096"});
    TestUser carol = newUser("carol");
    EXPECT_EQ(upload(carol, "quorvel", "certificates/" + carol.id + "/big.pdf", std::string(5000, 'x')).status, 413);
    EXPECT_EQ(upload(carol, "quorvel", "certificates/" + carol.id + "/small.pdf", std::string(4000, 'x')).status, 200);
}

// ---- functions ---------------------------------------------------------------------------------------

// An independent reading of RFC 5545 text: physical lines of at most 75 octets ending in CRLF, unfolded,
// split into name, parameters and value, with TEXT unescaped; components nest properly.
struct ICalEvent {
    // props maps each property name found directly inside a VEVENT to its unescaped value, and the
    // last occurrence wins. alarms counts the VALARM components opened inside the event.
    std::map<std::string, std::string> props;
    int alarms = 0;
};

// A backslash takes the next character literally, except n or N, which become a newline. A
// backslash at the very end is kept as is.
std::string unescapeText(const std::string& v) {
    std::string out;
    for (size_t i = 0; i < v.size(); ++i) {
        if (v[i] == '\\' && i + 1 < v.size()) {
            char n = v[++i];
            out += n == 'n' || n == 'N' ? '\n' : n;
        } else {
            out += v[i];
        }
    }
    return out;
}

::testing::AssertionResult parseICalendar(const std::string& text, std::vector<ICalEvent>& events) {
    // The text must be a run of CRLF-ended lines; trailing bytes without a CRLF fail the parse.
    std::vector<std::string> physical;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find("\r\n", start);
        if (end == std::string::npos) return ::testing::AssertionFailure() << "a line does not end in CRLF";
        physical.push_back(text.substr(start, end - start));
        start = end + 2;
    }
    std::vector<std::string> lines;
    // A line over 75 octets fails. A line starting with a space or tab is joined onto the previous
    // one without that first character.
    for (const auto& p : physical) {
        if (p.size() > 75) return ::testing::AssertionFailure() << "line over 75 octets: " << p;
        if (!p.empty() && (p[0] == ' ' || p[0] == '\t')) {
            if (lines.empty()) return ::testing::AssertionFailure() << "continuation without a line";
            lines.back() += p.substr(1);
        } else {
            lines.push_back(p);
        }
    }
    std::vector<std::string> stack;
    for (const auto& line : lines) {
        size_t colon = line.find(':');
        if (colon == std::string::npos) return ::testing::AssertionFailure() << "no colon: " << line;
        // The name ends at whichever comes first, ';' or ':', so parameters are dropped. With no
        // ';', find returns npos and min picks the colon. For example,
        // "DTSTART;VALUE=DATE:20270630" gives the name DTSTART and the value 20270630.
        std::string name = line.substr(0, std::min(colon, line.find(';')));
        std::string value = line.substr(colon + 1);
        // BEGIN and END keep a stack of component names, and each END must close the innermost
        // open one. Properties are stored only while a VEVENT is innermost, so VALARM lines never
        // overwrite event fields.
        if (name == "BEGIN") {
            stack.push_back(value);
            if (value == "VEVENT") events.emplace_back();
            if (value == "VALARM") events.back().alarms++;
        } else if (name == "END") {
            if (stack.empty() || stack.back() != value) return ::testing::AssertionFailure() << "unbalanced END:" << value;
            stack.pop_back();
        } else if (!stack.empty() && stack.back() == "VEVENT") {
            events.back().props[name] = unescapeText(value);
        }
    }
    if (!stack.empty()) return ::testing::AssertionFailure() << "unclosed " << stack.back();
    // Once balance is confirmed, the first unfolded line must open a VCALENDAR.
    if (lines.empty() || lines.front() != "BEGIN:VCALENDAR") return ::testing::AssertionFailure() << "not a calendar";
    return ::testing::AssertionSuccess();
}

// Reuses the storage fixture's users and helpers.
class BackendFunctions : public BackendStorage {};

TEST_F(BackendFunctions, calendarFeedCarriesExpiriesAndJobsAsValidICalendar) {
    // A fixed token is stored on alice's user row. The feed is reached by this token alone, with
    // no login.
    std::string token = "3f2c1a9e-5b7d-4c8e-9f01-23456789abcd";
    ASSERT_EQ(rest("PATCH", "/rest/v1/users?uid=eq." + alice.id, {{"calendar_token", token}}, &alice).status, 204);
    // The address holds a comma, a semicolon and a backslash. The long type name holds multibyte
    // characters and runs past 75 octets. Escaping and folding must both survive the round trip.
    std::string address = "Flat 2, 1 High St; Rear entrance \\ side";
    json property = insertRow("properties", {{"address", address}, {"member_uids", {alice.id}}}, alice);
    std::string longType = "Installation électrique – rapport d'état périodique ✓ (domestic, multi-phase; long name)";
    json cert = insertRow("certificates", {{"issued_by_uid", alice.id}, {"type_name", longType},
                                           {"property_id", property["id"]}, {"expiry_date", "2027-06-30"}},
                          alice);
    // bob's certificate must not appear in alice's feed.
    insertRow("certificates", {{"issued_by_uid", bob.id}, {"type_name", "Bob's"}, {"expiry_date", "2027-01-01"}}, bob);
    json job = insertRow("jobs", {{"created_by_uid", alice.id}, {"title", "Service boiler"}, {"description", "Line one\nLine two"},
                                  {"scheduled_date", "2027-02-03"}, {"property_id", property["id"]}},
                         alice);

    httplib::Client client("127.0.0.1", backend->port());
    auto feed = client.Get(("/functions/v1/calendar-feed?token=" + token).c_str());
    ASSERT_TRUE(feed);
    ASSERT_EQ(feed->status, 200) << feed->body;
    EXPECT_EQ(feed->get_header_value("Content-Type"), "text/calendar; charset=utf-8");
    std::vector<ICalEvent> events;
    ASSERT_TRUE(parseICalendar(feed->body, events)) << feed->body;
    ASSERT_EQ(events.size(), 2u) << "Alice's certificate and job only";
    // rfind at position 0 checks that the UID starts with the prefix. In this feed the certificate
    // event comes first and the job event second.
    EXPECT_EQ(events[0].props["UID"].rfind("cert-" + cert["id"].get<std::string>() + "@", 0), 0u);
    EXPECT_EQ(events[0].props["DTSTART"], "20270630");
    EXPECT_EQ(events[0].props["SUMMARY"], longType + " expires");
    EXPECT_EQ(events[0].props["LOCATION"], address);
    EXPECT_EQ(events[0].alarms, 2);
    EXPECT_FALSE(events[0].props["DTSTAMP"].empty());
    EXPECT_EQ(events[1].props["UID"].rfind("job-" + job["id"].get<std::string>() + "@", 0), 0u);
    // The job description's newline must come back intact after escaping and unescaping.
    EXPECT_EQ(events[1].props["DESCRIPTION"], "Line one\nLine two");
    EXPECT_EQ(events[1].props["DTSTART"], "20270203");

    // Clearing the token turns the feed off: the old token, a made-up one and an empty one all
    // give 404 with no events.
    ASSERT_EQ(rest("PATCH", "/rest/v1/users?uid=eq." + alice.id, {{"calendar_token", nullptr}}, &alice).status, 204);
    for (const std::string& t : {token, std::string("not-a-token-at-all-000"), std::string()}) {
        auto refused = client.Get(("/functions/v1/calendar-feed?token=" + t).c_str());
        EXPECT_EQ(refused->status, 404) << t;
        EXPECT_EQ(refused->body.find("VEVENT"), std::string::npos);
    }
}

TEST_F(BackendFunctions, documentsAndRemindersAreMailedForTheirOwnerOnly) {
    // One client has an email address and one does not; they are used for the quote mail and the
    // invoice mail.
    json withMail = insertRow("clients", {{"created_by_uid", alice.id}, {"name", "Mrs Jones"}, {"email", "jones@example.test"}},
                              alice);
    json noMail = insertRow("clients", {{"created_by_uid", alice.id}, {"name", "Mr Nobody"}}, alice);
    json quote = insertRow("quotes", {{"created_by_uid", alice.id}, {"client_id", withMail["id"]}, {"quote_number", "QUO-0007"},
                                      {"subtotal", 10997}, {"vat_amount", 1724}, {"total", 12721}},
                           alice);
    insertRow("quote_items", {{"quote_id", quote["id"]}, {"description", "New valve"}, {"quantity", 1},
                              {"unit_price", 10997}, {"line_total", 10997}}, alice);
    auto call = [&](const std::string& name, const json& body, const TestUser* user) {
        return rest("POST", "/functions/v1/" + name, body, user);
    };
    // bob gets 404 for alice's quote and a call without a user gets 401. Neither writes anything
    // to the outbox.
    EXPECT_EQ(call("send-quote-email", {{"quoteId", quote["id"]}}, &bob).status, 404);
    EXPECT_EQ(call("send-quote-email", {{"quoteId", quote["id"]}}, nullptr).status, 401);
    EXPECT_TRUE(outboxFiles().empty()) << "refused calls send nothing";
    // The mail goes to the client's address and carries the quote number, the total 12721 shown as
    // 127.21, and a /quote/ link. The quote's status then becomes sent.
    Reply sent = call("send-quote-email", {{"quoteId", quote["id"]}}, &alice);
    ASSERT_EQ(sent.status, 200) << sent.raw;
    auto files = outboxFiles();
    ASSERT_EQ(files.size(), 1u);
    std::string mail = readFile(files[0]);
    EXPECT_NE(mail.find("To: jones@example.test"), std::string::npos);
    EXPECT_NE(mail.find("QUO-0007"), std::string::npos);
    EXPECT_NE(mail.find("127.21"), std::string::npos);
    EXPECT_NE(mail.find("/quote/" + quote["id"].get<std::string>()), std::string::npos);
    EXPECT_EQ(rest("GET", "/rest/v1/quotes?id=eq." + quote["id"].get<std::string>(), nullptr, &alice).body[0]["status"],
              "sent");

    json invoice = insertRow("invoices", {{"created_by_uid", alice.id}, {"client_id", noMail["id"]}}, alice);
    // The invoice's client has no email address, so the call fails with 400 and code no_recipient.
    Reply missing = call("send-invoice-email", {{"invoiceId", invoice["id"]}}, &alice);
    EXPECT_EQ(missing.status, 400);
    EXPECT_EQ(missing.body["code"], "no_recipient");

    json property = insertRow("properties", {{"address", "1 High St"}, {"owner_name", "Mr Landlord"},
                                             {"owner_email", "landlord@example.test"}, {"member_uids", {alice.id}}},
                              alice);
    // The 2020 expiry is in the past, so the reminder says the certificate has expired. bob, who
    // is not a member, gets 404.
    json cert = insertRow("certificates", {{"issued_by_uid", alice.id}, {"type_name", "Gas Safety"},
                                           {"property_id", property["id"]}, {"expiry_date", "2020-01-01"}},
                          alice);
    json reminder = {{"certificateId", cert["id"]}, {"propertyId", property["id"]}, {"typeName", "Gas Safety"},
                     {"propertyAddress", "1 High St"}, {"ownerName", "Mr Landlord"}};
    EXPECT_EQ(call("send-landlord-reminder", reminder, &bob).status, 404);
    ASSERT_EQ(call("send-landlord-reminder", reminder, &alice).status, 200);
    std::string notice = readFile(outboxFiles().back());
    EXPECT_NE(notice.find("To: landlord@example.test"), std::string::npos);
    EXPECT_NE(notice.find("has expired"), std::string::npos);

    // Integrations that are not set up answer 501 with code not_configured, and an unknown
    // function name gives 404.
    for (const char* name : {"stripe-connect", "qb-sync-invoice", "xero-disconnect"}) {
        Reply r = call(name, json::object(), &alice);
        EXPECT_EQ(r.status, 501) << name;
        EXPECT_EQ(r.body["code"], "not_configured") << name;
    }
    EXPECT_EQ(call("no-such-function", json::object(), &alice).status, 404);
}

} // namespace
} // namespace quorvel::backend::testing
