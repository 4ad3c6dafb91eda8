// The row mappers. Every column read goes through the small readers at the top, which turn a missing,
// null or wrong-typed value into "absent" so that the mappers themselves only state each field's rule.

#include "quorvel/core/row-mappers.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <utility>

#include <nlohmann/json.hpp>

#include "date-internal.h"

namespace quorvel::core {

namespace {

using nlohmann::json;
using std::int64_t;

// One static null document, so that col can return a reference for missing columns without
// creating anything.
const json& nullJson() {
    static const json kNull;
    return kNull;
}

// The column `key` of `row`; JSON null when the row is not an object or has no such column.
const json& col(const json& row, const char* key) {
    // A row that is not an object (null, a list, text) reads as if every column were missing.
    // Mappers can therefore be handed an absent nested object and still return defaults.
    if (!row.is_object()) return nullJson();
    const auto it = row.find(key);
    return it == row.end() ? nullJson() : *it;
}

std::optional<std::string> optText(const json& row, const char* key) {
    const json& v = col(row, key);
    // Only JSON strings count: a number in a text column gives absent, not its digits.
    if (!v.is_string()) return std::nullopt;
    return v.get<std::string>();
}

std::string text(const json& row, const char* key, const char* fallback = "") {
    // The fallback applies to missing, null or non-text values. Empty text is kept as empty text.
    return optText(row, key).value_or(fallback);
}

// Absent when the text is empty too.
std::optional<std::string> nonEmptyText(const json& row, const char* key) {
    auto value = optText(row, key);
    // Turns "" into absent. optText would keep it as a present empty string.
    if (value && value->empty()) return std::nullopt;
    return value;
}

// A number, or decimal text such as "1.5" or " 20 " (numeric columns may arrive as text).
std::optional<double> toDouble(const json& v) {
    if (v.is_number()) {
        const double d = v.get<double>();
        return std::isfinite(d) ? std::optional<double>(d) : std::nullopt;
    }
    if (!v.is_string()) return std::nullopt;
    std::string_view s = v.get_ref<const std::string&>();
    while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
    while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
    // from_chars accepts no leading '+', so one is dropped here. " +1.5 " becomes 1.5; "1.5x",
    // "--1" and tabs around the number are rejected. Only spaces are trimmed.
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    double d = 0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), d);
    // The empty check covers text that held only spaces. The isfinite check rejects "inf" and
    // "nan", which from_chars reads.
    if (s.empty() || ec != std::errc() || end != s.data() + s.size() || !std::isfinite(d)) return std::nullopt;
    return d;
}

// A whole number: integers unchanged, floats and decimal text rounded to the nearest integer.
std::optional<int64_t> toInt64(const json& v) {
    if (v.is_number_unsigned()) {
        const auto u = v.get<std::uint64_t>();
        // Unsigned values above the int64 range clamp to its maximum instead of wrapping negative.
        return u > static_cast<std::uint64_t>(std::numeric_limits<int64_t>::max())
                   ? std::numeric_limits<int64_t>::max()
                   : static_cast<int64_t>(u);
    }
    if (v.is_number_integer()) return v.get<int64_t>();
    if (v.is_string()) {
        // Whole-number text first, so that large values keep every digit.
        const std::string& s = v.get_ref<const std::string&>();
        int64_t whole = 0;
        const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), whole);
        if (!s.empty() && ec == std::errc() && end == s.data() + s.size()) return whole;
    }
    const auto d = toDouble(v);
    if (!d || std::fabs(*d) >= 9.2e18) return std::nullopt;
    // Halves round away from zero: 2.5 gives 3 and -2.5 gives -3.
    return std::llround(*d);
}

std::optional<int64_t> optInteger(const json& row, const char* key) { return toInt64(col(row, key)); }

int64_t integer(const json& row, const char* key, int64_t fallback = 0) {
    return optInteger(row, key).value_or(fallback);
}

