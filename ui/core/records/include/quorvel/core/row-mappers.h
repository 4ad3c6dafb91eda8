#pragma once
// Row mappers: the only translation from backend rows (snake_case JSON objects) to domain records.
// They are pure and never fail: a missing, null or wrong-typed column gives the field's default or leaves
// an optional field absent; date columns go through normaliseDate. Mappers that may need the current
// moment (expiry status, fallbacks) take it as a last parameter so that tests can fix it.
//
// Also here: the ISO-8601 reading and writing of dates that the data layer uses in the other direction.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "quorvel/core/records.h"

namespace quorvel::core {

// The system clock, truncated to milliseconds.
TimePoint currentTime();

// ---- Dates -------------------------------------------------------------------------------------------

// Reads ISO-8601 text: a date "YYYY-MM-DD" (midnight UTC), or a date-time "YYYY-MM-DDTHH:MM[:SS[.fff…]]"
// (a space may stand for the T) followed by "Z", an offset "±hh:mm", "±hhmm" or "±hh", or nothing
// (then UTC). Fractions finer than milliseconds are truncated. nullopt for anything else, including
// impossible calendar dates such as "2025-02-30".
std::optional<TimePoint> parseIsoDateTime(std::string_view text);

// "2025-03-31T10:20:30.123Z": always UTC, always milliseconds. Years outside 0000-9999 are written with
// a sign and six digits ("+010000-01-01T00:00:00.000Z").
std::string formatIsoDateTime(TimePoint time);

// "2025-03-31": the UTC calendar day of `time`, as date-only columns are written.
std::string formatDateOnly(TimePoint time);

// Turns a column value into a point in time:
// - null, missing, empty text or 0: the epoch;
// - text: read as ISO-8601 (a text that is not a readable date also gives the epoch);
// - a number: milliseconds since the epoch;
// - anything else (a boolean, an object, a list): `now`.
TimePoint normaliseDate(const nlohmann::json& value, TimePoint now);
TimePoint normaliseDate(const nlohmann::json& value);

// "no_expiry" without a date; otherwise from the whole days until expiry, rounded down:
// below 0 "expired", 0 to 30 "expiring", more "valid".
ExpiryStatus expiryStatus(std::optional<TimePoint> expiry, TimePoint now);
ExpiryStatus expiryStatus(std::optional<TimePoint> expiry);

// ---- Stored JSON companions --------------------------------------------------------------------------

// The certificate's `photos` list. Elements that are not objects are skipped.
std::vector<CertificatePhoto> mapCertificatePhotos(const nlohmann::json& list);
// The JSON list written back to `photos`: [{"path", "fileName", "createdAt"}].
nlohmann::json certificatePhotosToJson(const std::vector<CertificatePhoto>& photos);

// A template's `items` list ({"description", "quantity", "unitPrice", "vatRate"}); empty for a null,
// missing or empty column.
std::vector<QuoteTemplateItem> mapTemplateItems(const nlohmann::json& list);
nlohmann::json templateItemsToJson(const std::vector<QuoteTemplateItem>& items);

// The object in a share link's `certificate` column.
SharedCertificateSnapshot mapSharedCertificateSnapshot(const nlohmann::json& object,
                                                       TimePoint now = currentTime());

// ---- One mapper per record ---------------------------------------------------------------------------

Property mapProperty(const nlohmann::json& row, TimePoint now = currentTime());
Certificate mapCertificate(const nlohmann::json& row, TimePoint now = currentTime());
PropertyInvite mapPropertyInvite(const nlohmann::json& row, TimePoint now = currentTime());
ShareLink mapShareLink(const nlohmann::json& row, TimePoint now = currentTime());
Organisation mapOrganisation(const nlohmann::json& row, TimePoint now = currentTime());
OrgJoinRequest mapOrgJoinRequest(const nlohmann::json& row, TimePoint now = currentTime());
UserProfile mapUserProfile(const nlohmann::json& row, TimePoint now = currentTime());
Notification mapNotification(const nlohmann::json& row, TimePoint now = currentTime());
Client mapClient(const nlohmann::json& row, TimePoint now = currentTime());
ClientActivity mapClientActivity(const nlohmann::json& row, TimePoint now = currentTime());
Job mapJob(const nlohmann::json& row, TimePoint now = currentTime());
JobTask mapJobTask(const nlohmann::json& row, TimePoint now = currentTime());
JobPhoto mapJobPhoto(const nlohmann::json& row, TimePoint now = currentTime());
LineItem mapQuoteItem(const nlohmann::json& row);
LineItem mapInvoiceItem(const nlohmann::json& row);
// `items` are the quote's already mapped lines; nullopt when the quote was read in a list.
Quote mapQuote(const nlohmann::json& row, std::optional<std::vector<LineItem>> items = std::nullopt,
               TimePoint now = currentTime());
Invoice mapInvoice(const nlohmann::json& row, std::optional<std::vector<LineItem>> items = std::nullopt,
                   TimePoint now = currentTime());
QuoteTemplate mapQuoteTemplate(const nlohmann::json& row, TimePoint now = currentTime());
InvoiceTemplate mapInvoiceTemplate(const nlohmann::json& row, TimePoint now = currentTime());
JobTemplate mapJobTemplate(const nlohmann::json& row, TimePoint now = currentTime());
Referral mapReferral(const nlohmann::json& row, TimePoint now = currentTime());
ReferralCode mapReferralCode(const nlohmann::json& row, TimePoint now = currentTime());
QbConnection mapQbConnection(const nlohmann::json& row, TimePoint now = currentTime());
QbInvoiceSync mapQbInvoiceSync(const nlohmann::json& row, TimePoint now = currentTime());
XeroConnection mapXeroConnection(const nlohmann::json& row, TimePoint now = currentTime());
XeroInvoiceSync mapXeroInvoiceSync(const nlohmann::json& row, TimePoint now = currentTime());
StripeConnection mapStripeConnection(const nlohmann::json& row, TimePoint now = currentTime());
ReminderPreferences mapReminderPreferences(const nlohmann::json& row, TimePoint now = currentTime());

} // namespace quorvel::core
