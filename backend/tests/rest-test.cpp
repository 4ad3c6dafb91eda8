// The REST table interface against a real backend: query features on real rows, writes, errors and
// hostile input.

#include "rest-fixture.h"

#include <fmt/format.h>

namespace quorvel::backend::testing {
namespace {

using nlohmann::json;

// Fixture for the query tests: SetUp creates the user alice for each test, and every request here
// carries her token.
class BackendRestQuery : public BackendRestTest {
  protected:
    void SetUp() override {
        BackendRestTest::SetUp();
        alice = newUser("alice");
    }
    // Five quotes with totals 100..500; two share the status "sent".
    void seedQuotes() {
        // Indexed by i, so Q-2 and Q-3 are the two "sent" quotes. Q-3 (i == 2) is also the only
        // row whose notes are null. The filter cases below rely on both facts.
        const char* statuses[] = {"draft", "sent", "sent", "accepted", "rejected"};
        json rows = json::array();
        for (int i = 0; i < 5; ++i) {
            rows.push_back({{"created_by_uid", alice.id},
                            {"quote_number", fmt::format("Q-{}", i + 1)},
                            {"status", statuses[i]},
                            {"total", (i + 1) * 100},
                            {"notes", i == 2 ? json(nullptr) : json(fmt::format("Boiler, flat {}", i + 1))}});
        }
        // All five rows go in one POST as a JSON array. return=representation makes the server
        // echo them, and select trims each echoed row to id and quote_number, which the checks
        // below confirm.
        Reply r = rest("POST", "/rest/v1/quotes?select=id,quote_number", rows, &alice,
                       {{"Prefer", "return=representation"}});
        ASSERT_EQ(r.status, 201) << r.raw;
        ASSERT_EQ(r.body.size(), 5u);
        EXPECT_EQ(r.body[0].size(), 2u) << "only the chosen columns come back: " << r.raw;
        EXPECT_TRUE(r.body[0].contains("id"));
    }
    // Reads quote_number from each row in reply order. A row without it gives "?", so a missing
    // column shows as a mismatch rather than an exception.
    std::vector<std::string> numbers(const Reply& r) {
        std::vector<std::string> out;
        for (const auto& row : r.body) out.push_back(row.value("quote_number", "?"));
        return out;
    }
    // Puts select=quote_number in front of the caller's query, so callers pass only filters, order
    // and paging. A non-200 reply is reported together with the query text.
    std::vector<std::string> quoteNumbers(const std::string& query) {
        Reply r = rest("GET", "/rest/v1/quotes?select=quote_number&" + query, nullptr, &alice);
        EXPECT_EQ(r.status, 200) << query << ": " << r.raw;
        return numbers(r);
    }
    TestUser alice;
};

// Each case pairs a query with the exact ordered quote numbers expected from totals 100..500.
// Repeated keys combine, so total=gte.300&total=lt.500 keeps totals 300 and 400, giving Q-3 and
// Q-4.
TEST_F(BackendRestQuery, filtersSelectTheRightRows) {
    seedQuotes();
    using V = std::vector<std::string>;
    // In the in. case, the quoted "a,b" (%22 is a quote, %2C a comma) stays one member, so only
    // Q-1 and Q-5 match. The status sort gives accepted Q-4, draft Q-1 and rejected Q-5, then the
    // two sent rows by total descending: Q-3 (300) before Q-2 (200). BOILER% matches every
    // non-null note case-insensitively; ordering by total descending and limiting to 2 leaves Q-5
    // and Q-4.
    struct Case {
        std::string query;
        V expected;
    } cases[] = {
        {"status=eq.sent&order=quote_number.asc", {"Q-2", "Q-3"}},
        {"status=neq.sent&order=quote_number.asc", {"Q-1", "Q-4", "Q-5"}},
        {"total=gt.300&order=total.asc", {"Q-4", "Q-5"}},
        {"total=gte.300&total=lt.500&order=total.asc", {"Q-3", "Q-4"}},
        {"total=lte.100", {"Q-1"}},
        {"quote_number=in.(Q-1,%22Q-5%22,%22a%2Cb%22)&order=quote_number.desc", {"Q-5", "Q-1"}},
        {"notes=is.null", {"Q-3"}},
        {"notes=not.is.null&notes=ilike.%2Aflat%204%2A", {"Q-4"}},
        {"notes=ilike.BOILER%25&order=total.desc&limit=2", {"Q-5", "Q-4"}},
        {"order=status.asc,total.desc", {"Q-4", "Q-1", "Q-5", "Q-3", "Q-2"}},
        {"order=total.asc&limit=2&offset=1", {"Q-2", "Q-3"}},
    };
    // The query text goes into each failure message, so a broken case can be told apart from the
    // others.
    for (const auto& c : cases) EXPECT_EQ(quoteNumbers(c.query), c.expected) << c.query;
}

TEST_F(BackendRestQuery, rangesAndExactCounts) {
    seedQuotes();
    // offset=1&limit=3 over totals ascending returns rows 1 to 3 (zero-based) of 5, so
    // Content-Range reads "1-3/5". count=exact asks for the total after the slash.
    Reply page = rest("GET", "/rest/v1/quotes?select=quote_number&order=total.asc&offset=1&limit=3", nullptr, &alice,
                      {{"Prefer", "count=exact"}});
    ASSERT_EQ(page.status, 200) << page.raw;
    EXPECT_EQ(numbers(page), (std::vector<std::string>{"Q-2", "Q-3", "Q-4"}));
    EXPECT_EQ(page.headers.find("Content-Range")->second, "1-3/5");

    // HEAD returns no body but still counts: the two "sent" rows give the range 0-1 of 2.
    Reply head = rest("HEAD", "/rest/v1/quotes?status=eq.sent", nullptr, &alice, {{"Prefer", "count=exact"}});
    EXPECT_EQ(head.status, 200);
    EXPECT_TRUE(head.raw.empty());
    EXPECT_EQ(head.headers.find("Content-Range")->second, "0-1/2");

    Reply none = rest("HEAD", "/rest/v1/quotes?status=eq.expired", nullptr, &alice, {{"Prefer", "count=exact"}});
    EXPECT_EQ(none.headers.find("Content-Range")->second, "*/0");
}

TEST_F(BackendRestQuery, exactlyOneRowOrAnError) {
    seedQuotes();
    // This Accept value asks for one JSON object instead of an array.
    httplib::Headers object = {{"Accept", "application/vnd.pgrst.object+json"}};
    Reply one = rest("GET", "/rest/v1/quotes?quote_number=eq.Q-4", nullptr, &alice, object);
    ASSERT_EQ(one.status, 200) << one.raw;
    EXPECT_TRUE(one.body.is_object());
    EXPECT_EQ(one.body["total"], 400);

    // Zero rows (Q-9) and two rows (status sent) both fail the single-object request with 406 and
    // the same code.
    for (const char* query : {"quote_number=eq.Q-9", "status=eq.sent"}) {
        Reply r = rest("GET", std::string("/rest/v1/quotes?") + query, nullptr, &alice, object);
        EXPECT_EQ(r.status, 406) << query;
        EXPECT_EQ(r.body["code"], "PGRST116") << query;
    }
    // At most one row: an empty list is not an error.
    Reply empty = rest("GET", "/rest/v1/quotes?quote_number=eq.Q-9&limit=1", nullptr, &alice);
    EXPECT_EQ(empty.status, 200);
    EXPECT_EQ(empty.body, json::array());
}

TEST_F(BackendRestQuery, listContainsFilterAndListsRoundTrip) {
    TestUser bob = newUser("bob");
    // Both properties list alice as a member, so a contains filter on her id matches both and the
    // later filter on bob's id matches neither.
    insertRow("properties", {{"address", "1 High St"}, {"member_uids", {alice.id}}}, alice);
    insertRow("properties", {{"address", "2 Low Rd"}, {"member_uids", {alice.id}}}, alice);
    // %7B and %7D are the braces of the list literal. Here the id is bare, while the bob query
    // wraps it in %22 quotes, so both member forms are exercised.
    Reply mine = rest("GET", "/rest/v1/properties?select=address,member_uids&member_uids=cs.%7B" + alice.id +
                                 "%7D&order=address.asc",
                      nullptr, &alice);
    ASSERT_EQ(mine.status, 200) << mine.raw;
    ASSERT_EQ(mine.body.size(), 2u);
    EXPECT_EQ(mine.body[0]["member_uids"], json::array({alice.id}));
    Reply theirs = rest("GET", "/rest/v1/properties?member_uids=cs.%7B%22" + bob.id + "%22%7D", nullptr, &alice);
    EXPECT_EQ(theirs.body, json::array());

    // Writes a text-list column through PATCH. The second member contains a comma and must survive
    // as one element.
    Reply profile = rest("PATCH", "/rest/v1/users?uid=eq." + alice.id,
                         {{"trades", {"gas", "electrical, domestic"}}}, &alice);
    EXPECT_EQ(profile.status, 204) << profile.raw;
    // enc encodes the whole brace literal. The quoted "electrical, domestic" is matched as a
    // single member and is not split on its comma.
    Reply withTrade = rest("GET", "/rest/v1/users?select=uid,trades&trades=cs." + enc("{\"electrical, domestic\"}"),
                           nullptr, &alice);
    ASSERT_EQ(withTrade.body.size(), 1u) << withTrade.raw;
    EXPECT_EQ(withTrade.body[0]["trades"], json::array({"gas", "electrical, domestic"}));
}

TEST_F(BackendRestQuery, jsonAndTypedColumnsRoundTrip) {
    // Nested objects, arrays, booleans, a small float and null inside form_data must all come back
    // equal after storage.
    json formData = {{"appliances", {{{"make", "Worcester"}, {"flueOk", true}, {"co", 0.0012}}}},
                     {"engineerSignature", "data:image/png;base64,AAAA"},
                     {"nested", {{"a", {1, 2, 3}}, {"b", nullptr}}}};
    json photos = {{{"path", "certificates/x/photos/c/1_a.jpg"}, {"fileName", "a (1).jpg"}, {"createdAt", 1700000000000}}};
    json cert = insertRow("certificates",
                          {{"type_code", "GS-01"},
                           {"issued_by_uid", alice.id},
                           {"issue_date", "2026-03-01"},
                           {"expiry_date", "2027-03-01T00:00:00.000Z"},
                           {"form_data", formData},
                           {"photos", photos},
                           {"customer_reminder", true}},
                          alice);
    EXPECT_EQ(cert["form_data"], formData);
    EXPECT_EQ(cert["photos"], photos);
    // The full timestamp written to expiry_date is read back as its date part only.
    EXPECT_EQ(cert["expiry_date"], "2027-03-01");
    EXPECT_EQ(cert["customer_reminder"], true);
    // is_superseded and country were not sent, so these values come from column defaults.
    EXPECT_EQ(cert["is_superseded"], false);
    EXPECT_EQ(cert["country"], "GB");
    // 36 is the length of a hyphenated UUID string, and 24 that of a timestamp shaped
    // YYYY-MM-DDTHH:MM:SS.mmmZ.
    EXPECT_EQ(cert["id"].get<std::string>().size(), 36u);
    EXPECT_EQ(cert["created_at"].get<std::string>().size(), 24u);

    json quote = insertRow("quotes", {{"created_by_uid", alice.id}}, alice);
    // quantity is sent as the string "2.5" and read back as the number 2.5. vat_rate keeps its
    // fraction, and unit_price stays an integer.
    json item = insertRow("quote_items",
                          {{"quote_id", quote["id"]}, {"description", "Valve"}, {"quantity", "2.5"},
                           {"unit_price", 1999}, {"vat_rate", 17.5}, {"line_total", 4998}},
                          alice);
    EXPECT_EQ(item["quantity"], 2.5);
    EXPECT_EQ(item["vat_rate"], 17.5);
    EXPECT_EQ(item["unit_price"], 1999);
    EXPECT_EQ(quote["status"], "draft");

    // A non-numeric string for the integer column unit_price is refused with 400.
    Reply bad = rest("POST", "/rest/v1/quote_items", {{"quote_id", quote["id"]}, {"unit_price", "lots"}}, &alice);
    EXPECT_EQ(bad.status, 400);
    EXPECT_EQ(bad.body["code"], "22P02");
    // 2026 is not a leap year, so 30 February is refused as a date.
    Reply badDate = rest("POST", "/rest/v1/certificates", {{"issued_by_uid", alice.id}, {"issue_date", "2026-02-30"}},
                         &alice);
    EXPECT_EQ(badDate.status, 400);
}

TEST_F(BackendRestQuery, updatesDeletesAndUpserts) {
    seedQuotes();
    // Both "sent" rows (Q-2, Q-3) change. Together with Q-4, three quotes are then accepted.
    Reply patched = rest("PATCH", "/rest/v1/quotes?status=eq.sent&select=quote_number,status,notes",
                         {{"status", "accepted"}, {"notes", "ok"}}, &alice, {{"Prefer", "return=representation"}});
    ASSERT_EQ(patched.status, 200) << patched.raw;
    EXPECT_EQ(patched.body.size(), 2u);
    EXPECT_EQ(quoteNumbers("status=eq.accepted&order=quote_number.asc"), (std::vector<std::string>{"Q-2", "Q-3", "Q-4"}));

    // Totals below 300 are Q-1 (100) and Q-2 (200), which leaves Q-3 to Q-5.
    EXPECT_EQ(rest("DELETE", "/rest/v1/quotes?total=lt.300", nullptr, &alice).status, 204);
    EXPECT_EQ(quoteNumbers("order=total.asc"), (std::vector<std::string>{"Q-3", "Q-4", "Q-5"}));

    // Upsert on (user_id, form_type): the second write replaces the first; updated_at moves.
    httplib::Headers merge = {{"Prefer", "resolution=merge-duplicates,return=representation"}};
    // The first write inserts the row. The second, with the same key, must return the same id with
    // the new form_data, and only one draft remains afterwards.
    Reply first = rest("POST", "/rest/v1/form_drafts?on_conflict=user_id,form_type",
                       {{"user_id", alice.id}, {"form_type", "GS-01"}, {"form_data", {{"a", 1}}}}, &alice, merge);
    ASSERT_EQ(first.status, 201) << first.raw;
    Reply second = rest("POST", "/rest/v1/form_drafts?on_conflict=user_id,form_type",
                        {{"user_id", alice.id}, {"form_type", "GS-01"}, {"form_data", {{"a", 2}}}}, &alice, merge);
    ASSERT_EQ(second.status, 201) << second.raw;
    EXPECT_EQ(second.body[0]["id"], first.body[0]["id"]);
    EXPECT_EQ(second.body[0]["form_data"], json({{"a", 2}}));
    Reply all = rest("GET", "/rest/v1/form_drafts", nullptr, &alice);
    EXPECT_EQ(all.body.size(), 1u);

    // Without the merge preference the same key is a unique clash.
    Reply clash = rest("POST", "/rest/v1/form_drafts", {{"user_id", alice.id}, {"form_type", "GS-01"}}, &alice);
    EXPECT_EQ(clash.status, 409);
    EXPECT_EQ(clash.body["code"], "23505");
    // form_type alone is not the (user_id, form_type) key, and this merge is refused with 400
    // rather than reported as a clash.
    Reply notUnique = rest("POST", "/rest/v1/form_drafts?on_conflict=form_type", {{"user_id", alice.id}}, &alice,
                           {{"Prefer", "resolution=merge-duplicates"}});
    EXPECT_EQ(notUnique.status, 400);
}

TEST_F(BackendRestQuery, unknownNamesAreCleanErrors) {
    // Each case gives a method, a path, and the expected status and code, and every error body
    // must also carry a message. Internal tables such as auth_users and schema_migrations answer
    // 404 like a missing table. Unknown columns in select, a filter or order give 400.
    struct Case {
        std::string method, path;
        int status;
        std::string code;
    } cases[] = {
        {"GET", "/rest/v1/nope", 404, "PGRST205"},
        {"GET", "/rest/v1/auth_users", 404, "PGRST205"},
        {"GET", "/rest/v1/schema_migrations", 404, "PGRST205"},
        {"GET", "/rest/v1/quotes?select=id,secret", 400, "42703"},
        {"GET", "/rest/v1/quotes?secret=eq.1", 400, "42703"},
        {"GET", "/rest/v1/quotes?order=secret.desc", 400, "42703"},
        {"GET", "/rest/v1/quotes?total=near.1", 400, "PGRST100"},
        {"GET", "/rest/v1/quotes?total=eq", 400, "PGRST100"},
        {"GET", "/rest/v1/quotes?order=total.sideways", 400, "PGRST100"},
        {"GET", "/rest/v1/quotes?limit=-1", 400, "PGRST100"},
        {"GET", "/rest/v1/quotes?total=in.(1,2", 400, "PGRST100"},
        {"GET", "/rest/v1/quotes?total=eq.abc", 400, "22P02"},
        {"GET", "/rest/v1/quotes?created_by_uid=cs.%7Ba%7D", 400, "42883"},
        {"POST", "/rest/v1/quotes", 400, "PGRST204"},
    };
    for (const auto& c : cases) {
        // Only the POST case sends a body, whose one column "secret" is not in the table; GET
        // requests send null.
        json body = c.method == "POST" ? json{{"secret", 1}} : json(nullptr);
        Reply r = rest(c.method, c.path, body, &alice);
        EXPECT_EQ(r.status, c.status) << c.path << ": " << r.raw;
        EXPECT_EQ(r.body.value("code", ""), c.code) << c.path;
        EXPECT_TRUE(r.body.contains("message")) << c.path;
    }
    // Naming a schema through Accept-Profile is refused with 406, even though the table name is
    // valid.
    Reply otherSchema = rest("GET", "/rest/v1/quotes", nullptr, &alice, {{"Accept-Profile", "public"}});
    EXPECT_EQ(otherSchema.status, 406);
}

TEST_F(BackendRestQuery, hostileTextStaysData) {
    seedQuotes();
    // Each value is looked up as plain text and none equals a quote number, so every lookup must
    // succeed with an empty array. % and _ must not act as wildcards under eq.
    const std::string hostile[] = {"x' OR '1'='1", "\"; DROP TABLE quotes; --", "Q-1) OR (1=1", "%", "_"};
    for (const auto& value : hostile) {
        Reply r = rest("GET", "/rest/v1/quotes?quote_number=eq." + enc(value), nullptr, &alice);
        EXPECT_EQ(r.status, 200) << value;
        EXPECT_EQ(r.body, json::array()) << value;
        std::string quoted;
        // Backslash-escapes quotes and backslashes so the value can sit inside a quoted member of
        // an in.(...) list.
        for (char ch : value) quoted += (ch == '"' || ch == '\\' ? "\\" : "") + std::string(1, ch);
        Reply in = rest("GET", "/rest/v1/quotes?quote_number=in." + enc("(\"" + quoted + "\")"), nullptr, &alice);
        EXPECT_EQ(in.body, json::array()) << value;
    }
    // A stored hostile text comes back as it was written.
    json row = insertRow("clients", {{"created_by_uid", alice.id}, {"name", hostile[1]}}, alice);
    // The stored name is found again by eq on the same text and returned unchanged.
    Reply found = rest("GET", "/rest/v1/clients?select=name&name=eq." + enc(hostile[1]), nullptr, &alice);
    ASSERT_EQ(found.body.size(), 1u);
    EXPECT_EQ(found.body[0]["name"], hostile[1]);

    // Each entry puts SQL-like text where a column name belongs: in select, as a filter key, or in
    // order. Every one must be refused with 400.
    const std::string badNames[] = {"select=id,(select 1)", "select=" + enc("id;DROP TABLE quotes"),
                                    enc("total;DROP TABLE quotes") + "=eq.1", "order=" + enc("total;DROP TABLE quotes"),
                                    "order=" + enc("(select 1)") + ".asc", enc("t.total") + "=eq.1",
                                    "order=" + enc("total desc, id") + ".asc"};
    for (const auto& query : badNames) {
        Reply r = rest("GET", "/rest/v1/quotes?" + query, nullptr, &alice);
        EXPECT_EQ(r.status, 400) << query << ": " << r.raw;
    }
    // A table name carrying a statement must also be refused. The final count shows all five
    // seeded rows are still there.
    Reply badTable = rest("GET", "/rest/v1/" + enc("quotes;DROP TABLE quotes"), nullptr, &alice);
    EXPECT_GE(badTable.status, 400);
    EXPECT_EQ(quoteNumbers("order=total.asc").size(), 5u) << "the table is intact";
}

} // namespace
} // namespace quorvel::backend::testing