int smallInteger(const json& row, const char* key, int fallback = 0) {
    // The fallback is only used when the value is absent. A present value out of int range is
    // clamped instead: 5000000000 gives INT_MAX.
    const int64_t value = integer(row, key, fallback);
    constexpr int64_t kMin = std::numeric_limits<int>::min(), kMax = std::numeric_limits<int>::max();
    return static_cast<int>(value < kMin ? kMin : value > kMax ? kMax : value);
}

std::optional<double> optNumber(const json& row, const char* key) { return toDouble(col(row, key)); }

// Missing, null or unreadable values count as 0.0.
double number(const json& row, const char* key) { return optNumber(row, key).value_or(0.0); }

// Booleans; a number counts as true when it is not zero (some databases deliver flags as 0/1).
std::optional<bool> optBool(const json& row, const char* key) {
    const json& v = col(row, key);
    if (v.is_boolean()) return v.get<bool>();
    // 0 is false and 0.5 is true. Text such as "true" is not read and gives absent.
    if (v.is_number()) return v.get<double>() != 0;
    return std::nullopt;
}

bool boolean(const json& row, const char* key, bool fallback) { return optBool(row, key).value_or(fallback); }

// A required date: through the normaliser, so a missing value reads as the epoch.
TimePoint date(const json& row, const char* key, TimePoint now) { return normaliseDate(col(row, key), now); }

// An optional date: absent unless the column holds a readable date.
std::optional<TimePoint> optDate(const json& row, const char* key) { return detail::readDate(col(row, key)); }

// A list of texts; other elements are dropped.
std::vector<std::string> textList(const json& row, const char* key) {
    // Keeps the list's order. A column that is not a list gives an empty vector.
    std::vector<std::string> out;
    const json& v = col(row, key);
    if (!v.is_array()) return out;
    for (const json& element : v)
        if (element.is_string()) out.push_back(element.get<std::string>());
    return out;
}

// Stored JSON, unchanged; absent for null or missing.
std::optional<JsonValue> stored(const json& row, const char* key) {
    // Only null or missing counts as absent. An empty object or list is kept, unlike in the
    // isEmptyValue check used for snapshots.
    const json& v = col(row, key);
    if (v.is_null()) return std::nullopt;
    return JsonValue::from(v);
}

// A column that holds a JSON structure. Some stores hand such columns over as JSON text; that text is
// read, and anything that is not an object or a list gives null.
json structure(const json& v) {
    // Returns a copy, so the caller owns the result whether it came from the row or from parsed
    // text.
    if (v.is_object() || v.is_array()) return v;
    if (v.is_string()) {
        // With exceptions off, a parse failure gives a discarded value. That is neither an object
        // nor a list, so malformed text ends as null, as does text holding a scalar such as "5".
        json parsed = json::parse(v.get_ref<const std::string&>(), nullptr, /*allow_exceptions=*/false);
        if (parsed.is_object() || parsed.is_array()) return parsed;
    }
    return nullptr;
}

bool isEmptyValue(const json& v) {
    // Numbers and booleans are never empty, not even 0 or false.
    return v.is_null() || ((v.is_object() || v.is_array() || v.is_string()) && v.empty());
}

LineItem mapLineItem(const json& row) {
    // Shared by quote and invoice lines. quantity and vat_rate may be fractional; unit_price and
    // line_total are rounded to whole numbers. lineTotal is taken as stored, not recomputed from
    // quantity and price.
    LineItem item;
    item.id = text(row, "id");
    item.description = text(row, "description");
    item.quantity = number(row, "quantity");
    item.unitPrice = integer(row, "unit_price");
    item.vatRate = number(row, "vat_rate");
    item.lineTotal = integer(row, "line_total");
    item.sortOrder = smallInteger(row, "sort_order");
    return item;
}

} // namespace

// ---- Stored JSON companions --------------------------------------------------------------------------

