/*
 * Checks that each row mapper turns a loosely typed JSON row from the backend into a typed record,
 * using a fixed now for fields that fall back to the current time. The tests cover stored values
 * passing through, defaults for missing or null columns, the line between an absent optional and
 * an epoch time, numbers that arrive as text or floats, and rows of wrong types that must still
 * map without throwing. certificateRow is a base row that tests copy and change one column at a
 * time, and the last test checks the shared JsonValue wrapper the records hold.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "quorvel/core/row-mappers.h"

using namespace quorvel::core;
using nlohmann::json;

namespace {

// Fixed clock for every mapper call so derived status and fallback times are stable; kEpoch is the
// default-constructed time that unreadable required dates become.
const TimePoint kNow = parseIsoDateTime("2025-03-31T10:20:30.123Z").value();
const TimePoint kEpoch{};

TimePoint at(const char* iso) { return parseIsoDateTime(iso).value(); }

// Holds only the plain columns; its expiry is more than 31 days after kNow, so the status is
// Valid, and country, form data, photos and flags are left out so their defaults show.
json certificateRow() {
    return {{"id", "c1"},
            {"type_code", "GS-01"},
            {"type_name", "Gas Safety Record"},
            {"property_id", "p1"},
            {"issued_by_uid", "u1"},
            {"issued_by_name", "Sam"},
            {"issue_date", "2025-03-01"},
            {"expiry_date", "2026-03-01"},
            {"created_at", "2025-03-01T09:00:00.000000+00:00"},
            {"updated_at", "2025-03-02T09:00:00Z"}};
}

TEST(MapCertificate, fullRowKeepsStoredValuesAndDerivesStatus) {
    json row = certificateRow();
    row["country"] = "IE";
    row["form_data"] = {{"applianceCount", 2}, {"engineerSignature", "data:image/png;base64,AAA"}};
    // Photo createdAt stays a raw millisecond number rather than a parsed time, as the checks
    // below expect.
    row["photos"] = json::array({{{"path", "u1/c1/a.jpg"}, {"fileName", "boiler.jpg"}, {"createdAt", 1743379200000}}});
    row["customer_reminder"] = true;
    row["is_superseded"] = true;
    row["superseded_by"] = "c2";

    const Certificate c = mapCertificate(row, kNow);
    EXPECT_EQ(c.country, "IE");
    EXPECT_EQ(c.issueDate, at("2025-03-01"));
    EXPECT_EQ(c.expiryDate, at("2026-03-01"));
    EXPECT_EQ(c.status, ExpiryStatus::Valid);
    EXPECT_EQ(c.createdAt, at("2025-03-01T09:00:00Z"));
    // formData and photos are optional, so ASSERT guards the dereferences that follow.
    ASSERT_TRUE(c.formData);
    EXPECT_EQ(c.formData->get(), row["form_data"]);
    ASSERT_TRUE(c.photos);
    ASSERT_EQ(c.photos->size(), 1u);
    EXPECT_EQ((*c.photos)[0].fileName, "boiler.jpg");
    EXPECT_EQ((*c.photos)[0].createdAt, 1743379200000);
    // Writing the photos back must give exactly the stored column.
    EXPECT_EQ(certificatePhotosToJson(*c.photos), row["photos"]);
    EXPECT_EQ(c.customerReminder, true);
    EXPECT_TRUE(c.isSuperseded);
    EXPECT_EQ(c.supersededBy, "c2");
}

TEST(MapCertificate, missingColumnsGiveDefaultsAndAbsentFields) {
    json row = certificateRow();
    // A null expiry leaves expiryDate absent and status NoExpiry, while null or missing created_at
    // and updated_at become the epoch rather than absent.
    row["expiry_date"] = nullptr;
    row["created_at"] = nullptr;
    row.erase("updated_at");

    const Certificate c = mapCertificate(row, kNow);
    EXPECT_EQ(c.status, ExpiryStatus::NoExpiry);
    EXPECT_FALSE(c.expiryDate);
    EXPECT_EQ(c.country, "GB");
    EXPECT_EQ(c.createdAt, kEpoch);
    EXPECT_EQ(c.updatedAt, kEpoch);
    EXPECT_FALSE(c.formData);
    EXPECT_FALSE(c.photos);
    EXPECT_FALSE(c.customerReminder);
    EXPECT_FALSE(c.isSuperseded);
    EXPECT_FALSE(c.jobId);
}

TEST(MapCertificate, statusAtTheThirtyDayBoundary) {
    using std::chrono::days;
    using std::chrono::milliseconds;
    struct Case {
        TimePoint expiry;
        ExpiryStatus expected;
    };
    // Expiry texts go through formatIsoDateTime so the mapper's parse recovers exactly kNow plus
    // the offset.
    for (const Case& c : {Case{kNow + days{30}, ExpiryStatus::Expiring}, Case{kNow + days{31}, ExpiryStatus::Valid},
                          Case{kNow - milliseconds{1}, ExpiryStatus::Expired}}) {
        json row = certificateRow();
        row["expiry_date"] = formatIsoDateTime(c.expiry);
        EXPECT_EQ(mapCertificate(row, kNow).status, c.expected) << row["expiry_date"];
    }
}

TEST(MapCertificate, unreadableOptionalDatesAreAbsentNotEpoch) {
    // Optional dates differ from required ones: empty, unreadable, boolean or object values leave
    // the field absent instead of giving the epoch or now as normaliseDate would.
    for (const json& value : {json(""), json("soon"), json(false), json::object()}) {
        json row = certificateRow();
        row["expiry_date"] = value;
        const Certificate c = mapCertificate(row, kNow);
        EXPECT_FALSE(c.expiryDate) << value.dump();
        EXPECT_EQ(c.status, ExpiryStatus::NoExpiry) << value.dump();
    }
}

TEST(MapProperty, nullOwnerAndMembersUseTheirDefaults) {
    // Null owner_id reads as absent, null member_uids as an empty list, null postcode as empty
    // text and null property_type as "other"; the missing created_at becomes the epoch here,
    // unlike for user profiles.
    const Property p = mapProperty({{"id", "p1"},
                                    {"address", "1 High St"},
                                    {"owner_id", nullptr},
                                    {"member_uids", nullptr},
                                    {"postcode", nullptr},
                                    {"property_type", nullptr},
                                    {"owner_name", ""}},
                                   kNow);
    EXPECT_EQ(p.ownerId, std::nullopt);
    EXPECT_TRUE(p.memberUids.empty());
    EXPECT_EQ(p.postcode, "");
    EXPECT_EQ(p.propertyType, "other");
    EXPECT_EQ(p.ownerName, ""); // an empty text is a value, not a missing one
    EXPECT_EQ(p.createdAt, kEpoch);

    // Non-text entries in member_uids are skipped and the text ones keep their order.
    const Property owned =
        mapProperty({{"owner_id", "u9"}, {"member_uids", {"u1", 7, "u2"}}, {"property_type", "flat"}}, kNow);
    EXPECT_EQ(owned.ownerId, "u9");
    EXPECT_EQ(owned.memberUids, (std::vector<std::string>{"u1", "u2"}));
    EXPECT_EQ(owned.propertyType, "flat");
}

TEST(MapUserProfile, displayNameFallsBackToEmailThenUser) {
    struct Case {
        json row;
        const char* expected;
    };
    // The name is display_name if it is non-empty text, else the email text before its first @,
    // else the whole email when it has no @; an empty part before @ or no email at all gives User.
    const Case cases[] = {
        {{{"display_name", "Sam Smith"}, {"email", "sam@example.com"}}, "Sam Smith"},
        {{{"email", "sam.smith@example.com"}}, "sam.smith"},
        {{{"display_name", nullptr}, {"email", "a@b@c"}}, "a"},
        {{{"display_name", ""}, {"email", "sam@example.com"}}, "sam"},
        {{{"email", "no-at-sign"}}, "no-at-sign"},
        {{{"email", "@example.com"}}, "User"},
        {json::object(), "User"},
    };
    for (const Case& c : cases) EXPECT_EQ(mapUserProfile(c.row, kNow).displayName, c.expected) << c.row.dump();
}

TEST(MapUserProfile, defaultsAndCreatedAtFallsBackToNow) {
    // An empty trades array reads as absent, and a missing created_at falls to now for profiles.
    const UserProfile u = mapUserProfile({{"uid", "u1"}, {"role", "landlord"}, {"trades", json::array()}}, kNow);
    EXPECT_EQ(u.role, kRoleLandlord);
    EXPECT_FALSE(u.trades);
    EXPECT_FALSE(u.isAdmin);
    EXPECT_FALSE(u.engineerProfile);
    EXPECT_FALSE(u.lastLoginAt);
    EXPECT_EQ(u.createdAt, kNow);
    EXPECT_EQ(mapUserProfile({{"created_at", nullptr}}, kNow).createdAt, kNow);

    const UserProfile full = mapUserProfile({{"trades", {"gas", "electrical"}},
                                             {"is_admin", true},
                                             {"engineer_profile", {{"engineerName", "Sam"}}},
                                             {"last_login_at", "2025-03-30T08:00:00Z"},
                                             {"created_at", "2024-01-01"}},
                                            kNow);
    EXPECT_EQ(full.trades, (std::vector<std::string>{"gas", "electrical"}));
    EXPECT_TRUE(full.isAdmin);
    ASSERT_TRUE(full.engineerProfile);
    EXPECT_EQ(full.engineerProfile->get().at("engineerName"), "Sam");
    EXPECT_EQ(full.lastLoginAt, at("2025-03-30T08:00:00Z"));
    EXPECT_EQ(full.createdAt, at("2024-01-01"));
}

TEST(MapLineItem, numbersArriveAsTextOrFloatsAndComeOutTyped) {
    // quantity and vat_rate come out as doubles, while unit_price and line_total come out as
    // integers even when sent as text or floats; a quote item drops invoice_id.
    const json row = {{"id", "i1"},         {"quote_id", "q1"},        {"invoice_id", "stray"},
                      {"description", "Boiler service"}, {"quantity", "1.50"}, {"unit_price", 8500},
                      {"vat_rate", "20.00"}, {"line_total", 12750},     {"sort_order", 2}};
    const LineItem q = mapQuoteItem(row);
    EXPECT_EQ(q.quoteId, "q1");
    EXPECT_FALSE(q.invoiceId);
    EXPECT_DOUBLE_EQ(q.quantity, 1.5);
    EXPECT_DOUBLE_EQ(q.vatRate, 20.0);
    EXPECT_EQ(q.unitPrice, 8500);
    EXPECT_EQ(q.lineTotal, 12750);
    EXPECT_EQ(q.sortOrder, 2);

    const LineItem i = mapInvoiceItem(
        {{"invoice_id", "v1"}, {"quantity", 3}, {"unit_price", "1500"}, {"line_total", 1500.0}, {"vat_rate", "x"}});
    EXPECT_EQ(i.invoiceId, "v1");
    EXPECT_FALSE(i.quoteId);
    EXPECT_DOUBLE_EQ(i.quantity, 3.0);
    EXPECT_EQ(i.unitPrice, 1500);
    EXPECT_EQ(i.lineTotal, 1500);
    EXPECT_DOUBLE_EQ(i.vatRate, 0.0);
}

TEST(MapQuoteAndInvoice, itemsComeFromTheSecondArgumentOnly) {
    const json row = {{"id", "q1"}, {"subtotal", "10000"}, {"vat_amount", 2000.0}, {"total", 12000}};
    // std::nullopt leaves items absent, while any vector, even an empty one, makes items present;
    // money totals sent as text or floats become integers.
    const Quote listed = mapQuote(row, std::nullopt, kNow);
    EXPECT_FALSE(listed.items);
    EXPECT_EQ(listed.subtotal, 10000);
    EXPECT_EQ(listed.vatAmount, 2000);

    const Quote detailed = mapQuote(row, std::vector<LineItem>{mapQuoteItem({{"id", "i1"}})}, kNow);
    ASSERT_TRUE(detailed.items);
    EXPECT_EQ(detailed.items->size(), 1u);

    // A null required due_date falls to the epoch while a null optional paid_at stays absent.
    const Invoice invoice = mapInvoice({{"issue_date", "2025-03-31"}, {"due_date", nullptr}, {"paid_at", nullptr}},
                                       std::vector<LineItem>{}, kNow);
    EXPECT_EQ(invoice.issueDate, at("2025-03-31"));
    EXPECT_EQ(invoice.dueDate, kEpoch);
    EXPECT_FALSE(invoice.paidAt);
    ASSERT_TRUE(invoice.items);
    EXPECT_TRUE(invoice.items->empty());
}

TEST(MapInvoiceTemplate, nullDueDaysAndItemsUseDefaults) {
    // Null due_days defaults to 30 and null items to an empty list.
    const InvoiceTemplate empty = mapInvoiceTemplate({{"due_days", nullptr}, {"items", nullptr}}, kNow);
    EXPECT_EQ(empty.dueDays, 30);
    EXPECT_TRUE(empty.items.empty());
    EXPECT_FALSE(empty.paymentTerms);

    const json items = json::array(
        {{{"description", "Call-out"}, {"quantity", 1}, {"unitPrice", 6000}, {"vatRate", 20}},
         {{"description", "Parts"}, {"quantity", "2.5"}, {"unitPrice", 1250.0}, {"vatRate", "5"}}});
    const InvoiceTemplate t = mapInvoiceTemplate({{"due_days", 14}, {"items", items}}, kNow);
    EXPECT_EQ(t.dueDays, 14);
    ASSERT_EQ(t.items.size(), 2u);
    EXPECT_DOUBLE_EQ(t.items[1].quantity, 2.5);
    EXPECT_EQ(t.items[1].unitPrice, 1250);
    EXPECT_DOUBLE_EQ(t.items[1].vatRate, 5.0);
    // Template items round-trip: mapping the written JSON keeps the descriptions, and the first
    // input item, whose numbers are already typed, is written back unchanged in its camelCase
    // keys.
    EXPECT_EQ(mapTemplateItems(templateItemsToJson(t.items))[0].description, "Call-out");
    EXPECT_EQ(templateItemsToJson(mapTemplateItems(items))[0], items[0]);

    // Items stored as JSON text are read too; an empty text is an empty list.
    EXPECT_EQ(mapQuoteTemplate({{"items", items.dump()}}, kNow).items.size(), 2u);
    EXPECT_TRUE(mapQuoteTemplate({{"items", ""}}, kNow).items.empty());
}

TEST(MapShareLink, snapshotDropsEmptyTextsAndEmptyFormData) {
    // The row nests a certificate snapshot with camelCase keys and an organisation object; the id
    // column becomes the link token.
    const json row = {{"id", "ab12"},
                      {"certificate_id", "c1"},
                      {"expires_at", "2025-04-07T10:00:00Z"},
                      {"access_count", 3},
                      {"active", true},
                      {"certificate",
                       {{"typeName", "Gas Safety Record"},
                        {"typeCode", "GS-01"},
                        {"issueDate", "2025-03-01T00:00:00.000Z"},
                        {"expiryDate", nullptr},
                        {"notes", ""},
                        {"fileName", ""},
                        {"fileUrl", "https://files.example/signed"},
                        {"formData", json::object()}}},
                      {"organisation", {{"name", "Acme Heating"}, {"logoUrl", nullptr}}}};
    const ShareLink l = mapShareLink(row, kNow);
    EXPECT_EQ(l.token, "ab12");
    EXPECT_EQ(l.accessCount, 3);
    EXPECT_TRUE(l.active);
    EXPECT_EQ(l.expiresAt, at("2025-04-07T10:00:00Z"));
    EXPECT_EQ(l.certificate.country, "GB");
    EXPECT_EQ(l.certificate.issueDate, at("2025-03-01"));
    EXPECT_FALSE(l.certificate.expiryDate);
    // Empty texts such as notes and fileName read as absent, just as the empty formData object
    // does, while a missing country still defaults to GB.
    EXPECT_FALSE(l.certificate.notes);
    EXPECT_FALSE(l.certificate.fileName);
    EXPECT_EQ(l.certificate.fileUrl, "https://files.example/signed");
    EXPECT_FALSE(l.certificate.formData);
    ASSERT_TRUE(l.organisation);
    EXPECT_EQ(l.organisation->get().at("name"), "Acme Heating");
    EXPECT_FALSE(l.propertyAddress);

    const json formData = {{"engineerSignature", "[signature on file]"}, {"applianceCount", 1}};
    json withForm = row;
    withForm["certificate"]["formData"] = formData;
    // A non-empty formData is kept exactly as given, signature placeholder included.
    const ShareLink signed_ = mapShareLink(withForm, kNow);
    ASSERT_TRUE(signed_.certificate.formData);
    EXPECT_EQ(signed_.certificate.formData->get(), formData);
}

TEST(RowMappers, hostileRowsNeverThrow) {
    // Wrong types everywhere must read as missing (or through the date rules), never abort a screen.
    const json hostile = {{"id", 42},           {"created_at", true},  {"updated_at", "yesterday"},
                          {"member_uids", "u1"}, {"expiry_date", 7.5}, {"photos", {1, "x", nullptr}},
                          {"items", {{"a", 1}}}, {"due_days", "soon"},  {"trades", {{"k", 1}}},
                          {"certificate", 5},    {"is_admin", "yes"},   {"quantity", json::array()}};
    // Besides the hostile object, null, array and text rows stand in for whole rows of the wrong
    // type; only an object row has fields worth checking.
    for (const json& row : {hostile, json(nullptr), json::array({1, 2}), json("text")}) {
        EXPECT_NO_THROW({
            const Property p = mapProperty(row, kNow);
            const Certificate c = mapCertificate(row, kNow);
            mapUserProfile(row, kNow);
            mapShareLink(row, kNow);
            mapInvoiceTemplate(row, kNow);
            mapQuoteItem(row);
            mapJob(row, kNow);
            mapReminderPreferences(row, kNow);
            EXPECT_EQ(p.id, "");
            if (row.is_object()) {
                EXPECT_EQ(p.createdAt, kNow); // a boolean is "anything else"
                // The text "yesterday" is unreadable, so updated_at becomes the epoch.
                EXPECT_EQ(p.updatedAt, kEpoch);
                // The number 7.5 reads as 7 ms after the epoch, following the drop-the-fraction
                // rule for numbers.
                EXPECT_EQ(c.expiryDate, TimePoint{std::chrono::milliseconds{7}});
                // Photos with no object entries may map to absent or to an empty list; both count
                // as zero here.
                EXPECT_EQ(c.photos.value_or(std::vector<CertificatePhoto>{}).size(), 0u);
            }
        }) << row.dump();
    }
}

TEST(MapReminderPreferences, nullFlagsReadAsOn) {
    // An explicit false is kept, a missing digest_enabled reads as on, and nulls also read as on.
    const ReminderPreferences p = mapReminderPreferences({{"user_id", "u1"}, {"enabled", false}}, kNow);
    EXPECT_FALSE(p.enabled);
    EXPECT_TRUE(p.digestEnabled);
    EXPECT_TRUE(mapReminderPreferences({{"enabled", nullptr}, {"digest_enabled", nullptr}}, kNow).enabled);
}

TEST(JsonValue, copiesShareAndCompareByContent) {
    // Values built from equal JSON compare equal, a copy points at the same underlying JSON as the
    // address check shows, and a default JsonValue is null and equals one made from nullptr.
    const JsonValue a = JsonValue::from({{"k", 1}});
    const JsonValue b = JsonValue::from({{"k", 1}});
    EXPECT_EQ(a, b);
    EXPECT_NE(a, JsonValue::from({{"k", 2}}));
    EXPECT_EQ(&JsonValue(a).get(), &a.get());
    EXPECT_EQ(a.dump(), R"({"k":1})");
    EXPECT_TRUE(JsonValue().isNull());
    EXPECT_EQ(JsonValue(), JsonValue::from(nullptr));
}

} // namespace
