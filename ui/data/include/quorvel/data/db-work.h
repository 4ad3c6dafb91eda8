#pragma once
// Data access for the tradesman's work: clients and their activity log, jobs with tasks and photos,
// quotes and invoices with their line items, and templates. See db.h for the conventions.

#include <optional>
#include <string>
#include <vector>

#include "quorvel/core/records.h"
#include "quorvel/data/backend-client.h"
#include "quorvel/data/line-items.h"
#include "quorvel/data/storage.h"
#include "quorvel/result.h"

namespace quorvel::data {

// --- clients (tables `clients`, `client_activity_log`) ---

// Merged read ordered by name (locale-aware, own rows first among equal names); without an
// organisation, the one query's order is kept.
[[nodiscard]] Result<std::vector<core::Client>> getClientsForUser(const BackendClient& backend,
                                                                  const std::string& userId,
                                                                  const std::optional<std::string>& orgId);
[[nodiscard]] Result<std::optional<core::Client>> getClient(const BackendClient& backend,
                                                            const std::string& id);

struct ClientFields {
    std::optional<std::string> name, contactName, email, phone, addressLine1, addressLine2, city, county,
        postcode, notes;
};
struct NewClient {
    std::string createdByUid, name;
    std::optional<std::string> orgId;
    ClientFields details; // `name` here is ignored; the one above is written
};
[[nodiscard]] Result<std::string> addClient(const BackendClient& backend, const NewClient& client);
[[nodiscard]] Result<void> updateClient(const BackendClient& backend, const std::string& id,
                                        const ClientFields& changes);
[[nodiscard]] Result<void> deleteClient(const BackendClient& backend, const std::string& id);
// Newest first, at most 50.
[[nodiscard]] Result<std::vector<core::ClientActivity>> getClientActivities(const BackendClient& backend,
                                                                            const std::string& clientId);
// An empty organisation id or metadata (null or an empty object) is written as null.
[[nodiscard]] Result<void> addClientActivity(const BackendClient& backend, const std::string& clientId,
                                             const std::string& userUid, const std::string& orgId,
                                             const std::string& activityType, const std::string& description,
                                             const core::JsonValue& metadata = {});

// --- jobs (tables `jobs`, `job_tasks`, `job_photos`) ---

[[nodiscard]] Result<std::vector<core::Job>> getJobsForUser(const BackendClient& backend,
                                                            const std::string& userId,
                                                            const std::optional<std::string>& orgId);
[[nodiscard]] Result<std::vector<core::Job>> getJobsForClient(const BackendClient& backend,
                                                              const std::string& clientId);
[[nodiscard]] Result<std::optional<core::Job>> getJob(const BackendClient& backend, const std::string& id);
// The backend's next job number for the user (or the organisation, when one is given).
[[nodiscard]] Result<std::string> getNextJobNumber(const BackendClient& backend, const std::string& userId,
                                                   const std::optional<std::string>& orgId);

struct NewJob {
    std::string createdByUid, clientId, title, status;
    std::optional<std::string> orgId, propertyId, description, assignedToUid;
    std::optional<core::TimePoint> scheduledDate;
    std::optional<std::string> notes, recurrenceRule;
    std::optional<core::TimePoint> recurrenceEndDate;
    std::optional<std::string> parentJobId, defaultCertType;
};
// Numbers and inserts the job; when it names a property without a client, gives the property the
// job's client (ignoring failures of that step). Answers the new id.
[[nodiscard]] Result<std::string> addJob(const BackendClient& backend, const NewJob& job);

struct JobChanges {
    std::optional<std::string> title, description, status, assignedToUid;
    std::optional<core::TimePoint> scheduledDate, completedDate;
    std::optional<std::string> notes, propertyId, clientId;
};
[[nodiscard]] Result<void> updateJob(const BackendClient& backend, const std::string& id,
                                     const JobChanges& changes);
[[nodiscard]] Result<void> deleteJob(const BackendClient& backend, const std::string& id);

// The calendar date `date` (its UTC year, month and day) moved on by the rule "MONTHLY" (1 month),
// "QUARTERLY" (3 months) or "ANNUALLY" (1 year); a day past the end of the target month rolls over
// into the next month (31 January + 1 month = 3 March, or 2 March in a leap year). nullopt for an
// unknown rule.
std::optional<core::TimePoint> nextRecurrenceDate(core::TimePoint date, const std::string& rule);
// The job's next occurrence: a scheduled copy dated by the rule from its scheduled date (or today),
// with `parentJobId` = the job. Fails with "Job has no recurrence rule set." without a rule.
[[nodiscard]] Result<std::string> createRecurringJob(const BackendClient& backend, const core::Job& job);

[[nodiscard]] Result<std::vector<core::Certificate>> getCertificatesForJob(const BackendClient& backend,
                                                                           const std::string& jobId);
// By sort order, then creation.
[[nodiscard]] Result<std::vector<core::JobTask>> getJobTasks(const BackendClient& backend,
                                                             const std::string& jobId);
[[nodiscard]] Result<core::JobTask> addJobTask(const BackendClient& backend, const std::string& jobId,
                                               const std::string& description);
[[nodiscard]] Result<void> toggleJobTask(const BackendClient& backend, const std::string& taskId,
                                         bool completed);
[[nodiscard]] Result<void> deleteJobTask(const BackendClient& backend, const std::string& taskId);
// Oldest first.
[[nodiscard]] Result<std::vector<core::JobPhoto>> getJobPhotos(const BackendClient& backend,
                                                               const std::string& jobId);
// Uploads the file (no overwrite), then inserts its row (a failed insert leaves the file).
[[nodiscard]] Result<core::JobPhoto> uploadJobPhoto(const BackendClient& backend, const std::string& userId,
                                                    const std::string& jobId, const FileData& file,
                                                    const std::optional<std::string>& caption = std::nullopt);
[[nodiscard]] Result<void> deleteJobPhoto(const BackendClient& backend, const core::JobPhoto& photo);

// --- quotes (tables `quotes`, `quote_items`) ---

[[nodiscard]] Result<std::vector<core::Quote>> getQuotesForUser(const BackendClient& backend,
                                                                const std::string& userId,
                                                                const std::optional<std::string>& orgId);
[[nodiscard]] Result<std::vector<core::Quote>> getQuotesForJob(const BackendClient& backend,
                                                               const std::string& jobId);
[[nodiscard]] Result<std::vector<core::Quote>> getQuotesForClient(const BackendClient& backend,
                                                                  const std::string& clientId);
// With its items by sort order.
[[nodiscard]] Result<std::optional<core::Quote>> getQuote(const BackendClient& backend,
                                                          const std::string& id);
[[nodiscard]] Result<std::string> getNextQuoteNumber(const BackendClient& backend, const std::string& userId,
                                                     const std::optional<std::string>& orgId);

struct NewQuote {
    std::string createdByUid, clientId;
    std::vector<LineItemDraft> items;
    // Written only when non-empty.
    std::optional<std::string> orgId, jobId;
    std::optional<core::TimePoint> validUntil;
    std::optional<std::string> notes, terms;
};
// Numbers and inserts a draft quote with its totals, then its items in one request (a failed item
// insert leaves the quote without items). Answers the new id.
[[nodiscard]] Result<std::string> addQuote(const BackendClient& backend, const NewQuote& quote);

struct QuoteChanges {
    std::optional<std::string> notes, terms;
    std::optional<core::TimePoint> validUntil;
    std::optional<std::string> status; // "sent" also sets sent_at, "accepted" accepted_at
};
// With `items`: recomputes the totals and replaces every item row. Not atomic.
[[nodiscard]] Result<void> updateQuote(const BackendClient& backend, const std::string& id,
                                       const QuoteChanges& changes,
                                       const std::optional<std::vector<LineItemDraft>>& items = std::nullopt);
[[nodiscard]] Result<void> deleteQuote(const BackendClient& backend, const std::string& id);
// The public quote page's answer (no sign-in needed).
[[nodiscard]] Result<void> respondToQuote(const BackendClient& backend, const std::string& quoteId,
                                          bool accept);

// --- invoices (tables `invoices`, `invoice_items`) ---

[[nodiscard]] Result<std::vector<core::Invoice>> getInvoicesForUser(const BackendClient& backend,
                                                                    const std::string& userId,
                                                                    const std::optional<std::string>& orgId);
[[nodiscard]] Result<std::vector<core::Invoice>> getInvoicesForJob(const BackendClient& backend,
                                                                   const std::string& jobId);
[[nodiscard]] Result<std::vector<core::Invoice>> getInvoicesForClient(const BackendClient& backend,
                                                                      const std::string& clientId);
[[nodiscard]] Result<std::vector<core::Invoice>> getInvoicesForQuote(const BackendClient& backend,
                                                                     const std::string& quoteId);
[[nodiscard]] Result<std::optional<core::Invoice>> getInvoice(const BackendClient& backend,
                                                              const std::string& id);
[[nodiscard]] Result<std::string> getNextInvoiceNumber(const BackendClient& backend,
                                                       const std::string& userId,
                                                       const std::optional<std::string>& orgId);

struct NewInvoice {
    std::string createdByUid, clientId;
    std::vector<LineItemDraft> items;
    core::TimePoint issueDate{}, dueDate{};
    // Written only when non-empty.
    std::optional<std::string> orgId, jobId, quoteId, paymentTerms, notes, terms;
};
[[nodiscard]] Result<std::string> addInvoice(const BackendClient& backend, const NewInvoice& invoice);

struct InvoiceChanges {
    std::optional<std::string> notes, terms;
    std::optional<core::TimePoint> issueDate, dueDate;
    std::optional<std::string> paymentTerms;
    std::optional<std::int64_t> amountPaid;
    std::optional<std::string> status; // "sent" also sets sent_at, "paid" paid_at
};
[[nodiscard]] Result<void>
updateInvoice(const BackendClient& backend, const std::string& id, const InvoiceChanges& changes,
              const std::optional<std::vector<LineItemDraft>>& items = std::nullopt);
[[nodiscard]] Result<void> deleteInvoice(const BackendClient& backend, const std::string& id);

// --- templates (tables `quote_templates`, `invoice_templates`, `job_templates`) ---

// Every template the user may read, by name.
[[nodiscard]] Result<std::vector<core::QuoteTemplate>> getQuoteTemplates(const BackendClient& backend);
[[nodiscard]] Result<std::vector<core::InvoiceTemplate>> getInvoiceTemplates(const BackendClient& backend);
[[nodiscard]] Result<std::vector<core::JobTemplate>> getJobTemplates(const BackendClient& backend);

struct NewQuoteTemplate {
    std::string name;
    std::vector<core::QuoteTemplateItem> items;
    std::string notes, terms; // empty: null
};
struct NewInvoiceTemplate {
    std::string name;
    std::vector<core::QuoteTemplateItem> items;
    std::string paymentTerms, notes, terms; // empty: null
    std::optional<int> dueDays;             // 30 when absent
};
struct NewJobTemplate {
    std::string name, title, description, defaultCertType; // empty: null
};
// An empty organisation id is written as null.
[[nodiscard]] Result<core::QuoteTemplate> createQuoteTemplate(const BackendClient& backend,
                                                              const std::string& userId,
                                                              const std::string& orgId,
                                                              const NewQuoteTemplate& t);
[[nodiscard]] Result<core::InvoiceTemplate> createInvoiceTemplate(const BackendClient& backend,
                                                                  const std::string& userId,
                                                                  const std::string& orgId,
                                                                  const NewInvoiceTemplate& t);
[[nodiscard]] Result<core::JobTemplate> createJobTemplate(const BackendClient& backend,
                                                          const std::string& userId, const std::string& orgId,
                                                          const NewJobTemplate& t);
[[nodiscard]] Result<void> deleteQuoteTemplate(const BackendClient& backend, const std::string& id);
[[nodiscard]] Result<void> deleteInvoiceTemplate(const BackendClient& backend, const std::string& id);
[[nodiscard]] Result<void> deleteJobTemplate(const BackendClient& backend, const std::string& id);

} // namespace quorvel::data
