#pragma once
// Invalidation groups: after a write, a screen marks the key prefixes its change affects as stale.

#include <vector>

#include "quorvel/core/query-keys.h"

namespace quorvel::core {

class QueryCache;

enum class InvalidationGroup {
    CertificateAdded,
    CertificateChanged,
    PropertyChanged,
    InvitationsChanged,
    ClientAdded,
    ClientChanged,
    JobAdded,
    JobChanged,
    QuoteAdded,
    QuoteChanged,
    InvoiceAdded,
    InvoiceChanged,
    TemplatesChanged,
    QbConnectionChanged,
    QbInvoiceSynced,
    XeroConnectionChanged,
    XeroInvoiceSynced,
    StripeConnectionChanged,
    SyncFinished, // a sync run ended: quotes and invoices
};

// The prefixes a group marks stale.
std::vector<QueryKey> invalidationPrefixes(InvalidationGroup group);

// Marks every prefix of the group stale in `cache`.
void invalidate(QueryCache& cache, InvalidationGroup group);

} // namespace quorvel::core