std::vector<CertificatePhoto> mapCertificatePhotos(const json& list) {
    std::vector<CertificatePhoto> photos;
    // The column may hold the list itself or the list as JSON text.
    const json photoList = structure(list);
    if (!photoList.is_array()) return photos;
    for (const json& element : photoList) {
        // Non-object elements are skipped without leaving a gap, so indexes shift.
        if (!element.is_object()) continue;
        CertificatePhoto photo;
        photo.path = text(element, "path");
        photo.fileName = text(element, "fileName");
        // A whole number or numeric text is taken as milliseconds first. Date text such as
        // "2025-03-31" fails both numeric readers because of its trailing characters and is then
        // read as ISO-8601. If neither works, createdAt keeps its default.
        if (const auto ms = optInteger(element, "createdAt")) {
            photo.createdAt = *ms;
        } else if (const auto when = optDate(element, "createdAt")) {
            photo.createdAt = when->time_since_epoch().count();
        }
        photos.push_back(std::move(photo));
    }
    return photos;
}

json certificatePhotosToJson(const std::vector<CertificatePhoto>& photos) {
    // Writes the keys mapCertificatePhotos reads, so a list survives a round trip. createdAt is
    // always written as a number, so a photo read from date text is written back as milliseconds.
    json list = json::array();
    for (const CertificatePhoto& photo : photos)
        list.push_back({{"path", photo.path}, {"fileName", photo.fileName}, {"createdAt", photo.createdAt}});
    return list;
}

std::vector<QuoteTemplateItem> mapTemplateItems(const json& list) {
    // A column that is not a list, or JSON text of one, gives an empty vector.
    std::vector<QuoteTemplateItem> items;
    const json itemList = structure(list);
    if (!itemList.is_array()) return items;
    for (const json& element : itemList) {
        if (!element.is_object()) continue;
        QuoteTemplateItem item;
        item.description = text(element, "description");
        item.quantity = number(element, "quantity");
        // unitPrice is rounded to a whole number, while quantity and vatRate stay fractional.
        item.unitPrice = integer(element, "unitPrice");
        item.vatRate = number(element, "vatRate");
        items.push_back(std::move(item));
    }
    return items;
}

json templateItemsToJson(const std::vector<QuoteTemplateItem>& items) {
    // Uses the camelCase keys mapTemplateItems reads, not the snake_case names of the row columns.
    json list = json::array();
    for (const QuoteTemplateItem& item : items)
        list.push_back({{"description", item.description},
                        {"quantity", item.quantity},
                        {"unitPrice", item.unitPrice},
                        {"vatRate", item.vatRate}});
    return list;
}

SharedCertificateSnapshot mapSharedCertificateSnapshot(const json& object, TimePoint now) {
    // The column may be an object or JSON text of one. For anything else the snapshot is null and
    // every field takes its default: country "GB", issueDate the epoch, the optional fields
    // absent.
    const json snapshot = structure(object);
    SharedCertificateSnapshot s;
    s.typeName = text(snapshot, "typeName");
    s.typeCode = text(snapshot, "typeCode");
    s.country = text(snapshot, "country", "GB");
    s.issuedByName = text(snapshot, "issuedByName");
    // The issue date is required, so a missing one reads as the epoch. The expiry date stays
    // absent unless it is readable.
    s.issueDate = date(snapshot, "issueDate", now);
    s.expiryDate = optDate(snapshot, "expiryDate");
    // Empty notes or file fields count as absent here, unlike the optText fields of the record
    // mappers.
    s.notes = nonEmptyText(snapshot, "notes");
    s.fileName = nonEmptyText(snapshot, "fileName");
    s.fileUrl = nonEmptyText(snapshot, "fileUrl");
    // formData is set only for a non-empty value. An empty object, list or text leaves it absent,
    // while a number or boolean is kept.
    if (const json& formData = col(snapshot, "formData"); !isEmptyValue(formData))
        s.formData = JsonValue::from(formData);
    return s;
}

// ---- Records -----------------------------------------------------------------------------------------

Property mapProperty(const json& row, TimePoint now) {
    Property p;
    p.id = text(row, "id");
    p.address = text(row, "address");
    p.postcode = text(row, "postcode");
    // "other" is used for missing, null or non-text values; empty text stays empty.
    p.propertyType = text(row, "property_type", "other");
    // optText keeps empty text as a present "", so these fields are absent only for a missing,
    // null or non-text column.
    p.ownerName = optText(row, "owner_name");
    p.ownerEmail = optText(row, "owner_email");
    p.notes = optText(row, "notes");
    p.ownerId = optText(row, "owner_id");
    p.clientId = optText(row, "client_id");
    // Elements that are not text are dropped; a missing column gives an empty list.
    p.memberUids = textList(row, "member_uids");
    p.orgId = optText(row, "org_id");
    // Both timestamps go through normaliseDate: missing gives the epoch, and a boolean, object or
    // list gives `now`.
    p.createdAt = date(row, "created_at", now);
    p.updatedAt = date(row, "updated_at", now);
    return p;
}

