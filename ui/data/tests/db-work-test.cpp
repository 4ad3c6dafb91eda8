// Clients, jobs, quotes, invoices and templates against a real backend.

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <thread>

#include "data-fixture.h"
#include "quorvel/core/row-mappers.h"
#include "quorvel/data/db.h"
#include "quorvel/data/rest.h"

namespace quorvel::data {
namespace {

using nlohmann::json;
using testing::Account;
using testing::succeeded;

class WorkDb : public testing::DataBackendTest {
  protected:
    // Creates a client owned by `a`, in the organisation only when orgId is given; returns an
    // empty id on failure.
    std::string client(Account& a, const std::string& name,
                       const std::optional<std::string>& orgId = std::nullopt) {
        NewClient c;
        c.createdByUid = a.id;
        c.name = name;
        c.orgId = orgId;
        auto id = addClient(a.backend(), c);
        EXPECT_TRUE(succeeded(id));
        return id ? *id : "";
    }

    // Creates a draft "Annual service" job for the client, on a property only when propertyId is
    // given.
    std::string job(Account& a, const std::string& clientId,
                    std::optional<std::string> propertyId = std::nullopt) {
        NewJob j;
        j.createdByUid = a.id;
        j.clientId = clientId;
        j.title = "Annual service";
        j.status = "draft";
        j.propertyId = propertyId;
        auto id = addJob(a.backend(), j);
        EXPECT_TRUE(succeeded(id));
        return id ? *id : "";
    }

