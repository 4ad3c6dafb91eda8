#pragma once
// The domain records every screen works on: plain structures, one per backend table, with camelCase
// fields. Rows become records only through the mappers of row-mappers.h.
//
// Conventions for every record:
// - Ids (`id`, `uid`, fields ending in Id or Uid) are UUID texts; Uid fields hold authentication user ids.
// - `std::optional` fields are absent (nullopt) when the column was null or missing.
// - Money is an integer in minor currency units (pence); quantities and VAT rates (percent) are doubles.
// - Dates are points in time with millisecond precision. Date-only columns (issue, expiry, due, valid
//   until, scheduled, completed, recurrence end) read as midnight UTC of their day.
// - Stored JSON (form data, engineer profile, metadata) is carried unchanged as a JsonValue.
//
// Keep this header light: it is included nearly everywhere.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "quorvel/core/json-value.h"

namespace quorvel::core {

// A point in time, milliseconds since 1 January 1970 UTC.
using TimePoint = std::chrono::sys_time<std::chrono::milliseconds>;

// How close a certificate is to its expiry, derived when its row is mapped (30-day threshold).
enum class ExpiryStatus { Valid, Expiring, Expired, NoExpiry };

// "valid", "expiring", "expired" or "no_expiry": the text screens and queries use.
constexpr const char* toString(ExpiryStatus status) {
    switch (status) {
    case ExpiryStatus::Valid: return "valid";
    case ExpiryStatus::Expiring: return "expiring";
    case ExpiryStatus::Expired: return "expired";
    case ExpiryStatus::NoExpiry: return "no_expiry";
    }
    return "no_expiry";
}

// "tradesman", "landlord" or "pm". Landlords and pm users get the property-owner navigation.
using UserRole = std::string;
inline constexpr const char* kRoleTradesman = "tradesman";
inline constexpr const char* kRoleLandlord = "landlord";
inline constexpr const char* kRolePm = "pm";

// Table `properties`.
struct Property {
    std::string id;
    std::string address;
    std::string postcode;
    std::string propertyType = "other";
    std::optional<std::string> ownerName;
    std::optional<std::string> ownerEmail;
    std::optional<std::string> notes;
    // Unlike the other optional fields, nullopt here is a state of its own: the property has no owner
    // (the column is null). Screens test for it.
    std::optional<std::string> ownerId;
    std::optional<std::string> clientId;
    std::vector<std::string> memberUids;
    std::optional<std::string> orgId;
    TimePoint createdAt{};
    TimePoint updatedAt{};
};

// One photo attached to a certificate (an element of the certificate's `photos` JSON list).
struct CertificatePhoto {
    std::string path;     // storage path in the file bucket
    std::string fileName; // the name the file had when the user chose it
    std::int64_t createdAt = 0; // milliseconds since the epoch, as stored
};

// Table `certificates`.
struct Certificate {
    std::string id;
    std::string typeCode;
    std::string typeName;
    std::string country = "GB";
    std::string propertyId;
    std::optional<std::string> jobId;
    std::string issuedByUid;
    std::string issuedByName;
    TimePoint issueDate{};
    std::optional<TimePoint> expiryDate;
    ExpiryStatus status = ExpiryStatus::NoExpiry; // of expiryDate, at mapping time; not stored
    std::optional<std::string> pdfUrl; // storage path of the certificate file, not a URL
    std::optional<std::string> fileName;
    std::optional<std::string> notes;
    std::optional<JsonValue> formData;
    std::optional<std::vector<CertificatePhoto>> photos;
    std::optional<std::string> orgId;
    std::optional<bool> customerReminder; // readers treat absent as false
    std::optional<std::string> supersededBy;
    bool isSuperseded = false;
    TimePoint createdAt{};
    TimePoint updatedAt{};
};

// Table `property_invites`.
struct PropertyInvite {
    std::string id;
    std::string propertyId;
    std::string propertyAddress;
    std::string invitedByUid;
    std::string invitedByName;
    std::string invitedEmail; // stored lower-cased
    std::string role;         // "owner" or "tradesman"
    std::string status;       // "pending", "accepted" or "declined"
    TimePoint createdAt{};
};

// The certificate as it was when a share link was made (the link's `certificate` column).
struct SharedCertificateSnapshot {
    std::string typeName;
    std::string typeCode;
    std::string country = "GB";
    std::string issuedByName;
    TimePoint issueDate{};
    std::optional<TimePoint> expiryDate;
    std::optional<std::string> notes;    // absent when empty
    std::optional<std::string> fileName; // absent when empty
    std::optional<std::string> fileUrl;  // signed download URL; absent when empty
    std::optional<JsonValue> formData;   // signatures replaced by "[signature on file]"; absent when empty
};

// Table `share_links`. The id is the link's secret token.
struct ShareLink {
    std::string id;
    std::string token; // equal to id
    std::string certificateId;
    std::string createdByUid;
    TimePoint expiresAt{};
    std::int64_t accessCount = 0;
    bool active = false;
    TimePoint createdAt{};
    SharedCertificateSnapshot certificate;
    std::optional<std::string> propertyAddress;
    std::optional<std::string> propertyPostcode;
    std::optional<JsonValue> organisation; // {"name", "logoUrl"}
};

// Table `clients`.
struct Client {
    std::string id;
    std::optional<std::string> orgId;
    std::string createdByUid;
    std::string name;
    std::optional<std::string> contactName;
    std::optional<std::string> email;
    std::optional<std::string> phone;
    std::optional<std::string> addressLine1;
    std::optional<std::string> addressLine2;
    std::optional<std::string> city;
    std::optional<std::string> county;
    std::optional<std::string> postcode;
    std::optional<std::string> notes;
    TimePoint createdAt{};
    TimePoint updatedAt{};
};

// Table `client_activity_log`.
struct ClientActivity {
    std::string id;
    std::string clientId;
    std::string userUid;
    std::optional<std::string> orgId;
    std::string activityType;
    std::string description;
    std::optional<JsonValue> metadata;
    TimePoint createdAt{};
};

// Table `jobs`.
struct Job {
    std::string id;
    std::string createdByUid;
    std::string clientId;
    std::optional<std::string> orgId;
    std::optional<std::string> propertyId;
    std::string jobNumber;
    std::string title;
    std::optional<std::string> description;
    std::string status; // "draft", "scheduled", "in_progress", "completed" or "cancelled"
    std::optional<std::string> assignedToUid;
    std::optional<TimePoint> scheduledDate;
    std::optional<TimePoint> completedDate;
    std::optional<std::string> notes;
    std::optional<std::string> defaultCertType;
    // "MONTHLY", "QUARTERLY" or "ANNUALLY"; nullopt means the column is null (a one-off job).
    std::optional<std::string> recurrenceRule;
    std::optional<TimePoint> recurrenceEndDate;
    std::optional<std::string> parentJobId;
    std::optional<std::string> customStatusId;
    TimePoint createdAt{};
    TimePoint updatedAt{};
};

// Table `job_tasks`.
struct JobTask {
    std::string id;
    std::string jobId;
    std::string description;
    bool completed = false;
    std::optional<TimePoint> completedAt;
    int sortOrder = 0;
    TimePoint createdAt{};
};

// Table `job_photos`.
struct JobPhoto {
    std::string id;
    std::string jobId;
    std::string storagePath; // path in the file bucket
    std::string fileName;
    std::optional<std::string> caption;
    std::string createdByUid;
    TimePoint createdAt{};
};

// Tables `quote_items` and `invoice_items`. Exactly one parent id is set: quoteId for a quote's line,
// invoiceId for an invoice's.
struct LineItem {
    std::string id;
    std::optional<std::string> quoteId;
    std::optional<std::string> invoiceId;
    std::string description;
    double quantity = 0;
    std::int64_t unitPrice = 0; // minor units
    double vatRate = 0;         // percent
    std::int64_t lineTotal = 0; // minor units
    int sortOrder = 0;          // 0-based position
};

// Table `quotes`.
struct Quote {
    std::string id;
    std::string createdByUid;
    std::string clientId;
    std::optional<std::string> orgId;
    std::optional<std::string> jobId;
    std::string quoteNumber;
    std::string status; // "draft", "sent", "accepted", "rejected" or "expired"
    std::optional<TimePoint> validUntil;
    std::int64_t subtotal = 0;
    std::int64_t vatAmount = 0;
    std::int64_t total = 0;
    std::optional<std::string> notes;
    std::optional<std::string> terms;
    std::optional<std::string> pdfUrl;
    std::optional<TimePoint> sentAt;
    std::optional<TimePoint> acceptedAt;
    std::optional<std::vector<LineItem>> items; // absent when read in a list
    TimePoint createdAt{};
    TimePoint updatedAt{};
};

// Table `invoices`.
struct Invoice {
    std::string id;
    std::string createdByUid;
    std::string clientId;
    std::optional<std::string> orgId;
    std::optional<std::string> jobId;
    std::optional<std::string> quoteId;
    std::string invoiceNumber;
    std::string status; // "draft", "sent", "paid", "partially_paid", "overdue", "cancelled" or "void"
    TimePoint issueDate{};
    TimePoint dueDate{};
    std::optional<std::string> paymentTerms;
    std::int64_t subtotal = 0;
    std::int64_t vatAmount = 0;
    std::int64_t total = 0;
    std::int64_t amountPaid = 0;
    std::optional<std::string> notes;
    std::optional<std::string> terms;
    std::optional<std::string> pdfUrl;
    std::optional<TimePoint> sentAt;
    std::optional<TimePoint> paidAt;
    std::optional<std::vector<LineItem>> items; // absent when read in a list
    TimePoint createdAt{};
    TimePoint updatedAt{};
};

// One line of a quote or invoice template (stored as JSON with these camelCase keys).
struct QuoteTemplateItem {
    std::string description;
    double quantity = 0;
    std::int64_t unitPrice = 0; // minor units
    double vatRate = 0;         // percent
};

// Table `quote_templates`.
struct QuoteTemplate {
    std::string id;
    std::string userUid;
    std::optional<std::string> orgId;
    std::string name;
    std::vector<QuoteTemplateItem> items;
    std::optional<std::string> notes;
    std::optional<std::string> terms;
    TimePoint createdAt{};
    TimePoint updatedAt{};
};

// Table `invoice_templates`.
struct InvoiceTemplate {
    std::string id;
    std::string userUid;
    std::optional<std::string> orgId;
    std::string name;
    std::vector<QuoteTemplateItem> items;
    std::optional<std::string> notes;
    std::optional<std::string> terms;
    std::optional<std::string> paymentTerms;
    int dueDays = 30;
    TimePoint createdAt{};
    TimePoint updatedAt{};
};

// Table `job_templates`.
struct JobTemplate {
    std::string id;
    std::string userUid;
    std::optional<std::string> orgId;
    std::string name;
    std::string title;
    std::optional<std::string> description;
    std::optional<std::string> defaultCertType;
    std::optional<std::string> defaultQuoteTemplateId;
    TimePoint createdAt{};
    TimePoint updatedAt{};
};

// Table `organisations`.
struct Organisation {
    std::string id;
    std::string name;
    std::optional<std::string> logoUrl;  // public URL of the logo
    std::optional<std::string> logoPath; // storage path of the logo
    std::optional<std::string> phone;
    std::optional<std::string> email;
    std::optional<std::string> website;
    std::optional<std::string> address;
    std::string createdByUid; // the owner
    std::vector<std::string> memberUids;
    TimePoint createdAt{};
    TimePoint updatedAt{};
};

// Table `org_join_requests`.
struct OrgJoinRequest {
    std::string id;
    std::string orgId;
    std::string userId;
    std::optional<std::string> userName;
    std::optional<std::string> userEmail;
    std::string status; // "pending", "approved" or "rejected"
    TimePoint createdAt{};
    std::optional<TimePoint> respondedAt;
};

// The engineer's registration and company details, one JSON object written whole (keys such as
// engineerName, gasSafeRegNumber, companyName, competentPersonScheme).
using EngineerProfile = JsonValue;

// Table `users`, keyed by uid.
struct UserProfile {
    std::string uid;
    std::string email;
    std::string displayName;
    UserRole role;
    std::optional<std::string> country;
    std::optional<std::string> company;
    std::optional<std::string> phone;
    std::optional<std::string> orgId;
    std::optional<std::vector<std::string>> trades; // trade codes; never an empty list
    std::optional<EngineerProfile> engineerProfile;
    bool isAdmin = false;
    std::optional<std::string> calendarToken;
    std::optional<TimePoint> lastLoginAt;
    TimePoint createdAt{};
};

// Table `notifications`.
struct Notification {
    std::string id;
    std::string userId;
    std::string type; // for example "org_join_request"
    std::string title;
    std::optional<std::string> body;
    std::optional<std::string> link; // an in-application path such as "/account"
    bool read = false;
    TimePoint createdAt{};
};

// Table `referrals`.
struct Referral {
    std::string id;
    std::string referrerUid;
    std::string referredUid;
    std::string referralCode;
    std::string status; // "pending", "qualified", "rewarded" or "rejected"
    std::optional<TimePoint> qualifiedAt;
    std::optional<TimePoint> rewardedAt;
    std::optional<std::int64_t> rewardAmount; // minor units of rewardCurrency
    std::optional<std::string> rewardCurrency;
    std::optional<std::string> referredName; // filled in for display, not a column of the table
    TimePoint createdAt{};
};

// Table `referral_codes`.
struct ReferralCode {
    std::string id;
    std::string userId;
    std::string code;
    TimePoint createdAt{};
};

// Table `qb_connections`.
struct QbConnection {
    std::string id;
    std::string userUid;
    std::optional<std::string> orgId;
    std::string realmId; // the QuickBooks company id
    std::optional<std::string> companyName;
    bool isSandbox = false;
    TimePoint connectedAt{};
    std::optional<TimePoint> disconnectedAt;
    TimePoint createdAt{};
    TimePoint updatedAt{};
};

// Table `qb_invoice_sync`. Amounts are carried as the accounting service reported them.
struct QbInvoiceSync {
    std::string connectionId;
    std::string invoiceId;
    std::optional<std::string> qbInvoiceId;
    std::optional<std::string> qbDocNumber;
    std::string syncStatus; // "pending", "synced", "payment_updated" or "failed"
    std::optional<TimePoint> lastSyncedAt;
    std::optional<std::string> lastError;
    std::optional<double> qbBalance;
    std::optional<double> qbTotalPaid;
    std::optional<TimePoint> paymentCheckedAt;
    TimePoint createdAt{};
    TimePoint updatedAt{};
};

// Table `xero_connections`.
struct XeroConnection {
    std::string id;
    std::string userUid;
    std::optional<std::string> orgId;
    std::string tenantId; // the Xero organisation id
    std::optional<std::string> companyName;
    TimePoint connectedAt{};
    std::optional<TimePoint> disconnectedAt;
    TimePoint createdAt{};
    TimePoint updatedAt{};
};

// Table `xero_invoice_sync`. Amounts are carried as the accounting service reported them.
struct XeroInvoiceSync {
    std::string connectionId;
    std::string invoiceId;
    std::optional<std::string> xeroInvoiceId;
    std::optional<std::string> xeroInvoiceNumber;
    std::string syncStatus; // "pending", "synced", "payment_updated" or "failed"
    std::optional<TimePoint> lastSyncedAt;
    std::optional<std::string> lastError;
    std::optional<double> xeroAmountDue;
    std::optional<double> xeroAmountPaid;
    std::optional<TimePoint> paymentCheckedAt;
    TimePoint createdAt{};
    TimePoint updatedAt{};
};

// Table `stripe_connections`.
struct StripeConnection {
    std::string id;
    std::string userUid;
    std::optional<std::string> orgId;
    std::string stripeAccountId;
    std::optional<std::string> accountName;
    bool chargesEnabled = false; // whether the connected account may take payments
    TimePoint connectedAt{};
    std::optional<TimePoint> disconnectedAt;
    TimePoint createdAt{};
    TimePoint updatedAt{};
};

// Table `reminder_preferences`, one row per user. A default-constructed value is what a user without a
// row gets: both kinds of e-mail on.
struct ReminderPreferences {
    std::string userId;
    bool enabled = true;       // e-mail expiry reminders
    bool digestEnabled = true; // weekly digest
    TimePoint updatedAt{};
};

} // namespace quorvel::core