Certificate mapCertificate(const json& row, TimePoint now) {
    Certificate c;
    c.id = text(row, "id");
    c.typeCode = text(row, "type_code");
    c.typeName = text(row, "type_name");
    c.country = text(row, "country", "GB");
    c.propertyId = text(row, "property_id");
    c.jobId = optText(row, "job_id");
    c.issuedByUid = text(row, "issued_by_uid");
    c.issuedByName = text(row, "issued_by_name");
    c.issueDate = date(row, "issue_date", now);
    c.expiryDate = optDate(row, "expiry_date");
    // Computed once from the same `now` as the rest of the row, so tests can fix it. An expiry 10
    // days after `now` gives Expiring.
    c.status = expiryStatus(c.expiryDate, now);
    c.pdfUrl = optText(row, "pdf_url");
    c.fileName = optText(row, "file_name");
    c.notes = optText(row, "notes");
    // Stored as found, including an empty object.
    c.formData = stored(row, "form_data");
    // Assigned only when the column is a list or JSON text of one. Otherwise the field keeps its
    // default.
    if (const json photos = structure(col(row, "photos")); photos.is_array())
        c.photos = mapCertificatePhotos(photos);
    c.orgId = optText(row, "org_id");
    // Left absent when missing or unreadable, unlike isSuperseded below, which falls back to
    // false.
    c.customerReminder = optBool(row, "customer_reminder");
    c.supersededBy = optText(row, "superseded_by");
    c.isSuperseded = boolean(row, "is_superseded", false);
    c.createdAt = date(row, "created_at", now);
    c.updatedAt = date(row, "updated_at", now);
    return c;
}

PropertyInvite mapPropertyInvite(const json& row, TimePoint now) {
    PropertyInvite i;
    i.id = text(row, "id");
    i.propertyId = text(row, "property_id");
    i.propertyAddress = text(row, "property_address");
    i.invitedByUid = text(row, "invited_by_uid");
    i.invitedByName = text(row, "invited_by_name");
    i.invitedEmail = text(row, "invited_email");
    i.role = text(row, "role");
    i.status = text(row, "status");
    i.createdAt = date(row, "created_at", now);
    return i;
}

ShareLink mapShareLink(const json& row, TimePoint now) {
    ShareLink l;
    l.id = text(row, "id");
    // The token is the id; no separate token column is read.
    l.token = l.id;
    l.certificateId = text(row, "certificate_id");
    l.createdByUid = text(row, "created_by_uid");
    // A missing expiry reads as the epoch, a moment already in the past.
    l.expiresAt = date(row, "expires_at", now);
    l.accessCount = integer(row, "access_count");
    // Missing means inactive; a number counts as true when it is not 0.
    l.active = boolean(row, "active", false);
    l.createdAt = date(row, "created_at", now);
    // Mapped even when the column is missing, which gives the default snapshot. The same `now` is
    // passed on for its dates.
    l.certificate = mapSharedCertificateSnapshot(col(row, "certificate"), now);
    l.propertyAddress = optText(row, "property_address");
    l.propertyPostcode = optText(row, "property_postcode");
    // Kept only when it is an object or JSON text of one; a list is ignored.
    if (const json organisation = structure(col(row, "organisation")); organisation.is_object())
        l.organisation = JsonValue::from(organisation);
    return l;
}

