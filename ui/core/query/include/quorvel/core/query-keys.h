/*
 * Declares the key type the query cache stores results under and the factory functions that build
 * every key, so readers and invalidation groups agree on each key's layout. A key is a list of
 * strings whose first element is its kind. List kinds take a user id then an organisation id,
 * detail kinds a single id, and admin kinds two fixed names. keyHasPrefix compares whole elements,
 * which is how invalidation selects keys.
 */
#pragma once
// Query keys: lists whose first element names the kind of data, followed by its parameters ("" for a
// missing id or organisation). Marking a key stale matches by prefix.

#include <string>
#include <vector>

namespace quorvel::core {

using QueryKey = std::vector<std::string>;

// True when `key` begins with every element of `prefix`.
bool keyHasPrefix(const QueryKey& key, const QueryKey& prefix);

// The shared key factory.
namespace queryKeys {
// List and detail data use different kind names ("properties" and "property"), so a prefix of one
// never selects keys of the other.
QueryKey properties(const std::string& userId, const std::string& orgId);
QueryKey property(const std::string& id);
QueryKey certificates(const std::string& userId, const std::string& orgId);
QueryKey certificate(const std::string& id);
QueryKey certificatesForProperty(const std::string& id);
QueryKey pendingInvites(const std::string& email);
QueryKey invitesForProperty(const std::string& propertyId, const std::string& userId);
QueryKey clients(const std::string& userId, const std::string& orgId);
QueryKey client(const std::string& id);
QueryKey jobs(const std::string& userId, const std::string& orgId);
QueryKey job(const std::string& id);
QueryKey jobsForClient(const std::string& id);
QueryKey certificatesForJob(const std::string& id);
QueryKey quotes(const std::string& userId, const std::string& orgId);
QueryKey quote(const std::string& id);
QueryKey quotesForJob(const std::string& id);
QueryKey quotesForClient(const std::string& id);
QueryKey invoices(const std::string& userId, const std::string& orgId);
QueryKey invoice(const std::string& id);
QueryKey invoicesForJob(const std::string& id);
QueryKey invoicesForClient(const std::string& id);
QueryKey invoicesForQuote(const std::string& id);
// Admin keys start with "admin" and name their data in a second element; a two-element prefix
// selects just one of them.
QueryKey adminUsers();
QueryKey adminOrgs();
QueryKey adminCerts();
QueryKey adminProps();
QueryKey adminReferrals();
QueryKey adminWeeklyStats();
QueryKey adminFunnelStats();
QueryKey adminEntityCounts();
QueryKey referralCode(const std::string& userId);
QueryKey referralStats(const std::string& userId);
QueryKey referrals(const std::string& userId);
QueryKey portfolio(const std::string& userId);
QueryKey notifications(const std::string& userId);
QueryKey unreadNotificationCount(const std::string& userId);
QueryKey qbConnection(const std::string& userId, const std::string& orgId);
QueryKey xeroConnection(const std::string& userId, const std::string& orgId);
QueryKey stripeConnection(const std::string& userId, const std::string& orgId);
// Sync records are keyed by invoice id alone.
QueryKey qbInvoiceSync(const std::string& invoiceId);
QueryKey xeroInvoiceSync(const std::string& invoiceId);
} // namespace queryKeys

} // namespace quorvel::core
