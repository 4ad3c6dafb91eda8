/*
 * Builds query keys as literal string lists and tests key prefixes. Parameters go into keys
 * unchanged, so an empty id or organisation stays an element of its own. Keys that differ only
 * there are separate cache entries.
 */
#include "quorvel/core/query-keys.h"

namespace quorvel::core {

// Compares element by element: {"certificates","u1",""} has prefix {"certificates"} but not
// {"certificate"}, because whole elements must match. An empty prefix matches every key.
bool keyHasPrefix(const QueryKey& key, const QueryKey& prefix) {
    // A prefix longer than the key never matches: {"admin","certs","x"} does not select
    // {"admin","certs"}.
    if (prefix.size() > key.size()) return false;
    for (size_t i = 0; i < prefix.size(); ++i)
        if (key[i] != prefix[i]) return false;
    return true;
}

namespace queryKeys {

// User id comes before organisation id, so {"properties","u1"} would select that user's lists for
// every organisation.
QueryKey properties(const std::string& u, const std::string& o) { return {"properties", u, o}; }
QueryKey property(const std::string& id) { return {"property", id}; }
QueryKey certificates(const std::string& u, const std::string& o) { return {"certificates", u, o}; }
QueryKey certificate(const std::string& id) { return {"certificate", id}; }
QueryKey certificatesForProperty(const std::string& id) { return {"certificatesForProperty", id}; }
QueryKey pendingInvites(const std::string& email) { return {"pendingInvites", email}; }
// Property comes before user, so {"invitesForProperty", p} would select the invites of one
// property for all users.
QueryKey invitesForProperty(const std::string& p, const std::string& u) { return {"invitesForProperty", p, u}; }
QueryKey clients(const std::string& u, const std::string& o) { return {"clients", u, o}; }
QueryKey client(const std::string& id) { return {"client", id}; }
QueryKey jobs(const std::string& u, const std::string& o) { return {"jobs", u, o}; }
QueryKey job(const std::string& id) { return {"job", id}; }
QueryKey jobsForClient(const std::string& id) { return {"jobsForClient", id}; }
QueryKey certificatesForJob(const std::string& id) { return {"certificatesForJob", id}; }
QueryKey quotes(const std::string& u, const std::string& o) { return {"quotes", u, o}; }
QueryKey quote(const std::string& id) { return {"quote", id}; }
QueryKey quotesForJob(const std::string& id) { return {"quotesForJob", id}; }
QueryKey quotesForClient(const std::string& id) { return {"quotesForClient", id}; }
QueryKey invoices(const std::string& u, const std::string& o) { return {"invoices", u, o}; }
QueryKey invoice(const std::string& id) { return {"invoice", id}; }
QueryKey invoicesForJob(const std::string& id) { return {"invoicesForJob", id}; }
QueryKey invoicesForClient(const std::string& id) { return {"invoicesForClient", id}; }
QueryKey invoicesForQuote(const std::string& id) { return {"invoicesForQuote", id}; }
// All eight admin keys share the first element "admin", so a {"admin"} prefix would mark them all.
QueryKey adminUsers() { return {"admin", "users"}; }
QueryKey adminOrgs() { return {"admin", "orgs"}; }
QueryKey adminCerts() { return {"admin", "certs"}; }
QueryKey adminProps() { return {"admin", "props"}; }
QueryKey adminReferrals() { return {"admin", "referrals"}; }
QueryKey adminWeeklyStats() { return {"admin", "weeklyStats"}; }
QueryKey adminFunnelStats() { return {"admin", "funnelStats"}; }
QueryKey adminEntityCounts() { return {"admin", "entityCounts"}; }
QueryKey referralCode(const std::string& u) { return {"referralCode", u}; }
QueryKey referralStats(const std::string& u) { return {"referralStats", u}; }
QueryKey referrals(const std::string& u) { return {"referrals", u}; }
QueryKey portfolio(const std::string& u) { return {"portfolio", u}; }
QueryKey notifications(const std::string& u) { return {"notifications", u}; }
QueryKey unreadNotificationCount(const std::string& u) { return {"unreadNotificationCount", u}; }
// Connection keys follow the list layout: user id, then organisation id.
QueryKey qbConnection(const std::string& u, const std::string& o) { return {"qbConnection", u, o}; }
QueryKey xeroConnection(const std::string& u, const std::string& o) { return {"xeroConnection", u, o}; }
QueryKey stripeConnection(const std::string& u, const std::string& o) { return {"stripeConnection", u, o}; }
// Keyed by invoice id only; the connection is not part of the key.
QueryKey qbInvoiceSync(const std::string& id) { return {"qbInvoiceSync", id}; }
QueryKey xeroInvoiceSync(const std::string& id) { return {"xeroInvoiceSync", id}; }

} // namespace queryKeys
} // namespace quorvel::core