Organisation mapOrganisation(const json& row, TimePoint now) {
    Organisation o;
    o.id = text(row, "id");
    o.name = text(row, "name");
    // Empty text is kept as a present "" for these contact fields.
    o.logoUrl = optText(row, "logo_url");
    o.logoPath = optText(row, "logo_path");
    o.phone = optText(row, "phone");
    o.email = optText(row, "email");
    o.website = optText(row, "website");
    o.address = optText(row, "address");
    o.createdByUid = text(row, "created_by_uid");
    o.memberUids = textList(row, "member_uids");
    o.createdAt = date(row, "created_at", now);
    o.updatedAt = date(row, "updated_at", now);
    return o;
}

OrgJoinRequest mapOrgJoinRequest(const json& row, TimePoint now) {
    OrgJoinRequest r;
    r.id = text(row, "id");
    r.orgId = text(row, "org_id");
    r.userId = text(row, "user_id");
    r.userName = optText(row, "user_name");
    r.userEmail = optText(row, "user_email");
    r.status = text(row, "status");
    r.createdAt = date(row, "created_at", now);
    // Absent unless the column holds a readable date.
    r.respondedAt = optDate(row, "responded_at");
    return r;
}

UserProfile mapUserProfile(const json& row, TimePoint now) {
    UserProfile u;
    u.uid = text(row, "uid");
    u.email = text(row, "email");
    // An empty name is no name: fall back to the e-mail's local part, then to "User".
    if (auto name = nonEmptyText(row, "display_name")) {
        u.displayName = std::move(*name);
    } else {
        const std::string local = u.email.substr(0, u.email.find('@'));
        u.displayName = local.empty() ? "User" : local;
    }
    u.role = text(row, "role");
    u.country = optText(row, "country");
    u.company = optText(row, "company");
    u.phone = optText(row, "phone");
    u.orgId = optText(row, "org_id");
    // Assigned only when at least one element is text, so an empty or missing list leaves the
    // field at its default.
    if (auto trades = textList(row, "trades"); !trades.empty()) u.trades = std::move(trades);
    u.engineerProfile = stored(row, "engineer_profile");
    u.isAdmin = boolean(row, "is_admin", false);
    u.calendarToken = optText(row, "calendar_token");
    u.lastLoginAt = optDate(row, "last_login_at");
    const json& createdAt = col(row, "created_at");
    // A missing or null created_at gives `now` here, where the other mappers give the epoch. Any
    // other value goes through normaliseDate, so unreadable text still gives the epoch.
    u.createdAt = createdAt.is_null() ? now : normaliseDate(createdAt, now);
    return u;
}

Notification mapNotification(const json& row, TimePoint now) {
    Notification n;
    n.id = text(row, "id");
    n.userId = text(row, "user_id");
    n.type = text(row, "type");
    n.title = text(row, "title");
    n.body = optText(row, "body");
    n.link = optText(row, "link");
    // A missing flag means unread.
    n.read = boolean(row, "read", false);
    n.createdAt = date(row, "created_at", now);
    return n;
}

Client mapClient(const json& row, TimePoint now) {
    Client c;
    c.id = text(row, "id");
    c.orgId = optText(row, "org_id");
    c.createdByUid = text(row, "created_by_uid");
    c.name = text(row, "name");
    c.contactName = optText(row, "contact_name");
    c.email = optText(row, "email");
    c.phone = optText(row, "phone");
    c.addressLine1 = optText(row, "address_line1");
    c.addressLine2 = optText(row, "address_line2");
    c.city = optText(row, "city");
    c.county = optText(row, "county");
    c.postcode = optText(row, "postcode");
    c.notes = optText(row, "notes");
    c.createdAt = date(row, "created_at", now);
    c.updatedAt = date(row, "updated_at", now);
    return c;
}

ClientActivity mapClientActivity(const json& row, TimePoint now) {
    ClientActivity a;
    a.id = text(row, "id");
    a.clientId = text(row, "client_id");
    a.userUid = text(row, "user_uid");
    a.orgId = optText(row, "org_id");
    a.activityType = text(row, "activity_type");
    a.description = text(row, "description");
    // Metadata is kept as stored, whatever its JSON type.
    a.metadata = stored(row, "metadata");
    a.createdAt = date(row, "created_at", now);
    return a;
}

