/*
 * Maps each write group to the key prefixes it marks stale and applies them to a cache. Most
 * prefixes are a single kind name, matching every key of that kind whatever its parameters; admin
 * data is selected by a two-element prefix.
 */
#include "quorvel/core/query-invalidation.h"

#include "quorvel/core/query-cache.h"

namespace quorvel::core {

std::vector<QueryKey> invalidationPrefixes(InvalidationGroup group) {
    using G = InvalidationGroup;
    switch (group) {
    case G::CertificateAdded:
        // Added groups omit the detail kind, so cached details of existing items stay fresh; the
        // matching Changed group adds it.
        return {{"certificates"}, {"certificatesForProperty"}, {"admin", "certs"}, {"portfolio"}};
    case G::CertificateChanged:
        return {{"certificates"}, {"certificatesForProperty"}, {"certificate"}, {"admin", "certs"}, {"portfolio"}};
    case G::PropertyChanged: return {{"properties"}, {"property"}, {"admin", "props"}, {"portfolio"}};
    case G::InvitationsChanged: return {{"pendingInvites"}, {"properties"}, {"invitesForProperty"}};
    case G::ClientAdded: return {{"clients"}};
    case G::ClientChanged: return {{"clients"}, {"client"}};
    case G::JobAdded: return {{"jobs"}, {"jobsForClient"}};
    case G::JobChanged: return {{"jobs"}, {"job"}, {"jobsForClient"}};
    case G::QuoteAdded: return {{"quotes"}, {"quotesForJob"}, {"quotesForClient"}};
    case G::QuoteChanged: return {{"quotes"}, {"quote"}, {"quotesForJob"}, {"quotesForClient"}};
    case G::InvoiceAdded: return {{"invoices"}, {"invoicesForJob"}, {"invoicesForClient"}, {"invoicesForQuote"}};
    case G::InvoiceChanged:
        return {{"invoices"}, {"invoice"}, {"invoicesForJob"}, {"invoicesForClient"}, {"invoicesForQuote"}};
    case G::TemplatesChanged: return {{"quoteTemplates"}, {"invoiceTemplates"}};
    case G::QbConnectionChanged: return {{"qbConnection"}};
    // A finished accounting sync marks the sync records and both invoice lists and details stale.
    case G::QbInvoiceSynced: return {{"qbInvoiceSync"}, {"invoices"}, {"invoice"}};
    case G::XeroConnectionChanged: return {{"xeroConnection"}};
    case G::XeroInvoiceSynced: return {{"xeroInvoiceSync"}, {"invoices"}, {"invoice"}};
    case G::StripeConnectionChanged: return {{"stripeConnection"}};
    case G::SyncFinished:
        return {{"quotes"},   {"quote"},          {"quotesForJob"},      {"quotesForClient"}, {"invoices"},
                {"invoice"},  {"invoicesForJob"}, {"invoicesForClient"}, {"invoicesForQuote"}};
    }
    // A value outside the enumerators yields no prefixes and so invalidates nothing.
    return {};
}

void invalidate(QueryCache& cache, InvalidationGroup group) {
    // Each prefix takes the cache lock separately, so a reader can run between two prefixes of one
    // group.
    for (const auto& prefix : invalidationPrefixes(group)) cache.invalidate(prefix);
}

} // namespace quorvel::core