    // Reads the stored row as raw columns, so tests see values as written rather than as mapped
    // back. Returns null JSON on failure.
    json row(Account& a, const char* table, const std::string& id) {
        auto r = from(a.backend(), table).eq("id", id).single();
        EXPECT_TRUE(succeeded(r));
        return r ? *r : json();
    }
};

TEST_F(WorkDb, clientsMergeByLocaleOrderedNameWithOwnRowsFirstOnEqualNames) {
    Account& a = server->newAccount("Ann");
    Account& b = server->newAccount("Ben");
    std::string org = server->makeOrganisation(a, {&b});
    std::string ownSmith = client(a, "Smith");
    client(a, "émile");
    client(a, "Zoe");
    std::string orgSmith = client(b, "Smith", org);
    client(b, "alice", org);
    client(b, "Bob", org);
    client(b, "Private");

    // Names sort ignoring case and accents: alice, Bob, émile, Smith, Smith, Zoe. "Private" is B's
    // own client outside the organisation, so it is left out.
    auto list = getClientsForUser(a.backend(), a.id, org);
    ASSERT_TRUE(succeeded(list));
    std::vector<std::string> names;
    for (const auto& c : *list)
        names.push_back(c.name);
    EXPECT_EQ(names, (std::vector<std::string>{"alice", "Bob", "émile", "Smith", "Smith", "Zoe"}));
    // Between the two equal names, A's own client comes before the organisation's.
    EXPECT_EQ((*list)[3].id, ownSmith);
    EXPECT_EQ((*list)[4].id, orgSmith);
}

TEST_F(WorkDb, quoteWritesOnlyNonEmptyOptionalsAndStoresComputedItems) {
    Account& a = server->newAccount("Ann");
    std::string c = client(a, "Smith");
    NewQuote q;
    q.createdByUid = a.id;
    q.clientId = c;
    // An empty notes text is left out and stored as null, unlike certificate notes.
    q.notes = "";
    q.terms = "30 days";
    q.validUntil = *core::parseIsoDateTime("2025-04-30T22:00:00Z");
    // Items are description, quantity, unit price and VAT percent. 1.5 × 333 = 499.5 is stored as
    // 500, with 20% VAT of 100. 2 × 1000 = 2000 at 5% VAT is also 100. That gives a subtotal of
    // 2500, VAT of 200 and a total of 2700.
    q.items = {{"Labour", 1.5, 333, 20}, {"Parts", 2, 1000, 5}};
    auto id = addQuote(a.backend(), q);
    ASSERT_TRUE(succeeded(id));

    json stored = row(a, "quotes", *id);
    EXPECT_TRUE(stored["notes"].is_null()) << "an empty text is not written";
    EXPECT_EQ(stored["terms"], "30 days");
    // 22:00Z is still 30 April in UTC, so the stored day is 2025-04-30.
    EXPECT_EQ(stored["valid_until"], "2025-04-30");
    EXPECT_EQ(stored["status"], "draft");
    EXPECT_EQ(stored["quote_number"], "QUO-0001");
    EXPECT_EQ(stored["subtotal"], 2500);  // 500 + 2000
    EXPECT_EQ(stored["vat_amount"], 200); // 100 + 100
    EXPECT_EQ(stored["total"], 2700);

    auto quote = getQuote(a.backend(), *id);
    ASSERT_TRUE(succeeded(quote));
    ASSERT_TRUE(*quote);
    ASSERT_TRUE((*quote)->items);
    ASSERT_EQ((*quote)->items->size(), 2u);
    EXPECT_EQ((*(*quote)->items)[0].description, "Labour");
    EXPECT_EQ((*(*quote)->items)[0].lineTotal, 500);
    // sortOrder follows each item's position, counting from 0.
    EXPECT_EQ((*(*quote)->items)[1].sortOrder, 1);
    auto listed = getQuotesForClient(a.backend(), c);
    ASSERT_TRUE(succeeded(listed));
    ASSERT_EQ(listed->size(), 1u);
    EXPECT_FALSE((*listed)[0].items) << "lists carry no items";
}

TEST_F(WorkDb, quoteStatusSetsItsOwnTimeOnly) {
    Account& a = server->newAccount("Ann");
    std::string c = client(a, "Smith");
    struct Case {
        const char* status;
        bool sent, accepted;
    };
    // Each case uses a fresh quote, so no timestamp carries over between cases. accepted sets only
    // acceptedAt, sent sets only sentAt, and draft sets neither.
    for (const Case k :
         {Case{"accepted", false, true}, Case{"sent", true, false}, Case{"draft", false, false}}) {
        SCOPED_TRACE(k.status);
        auto id = addQuote(a.backend(), {a.id, c, {}, {}, {}, {}, {}, {}});
        ASSERT_TRUE(succeeded(id));
        QuoteChanges change;
        change.status = k.status;
        ASSERT_TRUE(succeeded(updateQuote(a.backend(), *id, change)));
        auto q = getQuote(a.backend(), *id);
        ASSERT_TRUE(succeeded(q));
        EXPECT_EQ((*q)->status, k.status);
        EXPECT_EQ((*q)->sentAt.has_value(), k.sent);
        EXPECT_EQ((*q)->acceptedAt.has_value(), k.accepted);
    }
}

TEST_F(WorkDb, aVisitorAnswersASentQuoteOnce) {
    Account& a = server->newAccount("Ann");
    auto id =
        addQuote(a.backend(), {a.id, client(a, "Smith"), {{"Service", 1, 9000, 20}}, {}, {}, {}, {}, {}});
    ASSERT_TRUE(succeeded(id));
    QuoteChanges sent;
    sent.status = "sent";
    ASSERT_TRUE(succeeded(updateQuote(a.backend(), *id, sent)));

    // A visitor without an account accepts the sent quote. A second answer is refused, and the
    // quote stays accepted.
    ASSERT_TRUE(succeeded(respondToQuote(server->visitor(), *id, true)));
    auto again = respondToQuote(server->visitor(), *id, false);
    ASSERT_FALSE(again.ok());
    EXPECT_EQ(again.error().message, "This quote can no longer be answered");
    EXPECT_EQ(again.error().code, "P0001");
    auto quote = getQuote(a.backend(), *id);
    EXPECT_EQ((*quote)->status, "accepted");
    EXPECT_TRUE((*quote)->acceptedAt);
}

TEST_F(WorkDb, clientActivityKeepsTheNewestFiftyAndWritesEmptiesAsNull) {
    Account& a = server->newAccount("Ann");
    std::string c = client(a, "Smith");
    // 51 notes plus one later entry make 52 in all; only the newest 50 come back.
    for (int i = 0; i < 51; ++i)
        ASSERT_TRUE(
            succeeded(addClientActivity(a.backend(), c, a.id, "", "note", "Entry " + std::to_string(i),
                                        core::JsonValue::from(json::object()))));
    std::this_thread::sleep_for(std::chrono::milliseconds(3)); // a creation stamp of its own
    ASSERT_TRUE(succeeded(addClientActivity(a.backend(), c, a.id, "", "quote_sent", "Quote sent",
                                            core::JsonValue::from(json{{"quoteId", "q1"}}))));
    auto log = getClientActivities(a.backend(), c);
    ASSERT_TRUE(succeeded(log));
    ASSERT_EQ(log->size(), 50u);
    EXPECT_EQ((*log)[0].activityType, "quote_sent");
    EXPECT_EQ((*log)[0].metadata->get()["quoteId"], "q1");
    // The note's empty-object metadata reads back as absent.
    EXPECT_FALSE((*log)[1].metadata) << "an empty object is written as null";
    EXPECT_FALSE((*log)[1].orgId);
}

TEST_F(WorkDb, invoiceUpdateWithAnEmptyItemListRemovesItemsAndZeroesTotals) {
    Account& a = server->newAccount("Ann");
    NewInvoice i;
    i.createdByUid = a.id;
    i.clientId = client(a, "Smith");
    i.issueDate = *core::parseIsoDateTime("2025-03-01");
    i.dueDate = *core::parseIsoDateTime("2025-03-31");
    i.paymentTerms = "";
    // 8000 + 2500 = 10500, and 20% VAT of 2100 gives the 12600 total.
    i.items = {{"Boiler service", 1, 8000, 20}, {"Flue check", 1, 2500, 20}};
    auto id = addInvoice(a.backend(), i);
    ASSERT_TRUE(succeeded(id));
    json stored = row(a, "invoices", *id);
    EXPECT_EQ(stored["total"], 12600);
    EXPECT_EQ(stored["due_date"], "2025-03-31");
    EXPECT_TRUE(stored["payment_terms"].is_null());

    InvoiceChanges paid;
    paid.status = "paid";
    paid.amountPaid = 0;
    // Passing an empty vector, rather than no list at all, replaces the items with none and
    // recomputes every total to zero.
    ASSERT_TRUE(succeeded(updateInvoice(a.backend(), *id, paid, std::vector<LineItemDraft>{})));
    auto invoice = getInvoice(a.backend(), *id);
    ASSERT_TRUE(succeeded(invoice));
    ASSERT_TRUE(*invoice);
    EXPECT_TRUE((*invoice)->items->empty());
    EXPECT_EQ((*invoice)->subtotal, 0);
    EXPECT_EQ((*invoice)->vatAmount, 0);
    EXPECT_EQ((*invoice)->total, 0);
    // Setting status paid fills paidAt only; sentAt stays unset.
    EXPECT_TRUE((*invoice)->paidAt);
    EXPECT_FALSE((*invoice)->sentAt);
}

TEST_F(WorkDb, recurringMonthlyJobFrom31JanuaryIsScheduledInEarlyMarch) {
    Account& a = server->newAccount("Ann");
    NewJob j;
    j.createdByUid = a.id;
    j.clientId = client(a, "Smith");
    j.title = "Landlord check";
    j.status = "completed";
    j.description = "";
    j.scheduledDate = *core::parseIsoDateTime("2025-01-31");
    j.recurrenceRule = "MONTHLY";
    auto id = addJob(a.backend(), j);
    ASSERT_TRUE(succeeded(id));
    auto original = getJob(a.backend(), *id);
    ASSERT_TRUE(succeeded(original));
    EXPECT_EQ((*original)->description, "") << "an empty description is written";

    // One month after 31 January 2025 overflows February's 28 days by three, giving 3 March. The
    // copy is scheduled, points back through parentJobId and gets its own job number.
    auto next = createRecurringJob(a.backend(), **original);
    ASSERT_TRUE(succeeded(next));
    auto copy = getJob(a.backend(), *next);
    ASSERT_TRUE(succeeded(copy));
    ASSERT_TRUE(*copy);
    EXPECT_EQ(core::formatDateOnly(*(*copy)->scheduledDate), "2025-03-03");
    EXPECT_EQ((*copy)->status, "scheduled");
    EXPECT_EQ((*copy)->parentJobId, *id);
    EXPECT_EQ((*copy)->recurrenceRule, "MONTHLY");
    EXPECT_NE((*copy)->jobNumber, (*original)->jobNumber);

    core::Job oneOff = **original;
    oneOff.recurrenceRule.reset();
    // The same job without a recurrence rule is refused.
    auto refused = createRecurringJob(a.backend(), oneOff);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().message, "Job has no recurrence rule set.");
}

TEST_F(WorkDb, aJobGivesItsClientOnlyToAPropertyWithoutOne) {
    Account& a = server->newAccount("Ann");
    std::string first = client(a, "First");
    std::string second = client(a, "Second");
    NewProperty bare{"2 Low Road", {a.id}, {}, {}, {}, {}, {}, {}, {}, {}};
    NewProperty owned = bare;
    owned.clientId = first;
    auto bareId = addProperty(a.backend(), bare);
    auto ownedId = addProperty(a.backend(), owned);
    ASSERT_TRUE(succeeded(bareId));
    ASSERT_TRUE(succeeded(ownedId));

    // A job on the property with no client assigns its own client there; the property that already
    // has a client keeps it.
    job(a, second, *bareId);
    job(a, second, *ownedId);
    EXPECT_EQ((*getProperty(a.backend(), *bareId))->clientId, second);
    EXPECT_EQ((*getProperty(a.backend(), *ownedId))->clientId, first);
}

TEST_F(WorkDb, tasksKeepCreationOrderWithinEqualSortOrder) {
    Account& a = server->newAccount("Ann");
    std::string j = job(a, client(a, "Smith"));
    std::vector<std::string> ids;
    // The three tasks share the default sort order, and the pauses give distinct creation stamps,
    // so their order can only come from creation time.
    for (const char* d : {"Isolate supply", "Test", "Restore"}) {
        auto t = addJobTask(a.backend(), j, d);
        ASSERT_TRUE(succeeded(t));
        EXPECT_FALSE(t->completed);
        ids.push_back(t->id);
        std::this_thread::sleep_for(std::chrono::milliseconds(3)); // distinct creation stamps
    }
    // Toggling the middle task sets completed and completedAt without moving it.
    ASSERT_TRUE(succeeded(toggleJobTask(a.backend(), ids[1], true)));
    auto tasks = getJobTasks(a.backend(), j);
    ASSERT_TRUE(succeeded(tasks));
    ASSERT_EQ(tasks->size(), 3u);
    for (size_t i = 0; i < 3; ++i)
        EXPECT_EQ((*tasks)[i].id, ids[i]);
    EXPECT_TRUE((*tasks)[1].completed);
    EXPECT_TRUE((*tasks)[1].completedAt);
}

TEST_F(WorkDb, jobPhotoUploadsUnderTheJobAndDeletesWithItsFile) {
    Account& a = server->newAccount("Ann");
    std::string j = job(a, client(a, "Smith"));
    // The storage path lies under jobs/<job>/. The part after the first underscore is the name
    // with spaces and brackets replaced: "before [1].jpg" becomes "before__1_.jpg". An empty
    // caption reads back absent.
    auto photo = uploadJobPhoto(a.backend(), a.id, j, {"before [1].jpg", "image/jpeg", "JPEG"}, "");
    ASSERT_TRUE(succeeded(photo));
    EXPECT_EQ(photo->storagePath.rfind("jobs/" + j + "/", 0), 0u);
    EXPECT_EQ(photo->storagePath.substr(photo->storagePath.find('_')), "_before__1_.jpg");
    EXPECT_EQ(photo->fileName, "before [1].jpg");
    EXPECT_FALSE(photo->caption) << "an empty caption is not written";
    ASSERT_TRUE(succeeded(getFileUrl(a.backend(), photo->storagePath)));

    // Deleting the photo removes both its row and the stored file.
    ASSERT_TRUE(succeeded(deleteJobPhoto(a.backend(), *photo)));
    EXPECT_TRUE(getJobPhotos(a.backend(), j)->empty());
    EXPECT_FALSE(getFileUrl(a.backend(), photo->storagePath).ok());
}

TEST_F(WorkDb, templatesWriteEmptyTextsAsNullAndDefaultDueDays) {
    Account& a = server->newAccount("Ann");
    // A due-day count of nullopt defaults to 30, and the empty payment terms and organisation id
    // read back absent.
    auto invoiceTemplate = createInvoiceTemplate(
        a.backend(), a.id, "", {"Service", {{"Call-out", 1, 6000, 20}}, "", "", "", std::nullopt});
    ASSERT_TRUE(succeeded(invoiceTemplate));
    EXPECT_EQ(invoiceTemplate->dueDays, 30);
    EXPECT_FALSE(invoiceTemplate->paymentTerms);
    EXPECT_FALSE(invoiceTemplate->orgId);
    ASSERT_EQ(invoiceTemplate->items.size(), 1u);
    EXPECT_EQ(invoiceTemplate->items[0].unitPrice, 6000);
    ASSERT_TRUE(succeeded(createQuoteTemplate(a.backend(), a.id, "", {"B quote", {}, "", "terms"})));
    ASSERT_TRUE(succeeded(createQuoteTemplate(a.backend(), a.id, "", {"A quote", {}, "", ""})));
    // Quote templates come back in name order, so "A quote" precedes "B quote".
    auto quotes = getQuoteTemplates(a.backend());
    ASSERT_TRUE(succeeded(quotes));
    ASSERT_EQ(quotes->size(), 2u);
    EXPECT_EQ((*quotes)[0].name, "A quote");
    EXPECT_EQ((*quotes)[1].terms, "terms");
}

} // namespace
} // namespace quorvel::data