Job mapJob(const json& row, TimePoint now) {
    Job j;
    j.id = text(row, "id");
    j.createdByUid = text(row, "created_by_uid");
    j.clientId = text(row, "client_id");
    j.orgId = optText(row, "org_id");
    j.propertyId = optText(row, "property_id");
    j.jobNumber = text(row, "job_number");
    j.title = text(row, "title");
    j.description = optText(row, "description");
    j.status = text(row, "status");
    j.assignedToUid = optText(row, "assigned_to_uid");
    // Scheduling dates stay absent unless they are readable.
    j.scheduledDate = optDate(row, "scheduled_date");
    j.completedDate = optDate(row, "completed_date");
    j.notes = optText(row, "notes");
    j.defaultCertType = optText(row, "default_cert_type");
    j.recurrenceRule = optText(row, "recurrence_rule");
    j.recurrenceEndDate = optDate(row, "recurrence_end_date");
    j.parentJobId = optText(row, "parent_job_id");
    j.customStatusId = optText(row, "custom_status_id");
    j.createdAt = date(row, "created_at", now);
    j.updatedAt = date(row, "updated_at", now);
    return j;
}

JobTask mapJobTask(const json& row, TimePoint now) {
    JobTask t;
    t.id = text(row, "id");
    t.jobId = text(row, "job_id");
    t.description = text(row, "description");
    // False when missing; a number counts as true when it is not 0.
    t.completed = boolean(row, "completed", false);
    t.completedAt = optDate(row, "completed_at");
    // Clamped to int range; 0 when missing.
    t.sortOrder = smallInteger(row, "sort_order");
    t.createdAt = date(row, "created_at", now);
    return t;
}

JobPhoto mapJobPhoto(const json& row, TimePoint now) {
    JobPhoto p;
    p.id = text(row, "id");
    p.jobId = text(row, "job_id");
    p.storagePath = text(row, "storage_path");
    p.fileName = text(row, "file_name");
    p.caption = optText(row, "caption");
    p.createdByUid = text(row, "created_by_uid");
    p.createdAt = date(row, "created_at", now);
    return p;
}

LineItem mapQuoteItem(const json& row) {
    // Adds the quote reference; the invoice reference keeps its default.
    LineItem item = mapLineItem(row);
    item.quoteId = text(row, "quote_id");
    return item;
}

LineItem mapInvoiceItem(const json& row) {
    // Adds the invoice reference; the quote reference keeps its default.
    LineItem item = mapLineItem(row);
    item.invoiceId = text(row, "invoice_id");
    return item;
}

// The caller's line items are moved in unchanged. nullopt stays nullopt, which tells a quote read
// in a list apart from one with no lines.
Quote mapQuote(const json& row, std::optional<std::vector<LineItem>> items, TimePoint now) {
    Quote q;
    q.id = text(row, "id");
    q.createdByUid = text(row, "created_by_uid");
    q.clientId = text(row, "client_id");
    q.orgId = optText(row, "org_id");
    q.jobId = optText(row, "job_id");
    q.quoteNumber = text(row, "quote_number");
    q.status = text(row, "status");
    q.validUntil = optDate(row, "valid_until");
    // Totals are taken as stored, rounded to whole numbers, and never recomputed from the items.
    q.subtotal = integer(row, "subtotal");
    q.vatAmount = integer(row, "vat_amount");
    q.total = integer(row, "total");
    q.notes = optText(row, "notes");
    q.terms = optText(row, "terms");
    q.pdfUrl = optText(row, "pdf_url");
    q.sentAt = optDate(row, "sent_at");
    q.acceptedAt = optDate(row, "accepted_at");
    q.items = std::move(items);
    q.createdAt = date(row, "created_at", now);
    q.updatedAt = date(row, "updated_at", now);
    return q;
}

Invoice mapInvoice(const json& row, std::optional<std::vector<LineItem>> items, TimePoint now) {
    Invoice i;
    i.id = text(row, "id");
    i.createdByUid = text(row, "created_by_uid");
    i.clientId = text(row, "client_id");
    i.orgId = optText(row, "org_id");
    i.jobId = optText(row, "job_id");
    i.quoteId = optText(row, "quote_id");
    i.invoiceNumber = text(row, "invoice_number");
    i.status = text(row, "status");
    // Both dates are required, so a missing one reads as the epoch.
    i.issueDate = date(row, "issue_date", now);
    i.dueDate = date(row, "due_date", now);
    i.paymentTerms = optText(row, "payment_terms");
    i.subtotal = integer(row, "subtotal");
    i.vatAmount = integer(row, "vat_amount");
    i.total = integer(row, "total");
    // 0 when missing or unreadable.
    i.amountPaid = integer(row, "amount_paid");
    i.notes = optText(row, "notes");
    i.terms = optText(row, "terms");
    i.pdfUrl = optText(row, "pdf_url");
    i.sentAt = optDate(row, "sent_at");
    i.paidAt = optDate(row, "paid_at");
    i.items = std::move(items);
    i.createdAt = date(row, "created_at", now);
    i.updatedAt = date(row, "updated_at", now);
    return i;
}

QuoteTemplate mapQuoteTemplate(const json& row, TimePoint now) {
    QuoteTemplate t;
    t.id = text(row, "id");
    t.userUid = text(row, "user_uid");
    t.orgId = optText(row, "org_id");
    t.name = text(row, "name");
    // Takes a list or JSON text of one. Anything else gives no items.
    t.items = mapTemplateItems(col(row, "items"));
    t.notes = optText(row, "notes");
    t.terms = optText(row, "terms");
    t.createdAt = date(row, "created_at", now);
    t.updatedAt = date(row, "updated_at", now);
    return t;
}

InvoiceTemplate mapInvoiceTemplate(const json& row, TimePoint now) {
    InvoiceTemplate t;
    t.id = text(row, "id");
    t.userUid = text(row, "user_uid");
    t.orgId = optText(row, "org_id");
    t.name = text(row, "name");
    t.items = mapTemplateItems(col(row, "items"));
    t.notes = optText(row, "notes");
    t.terms = optText(row, "terms");
    t.paymentTerms = optText(row, "payment_terms");
    // 30 is used only when the column is missing or unreadable. A stored 0 stays 0.
    t.dueDays = smallInteger(row, "due_days", 30);
    t.createdAt = date(row, "created_at", now);
    t.updatedAt = date(row, "updated_at", now);
    return t;
}

JobTemplate mapJobTemplate(const json& row, TimePoint now) {
    JobTemplate t;
    t.id = text(row, "id");
    t.userUid = text(row, "user_uid");
    t.orgId = optText(row, "org_id");
    t.name = text(row, "name");
    t.title = text(row, "title");
    t.description = optText(row, "description");
    t.defaultCertType = optText(row, "default_cert_type");
    t.defaultQuoteTemplateId = optText(row, "default_quote_template_id");
    t.createdAt = date(row, "created_at", now);
    t.updatedAt = date(row, "updated_at", now);
    return t;
}

Referral mapReferral(const json& row, TimePoint now) {
    Referral r;
    r.id = text(row, "id");
    r.referrerUid = text(row, "referrer_uid");
    r.referredUid = text(row, "referred_uid");
    r.referralCode = text(row, "referral_code");
    r.status = text(row, "status");
    r.qualifiedAt = optDate(row, "qualified_at");
    r.rewardedAt = optDate(row, "rewarded_at");
    // Left absent when missing, unlike the totals, which fall back to 0.
    r.rewardAmount = optInteger(row, "reward_amount");
    r.rewardCurrency = optText(row, "reward_currency");
    r.referredName = optText(row, "referred_name");
    r.createdAt = date(row, "created_at", now);
    return r;
}

ReferralCode mapReferralCode(const json& row, TimePoint now) {
    ReferralCode c;
    c.id = text(row, "id");
    c.userId = text(row, "user_id");
    c.code = text(row, "code");
    c.createdAt = date(row, "created_at", now);
    return c;
}

QbConnection mapQbConnection(const json& row, TimePoint now) {
    QbConnection c;
    c.id = text(row, "id");
    c.userUid = text(row, "user_uid");
    c.orgId = optText(row, "org_id");
    c.realmId = text(row, "realm_id");
    c.companyName = optText(row, "company_name");
    // False when missing.
    c.isSandbox = boolean(row, "is_sandbox", false);
    c.connectedAt = date(row, "connected_at", now);
    // Absent unless readable, while connectedAt falls back to the epoch.
    c.disconnectedAt = optDate(row, "disconnected_at");
    c.createdAt = date(row, "created_at", now);
    c.updatedAt = date(row, "updated_at", now);
    return c;
}

QbInvoiceSync mapQbInvoiceSync(const json& row, TimePoint now) {
    QbInvoiceSync s;
    // No id column is read for a sync row; it is identified here only by its connection and
    // invoice.
    s.connectionId = text(row, "connection_id");
    s.invoiceId = text(row, "invoice_id");
    s.qbInvoiceId = optText(row, "qb_invoice_id");
    s.qbDocNumber = optText(row, "qb_doc_number");
    s.syncStatus = text(row, "sync_status");
    s.lastSyncedAt = optDate(row, "last_synced_at");
    s.lastError = optText(row, "last_error");
    // Balances may be fractional and stay absent when missing or unreadable.
    s.qbBalance = optNumber(row, "qb_balance");
    s.qbTotalPaid = optNumber(row, "qb_total_paid");
    s.paymentCheckedAt = optDate(row, "payment_checked_at");
    s.createdAt = date(row, "created_at", now);
    s.updatedAt = date(row, "updated_at", now);
    return s;
}

XeroConnection mapXeroConnection(const json& row, TimePoint now) {
    XeroConnection c;
    c.id = text(row, "id");
    c.userUid = text(row, "user_uid");
    c.orgId = optText(row, "org_id");
    c.tenantId = text(row, "tenant_id");
    c.companyName = optText(row, "company_name");
    c.connectedAt = date(row, "connected_at", now);
    c.disconnectedAt = optDate(row, "disconnected_at");
    c.createdAt = date(row, "created_at", now);
    c.updatedAt = date(row, "updated_at", now);
    return c;
}

XeroInvoiceSync mapXeroInvoiceSync(const json& row, TimePoint now) {
    XeroInvoiceSync s;
    s.connectionId = text(row, "connection_id");
    s.invoiceId = text(row, "invoice_id");
    s.xeroInvoiceId = optText(row, "xero_invoice_id");
    s.xeroInvoiceNumber = optText(row, "xero_invoice_number");
    s.syncStatus = text(row, "sync_status");
    s.lastSyncedAt = optDate(row, "last_synced_at");
    s.lastError = optText(row, "last_error");
    // Fractional amounts, absent when missing or unreadable.
    s.xeroAmountDue = optNumber(row, "xero_amount_due");
    s.xeroAmountPaid = optNumber(row, "xero_amount_paid");
    s.paymentCheckedAt = optDate(row, "payment_checked_at");
    s.createdAt = date(row, "created_at", now);
    s.updatedAt = date(row, "updated_at", now);
    return s;
}

StripeConnection mapStripeConnection(const json& row, TimePoint now) {
    StripeConnection c;
    c.id = text(row, "id");
    c.userUid = text(row, "user_uid");
    c.orgId = optText(row, "org_id");
    c.stripeAccountId = text(row, "stripe_account_id");
    c.accountName = optText(row, "account_name");
    // False when missing.
    c.chargesEnabled = boolean(row, "charges_enabled", false);
    c.connectedAt = date(row, "connected_at", now);
    c.disconnectedAt = optDate(row, "disconnected_at");
    c.createdAt = date(row, "created_at", now);
    c.updatedAt = date(row, "updated_at", now);
    return c;
}

ReminderPreferences mapReminderPreferences(const json& row, TimePoint now) {
    ReminderPreferences p;
    p.userId = text(row, "user_id");
    // Both flags default to true, unlike the other flags in this file. A missing or null column
    // leaves reminders on.
    p.enabled = boolean(row, "enabled", true);
    p.digestEnabled = boolean(row, "digest_enabled", true);
    p.updatedAt = date(row, "updated_at", now);
    return p;
}

} // namespace quorvel::core
