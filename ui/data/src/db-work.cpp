/*
 * Data access for clients, jobs with their tasks and photos, quotes, invoices and the three
 * template tables, all built on the query helpers from `db-internal.h`. Lists for a user go
 * through `mergedRead`, which is given a query for the user's own rows, one for the organisation's
 * rows, a row mapper and a final sort. New jobs, quotes and invoices first ask a backend procedure
 * for the next number and then insert. Quotes and invoices total their line items with
 * `computeLineItems` and keep the items in a child table keyed by the parent id. Recurring jobs
 * are copies of a job, scheduled one rule period later.
 */
#include "quorvel/data/db-work.h"

#include <nlohmann/json.hpp>

#include <chrono>

#include "db-internal.h"
#include "quorvel/data/collation.h"
#include "quorvel/data/db-certificates.h"

namespace quorvel::data {

using namespace detail;

namespace {

// Named wrappers around the core mappers, passed to the read helpers below.
core::Client toClient(const Json& r) {
    return core::mapClient(r);
}
core::ClientActivity toActivity(const Json& r) {
    return core::mapClientActivity(r);
}
core::Job toJob(const Json& r) {
    return core::mapJob(r);
}
core::JobTask toTask(const Json& r) {
    return core::mapJobTask(r);
}
core::JobPhoto toJobPhoto(const Json& r) {
    return core::mapJobPhoto(r);
}
core::Quote toQuote(const Json& r) {
    return core::mapQuote(r);
}
core::Invoice toInvoice(const Json& r) {
    return core::mapInvoice(r);
}
core::Certificate toCertificate(const Json& r) {
    return core::mapCertificate(r);
}

// Accepts a numbering reply that is either a JSON string, used as is, or a JSON number, rendered
// with `dump`. For example, a reply of 42 gives "42". Anything else, null included, becomes an
// `invalid_response` error.
Result<std::string> numberFrom(Result<Json> r) {
    if (!r) return r.error();
    if (r->is_string()) return r->get<std::string>();
    if (r->is_number()) return r->dump();
    return makeError("The backend answered no number", "invalid_response");
}

// Sends the user id, plus the organisation id or JSON null when `hasOrg` rejects it, to the named
// numbering procedure.
Result<std::string> nextNumber(const BackendClient& backend, const char* procedure, const std::string& userId,
                               const std::optional<std::string>& orgId) {
    return numberFrom(rpc(backend, procedure,
                          Json{{"p_user_id", userId}, {"p_org_id", hasOrg(orgId) ? Json(*orgId) : Json()}}));
}

} // namespace

// ---- clients -------------------------------------------------------------------------------------

Result<std::vector<core::Client>> getClientsForUser(const BackendClient& backend, const std::string& userId,
                                                    const std::optional<std::string>& orgId) {
    // Both queries are ordered by name on the backend. The merged list is then reordered with
    // `localeCompare`, and `stable_sort` keeps rows with equal names in their merged order.
    return mergedRead<core::Client>(
        orgId, [&] { return std::move(from(backend, "clients").eq("created_by_uid", userId).order("name")); },
        [&] { return std::move(from(backend, "clients").eq("org_id", *orgId).order("name")); }, toClient,
        [](std::vector<core::Client>& list) {
            std::stable_sort(list.begin(), list.end(), [](const core::Client& a, const core::Client& b) {
                return localeCompare(a.name, b.name) < 0;
            });
        });
}

Result<std::optional<core::Client>> getClient(const BackendClient& backend, const std::string& id) {
    return mapOne<core::Client>(from(backend, "clients").eq("id", id).maybeSingle(), toClient);
}

namespace {
// `withName` is false on insert, because `addClient` has already written `name`. It is true on
// update, where the name is just one more optional change.
void putClientDetails(Json& row, const ClientFields& c, bool withName) {
    if (withName) putPresent(row, "name", c.name);
    putPresent(row, "contact_name", c.contactName);
    putPresent(row, "email", c.email);
    putPresent(row, "phone", c.phone);
    putPresent(row, "address_line1", c.addressLine1);
    putPresent(row, "address_line2", c.addressLine2);
    putPresent(row, "city", c.city);
    putPresent(row, "county", c.county);
    putPresent(row, "postcode", c.postcode);
    putPresent(row, "notes", c.notes);
}
} // namespace

// Owner and name are always written; the organisation and details go through `putPresent`. The new
// row's `id` is returned.
Result<std::string> addClient(const BackendClient& backend, const NewClient& c) {
    Json row{{"created_by_uid", c.createdByUid}, {"name", c.name}};
    putPresent(row, "org_id", c.orgId);
    putClientDetails(row, c.details, false);
    return insertedId(from(backend, "clients").insert(row, "id"));
}

Result<void> updateClient(const BackendClient& backend, const std::string& id, const ClientFields& changes) {
    Json row = Json::object();
    putClientDetails(row, changes, true);
    return done(from(backend, "clients").eq("id", id).update(row));
}

Result<void> deleteClient(const BackendClient& backend, const std::string& id) {
    return from(backend, "clients").eq("id", id).remove();
}

// Returns at most the 50 newest activity entries for the client.
Result<std::vector<core::ClientActivity>> getClientActivities(const BackendClient& backend,
                                                              const std::string& clientId) {
    return mapResult<core::ClientActivity>(from(backend, "client_activity_log")
                                               .eq("client_id", clientId)
                                               .order("created_at", false)
                                               .limit(50)
                                               .many(),
                                           toActivity);
}

// Metadata that is null or an empty object is stored as JSON null, so `{}` and no metadata end up
// stored the same way. The organisation id goes through `textOrNull`.
Result<void> addClientActivity(const BackendClient& backend, const std::string& clientId,
                               const std::string& userUid, const std::string& orgId,
                               const std::string& activityType, const std::string& description,
                               const core::JsonValue& metadata) {
    const Json& meta = metadata.get();
    bool emptyMeta = meta.is_null() || (meta.is_object() && meta.empty());
    Json row{{"client_id", clientId},       {"user_uid", userUid},
             {"org_id", textOrNull(orgId)}, {"activity_type", activityType},
             {"description", description},  {"metadata", emptyMeta ? Json() : meta}};
    return done(from(backend, "client_activity_log").insert(row));
}

// ---- jobs ----------------------------------------------------------------------------------------

Result<std::vector<core::Job>> getJobsForUser(const BackendClient& backend, const std::string& userId,
                                              const std::optional<std::string>& orgId) {
    // Same merge as for clients, but both queries order by creation time, newest first, and the
    // merged list is resorted with `sortNewestFirst`.
    return mergedRead<core::Job>(
        orgId,
        [&] {
            return std::move(from(backend, "jobs").eq("created_by_uid", userId).order("created_at", false));
        },
        [&] { return std::move(from(backend, "jobs").eq("org_id", *orgId).order("created_at", false)); },
        toJob, [](auto& list) { sortNewestFirst(list); });
}

Result<std::vector<core::Job>> getJobsForClient(const BackendClient& backend, const std::string& clientId) {
    return mapResult<core::Job>(
        from(backend, "jobs").eq("client_id", clientId).order("created_at", false).many(), toJob);
}

Result<std::optional<core::Job>> getJob(const BackendClient& backend, const std::string& id) {
    return mapOne<core::Job>(from(backend, "jobs").eq("id", id).maybeSingle(), toJob);
}

Result<std::string> getNextJobNumber(const BackendClient& backend, const std::string& userId,
                                     const std::optional<std::string>& orgId) {
    return nextNumber(backend, "next_job_number", userId, orgId);
}

// The number is fetched first, so a numbering failure stops the call before any insert. Required
// fields are always written; optional ones go through `putPresent`, or `putPresentDate` for dates.
Result<std::string> addJob(const BackendClient& backend, const NewJob& j) {
    auto number = getNextJobNumber(backend, j.createdByUid, j.orgId);
    if (!number) return number.error();
    Json row{{"created_by_uid", j.createdByUid},
             {"client_id", j.clientId},
             {"job_number", *number},
             {"title", j.title},
             {"status", j.status}};
    putPresent(row, "org_id", j.orgId);
    putPresent(row, "property_id", j.propertyId);
    putPresent(row, "description", j.description);
    putPresent(row, "assigned_to_uid", j.assignedToUid);
    putPresentDate(row, "scheduled_date", j.scheduledDate);
    putPresent(row, "notes", j.notes);
    putPresent(row, "recurrence_rule", j.recurrenceRule);
    putPresentDate(row, "recurrence_end_date", j.recurrenceEndDate);
    putPresent(row, "parent_job_id", j.parentJobId);
    putPresent(row, "default_cert_type", j.defaultCertType);
    auto id = insertedId(from(backend, "jobs").insert(row, "id"));
    // A failed insert returns before the property is touched.
    if (!id) return id;

    // A property without a client takes the job's; a property that has one keeps it. Best effort.
    if (j.propertyId && !j.propertyId->empty() && !j.clientId.empty()) {
        auto property = getProperty(backend, *j.propertyId);
        // Only a found property with no `clientId` is updated. A lookup error or a missing
        // property skips the step, and the update's own result is ignored.
        if (property && *property && !(*property)->clientId) {
            PropertyChanges change;
            change.clientId = j.clientId;
            (void)updateProperty(backend, *j.propertyId, change);
        }
    }
    return id;
}

Result<void> updateJob(const BackendClient& backend, const std::string& id, const JobChanges& c) {
    Json row = Json::object();
    putPresent(row, "title", c.title);
    putPresent(row, "description", c.description);
    putPresent(row, "status", c.status);
    putPresent(row, "assigned_to_uid", c.assignedToUid);
    putPresentDate(row, "scheduled_date", c.scheduledDate);
    putPresentDate(row, "completed_date", c.completedDate);
    putPresent(row, "notes", c.notes);
    putPresent(row, "property_id", c.propertyId);
    putPresent(row, "client_id", c.clientId);
    return done(from(backend, "jobs").eq("id", id).update(row));
}

Result<void> deleteJob(const BackendClient& backend, const std::string& id) {
    return from(backend, "jobs").eq("id", id).remove();
}

// Moves the date forward by whole calendar months: one for MONTHLY, three for QUARTERLY, twelve
// for ANNUALLY. Any other rule, an empty one included, gives no date. The time of day is dropped
// because the result is built from whole days.
std::optional<core::TimePoint> nextRecurrenceDate(core::TimePoint date, const std::string& rule) {
    using namespace std::chrono;
    int monthsToAdd = rule == "MONTHLY" ? 1 : rule == "QUARTERLY" ? 3 : rule == "ANNUALLY" ? 12 : 0;
    if (monthsToAdd == 0) return std::nullopt;
    // Example: 15 March with QUARTERLY targets June, and adding 14 days to 1 June gives 15 June.
    year_month_day day{floor<days>(date)};
    // Adding months to a `year_month` carries into the year, so November with QUARTERLY targets
    // February of the next year.
    year_month target = year_month{day.year(), day.month()} + months(monthsToAdd);
    // Day numbers past the end of the target month roll over into the next one.
    sys_days moved = sys_days{target / 1} + days(static_cast<unsigned>(day.day()) - 1);
    return core::TimePoint(moved);
}

// The rule is checked first. The next date is then computed from the job's scheduled date, or from
// the current time when it has none. The copy goes through `addJob`, so it gets its own job number
// and the same property update. It is scheduled, points back through `parentJobId`, and leaves any
// field not set here, such as the assignee, at `NewJob`'s default.
Result<std::string> createRecurringJob(const BackendClient& backend, const core::Job& job) {
    if (!job.recurrenceRule || job.recurrenceRule->empty())
        return makeError("Job has no recurrence rule set.", "invalid_argument");
    core::TimePoint start = job.scheduledDate.value_or(core::currentTime());
    auto next = nextRecurrenceDate(start, *job.recurrenceRule);
    // A rule that is set but is not one of the three known ones is reported here, and no job is
    // created.
    if (!next) return makeError("Unknown recurrence rule: " + *job.recurrenceRule, "invalid_argument");
    NewJob copy;
    copy.createdByUid = job.createdByUid;
    copy.orgId = job.orgId;
    copy.clientId = job.clientId;
    copy.propertyId = job.propertyId;
    copy.title = job.title;
    copy.description = job.description;
    copy.recurrenceRule = job.recurrenceRule;
    copy.recurrenceEndDate = job.recurrenceEndDate;
    copy.defaultCertType = job.defaultCertType;
    copy.notes = job.notes;
    copy.status = "scheduled";
    copy.scheduledDate = next;
    copy.parentJobId = job.id;
    return addJob(backend, copy);
}

Result<std::vector<core::Certificate>> getCertificatesForJob(const BackendClient& backend,
                                                             const std::string& jobId) {
    return mapResult<core::Certificate>(
        from(backend, "certificates").eq("job_id", jobId).order("created_at", false).many(), toCertificate);
}

// Ordered by `sort_order`, with creation time breaking ties.
Result<std::vector<core::JobTask>> getJobTasks(const BackendClient& backend, const std::string& jobId) {
    return mapResult<core::JobTask>(
        from(backend, "job_tasks").eq("job_id", jobId).order("sort_order").order("created_at").many(),
        toTask);
}

// Asks for the whole inserted row back ("*") and maps the first row of the reply. An empty or
// non-array reply is an `invalid_response` error.
Result<core::JobTask> addJobTask(const BackendClient& backend, const std::string& jobId,
                                 const std::string& description) {
    auto rows = from(backend, "job_tasks").insert(Json{{"job_id", jobId}, {"description", description}}, "*");
    if (!rows) return rows.error();
    if (!rows->is_array() || rows->empty())
        return makeError("The backend did not answer the new task", "invalid_response");
    return core::mapJobTask((*rows)[0]);
}

// Completing a task sets `completed_at` to now. Uncompleting it writes JSON null there, so the
// earlier timestamp is cleared.
Result<void> toggleJobTask(const BackendClient& backend, const std::string& taskId, bool completed) {
    return done(
        from(backend, "job_tasks")
            .eq("id", taskId)
            .update(Json{{"completed", completed}, {"completed_at", completed ? Json(nowIso()) : Json()}}));
}

Result<void> deleteJobTask(const BackendClient& backend, const std::string& taskId) {
    return from(backend, "job_tasks").eq("id", taskId).remove();
}

Result<std::vector<core::JobPhoto>> getJobPhotos(const BackendClient& backend, const std::string& jobId) {
    return mapResult<core::JobPhoto>(
        from(backend, "job_photos").eq("job_id", jobId).order("created_at").many(), toJobPhoto);
}

// The file is uploaded before the `job_photos` row is written, so a failed upload returns before
// any row exists. The caption goes through `putNonEmpty`, and the mapped first reply row is
// returned.
Result<core::JobPhoto> uploadJobPhoto(const BackendClient& backend, const std::string& userId,
                                      const std::string& jobId, const FileData& file,
                                      const std::optional<std::string>& caption) {
    std::string path = jobPhotoPath(jobId, nowMillis(), file.name);
    if (auto stored = uploadObject(backend, kFileBucket, path, file, false); !stored) return stored.error();
    Json row{{"job_id", jobId}, {"storage_path", path}, {"file_name", file.name}, {"created_by_uid", userId}};
    putNonEmpty(row, "caption", caption);
    auto rows = from(backend, "job_photos").insert(row, "*");
    if (!rows) return rows.error();
    if (!rows->is_array() || rows->empty())
        return makeError("The backend did not answer the new photo", "invalid_response");
    return core::mapJobPhoto((*rows)[0]);
}

// The stored file is removed first and its result ignored, so the row is deleted even when the
// file removal fails.
Result<void> deleteJobPhoto(const BackendClient& backend, const core::JobPhoto& photo) {
    (void)removeObjects(backend, kFileBucket, {photo.storagePath});
    return from(backend, "job_photos").eq("id", photo.id).remove();
}

// ---- quotes and invoices -----------------------------------------------------------------------------

namespace {

// Turns computed line items into item-table rows, each linked to its parent through `parentKey`
// (for example `quote_id`) and keeping its `sortOrder`.
Json itemRows(const char* parentKey, const std::string& parentId, const LineItemTotals& totals) {
    Json rows = Json::array();
    for (const auto& i : totals.items)
        rows.push_back({{parentKey, parentId},
                        {"description", i.description},
                        {"quantity", i.quantity},
                        {"unit_price", i.unitPrice},
                        {"vat_rate", i.vatRate},
                        {"line_total", i.lineTotal},
                        {"sort_order", i.sortOrder}});
    return rows;
}

// Overwrites the three total fields in the row with the computed values.
void putTotals(Json& row, const LineItemTotals& totals) {
    row["subtotal"] = totals.subtotal;
    row["vat_amount"] = totals.vatAmount;
    row["total"] = totals.total;
}

// Inserts the document row, then its items in one request.
Result<std::string> insertDocument(const BackendClient& backend, const char* table, const char* itemTable,
                                   const char* parentKey, const Json& row, const LineItemTotals& totals) {
    // Items need the parent id, so the parent is inserted first. If the item insert fails, the
    // parent row remains and only the error is returned.
    auto id = insertedId(from(backend, table).insert(row, "id"));
    if (!id) return id;
    // With no items, no second request is made.
    if (!totals.items.empty()) {
        if (auto items = from(backend, itemTable).insert(itemRows(parentKey, *id, totals)); !items)
            return items.error();
    }
    return id;
}

// Replaces the items (when given) and updates the collected fields.
Result<void> updateDocument(const BackendClient& backend, const char* table, const char* itemTable,
                            const char* parentKey, const std::string& id, Json fields,
                            const std::optional<std::vector<LineItemDraft>>& items) {
    // When `items` is absent, the stored items and totals are left as they are. A present but
    // empty list removes every item and writes totals computed from no items.
    if (items) {
        LineItemTotals totals = computeLineItems(*items);
        putTotals(fields, totals);
        // Old items are deleted before new ones are inserted. If that insert fails, the function
        // returns before the field update, leaving the old items gone and the stored totals
        // unchanged.
        if (auto removed = from(backend, itemTable).eq(parentKey, id).remove(); !removed) return removed;
        if (!totals.items.empty()) {
            if (auto inserted = from(backend, itemTable).insert(itemRows(parentKey, id, totals)); !inserted)
                return inserted.error();
        }
    }
    // The object can only be empty when no items were given and no field changed, because
    // `putTotals` fills it whenever items are given.
    if (fields.empty()) return {};
    return done(from(backend, table).eq("id", id).update(fields));
}

// Reads the document and then its items, ordered by `sort_order`, and hands both to `map`. A
// missing document returns an empty optional without reading items, and an error from either read
// is passed on.
template <class Record, class Mapper, class ItemMapper>
Result<std::optional<Record>> getWithItems(const BackendClient& backend, const char* table,
                                           const char* itemTable, const char* parentKey,
                                           const std::string& id, Mapper map, ItemMapper mapItem) {
    auto row = from(backend, table).eq("id", id).maybeSingle();
    if (!row) return row.error();
    if (!*row) return std::optional<Record>{};
    auto items = from(backend, itemTable).eq(parentKey, id).order("sort_order").many();
    if (!items) return items.error();
    return std::optional<Record>(map(**row, mapRows<core::LineItem>(*items, mapItem)));
}

} // namespace

Result<std::vector<core::Quote>> getQuotesForUser(const BackendClient& backend, const std::string& userId,
                                                  const std::optional<std::string>& orgId) {
    return mergedRead<core::Quote>(
        orgId,
        [&] {
            return std::move(from(backend, "quotes").eq("created_by_uid", userId).order("created_at", false));
        },
        [&] { return std::move(from(backend, "quotes").eq("org_id", *orgId).order("created_at", false)); },
        toQuote, [](auto& list) { sortNewestFirst(list); });
}

Result<std::vector<core::Quote>> getQuotesForJob(const BackendClient& backend, const std::string& jobId) {
    return mapResult<core::Quote>(
        from(backend, "quotes").eq("job_id", jobId).order("created_at", false).many(), toQuote);
}

Result<std::vector<core::Quote>> getQuotesForClient(const BackendClient& backend,
                                                    const std::string& clientId) {
    return mapResult<core::Quote>(
        from(backend, "quotes").eq("client_id", clientId).order("created_at", false).many(), toQuote);
}

Result<std::optional<core::Quote>> getQuote(const BackendClient& backend, const std::string& id) {
    return getWithItems<core::Quote>(
        backend, "quotes", "quote_items", "quote_id", id,
        [](const Json& r, std::vector<core::LineItem> items) { return core::mapQuote(r, std::move(items)); },
        [](const Json& r) { return core::mapQuoteItem(r); });
}

Result<std::string> getNextQuoteNumber(const BackendClient& backend, const std::string& userId,
                                       const std::optional<std::string>& orgId) {
    return nextNumber(backend, "next_quote_number", userId, orgId);
}

// The status always starts as draft and the totals come from the given items. Optional ids and
// text go through `putNonEmpty`.
Result<std::string> addQuote(const BackendClient& backend, const NewQuote& q) {
    auto number = getNextQuoteNumber(backend, q.createdByUid, q.orgId);
    if (!number) return number.error();
    LineItemTotals totals = computeLineItems(q.items);
    Json row{{"created_by_uid", q.createdByUid},
             {"client_id", q.clientId},
             {"quote_number", *number},
             {"status", "draft"}};
    putTotals(row, totals);
    putNonEmpty(row, "org_id", q.orgId);
    putNonEmpty(row, "job_id", q.jobId);
    putPresentDate(row, "valid_until", q.validUntil);
    putNonEmpty(row, "notes", q.notes);
    putNonEmpty(row, "terms", q.terms);
    return insertDocument(backend, "quotes", "quote_items", "quote_id", row, totals);
}

// Setting the status to sent or accepted also stamps `sent_at` or `accepted_at` with the current
// time, and repeating the same status stamps it again. Any other status changes only the status
// field.
Result<void> updateQuote(const BackendClient& backend, const std::string& id, const QuoteChanges& c,
                         const std::optional<std::vector<LineItemDraft>>& items) {
    Json fields = Json::object();
    putPresent(fields, "notes", c.notes);
    putPresent(fields, "terms", c.terms);
    putPresentDate(fields, "valid_until", c.validUntil);
    if (c.status) {
        fields["status"] = *c.status;
        if (*c.status == "sent") fields["sent_at"] = nowIso();
        if (*c.status == "accepted") fields["accepted_at"] = nowIso();
    }
    return updateDocument(backend, "quotes", "quote_items", "quote_id", id, std::move(fields), items);
}

Result<void> deleteQuote(const BackendClient& backend, const std::string& id) {
    return from(backend, "quotes").eq("id", id).remove();
}

// Answers a quote through a backend procedure rather than a table update.
Result<void> respondToQuote(const BackendClient& backend, const std::string& quoteId, bool accept) {
    return done(rpc(backend, "respond_to_quote", Json{{"p_quote_id", quoteId}, {"p_accept", accept}}));
}

Result<std::vector<core::Invoice>> getInvoicesForUser(const BackendClient& backend, const std::string& userId,
                                                      const std::optional<std::string>& orgId) {
    return mergedRead<core::Invoice>(
        orgId,
        [&] {
            return std::move(
                from(backend, "invoices").eq("created_by_uid", userId).order("created_at", false));
        },
        [&] { return std::move(from(backend, "invoices").eq("org_id", *orgId).order("created_at", false)); },
        toInvoice, [](auto& list) { sortNewestFirst(list); });
}

namespace {
// Shared by the three lookups below: invoices whose given column equals the value, newest first.
Result<std::vector<core::Invoice>> invoicesWhere(const BackendClient& backend, const char* column,
                                                 const std::string& value) {
    return mapResult<core::Invoice>(
        from(backend, "invoices").eq(column, value).order("created_at", false).many(), toInvoice);
}
} // namespace

Result<std::vector<core::Invoice>> getInvoicesForJob(const BackendClient& backend, const std::string& jobId) {
    return invoicesWhere(backend, "job_id", jobId);
}
Result<std::vector<core::Invoice>> getInvoicesForClient(const BackendClient& backend,
                                                        const std::string& clientId) {
    return invoicesWhere(backend, "client_id", clientId);
}
Result<std::vector<core::Invoice>> getInvoicesForQuote(const BackendClient& backend,
                                                       const std::string& quoteId) {
    return invoicesWhere(backend, "quote_id", quoteId);
}

Result<std::optional<core::Invoice>> getInvoice(const BackendClient& backend, const std::string& id) {
    return getWithItems<core::Invoice>(
        backend, "invoices", "invoice_items", "invoice_id", id,
        [](const Json& r, std::vector<core::LineItem> items) {
            return core::mapInvoice(r, std::move(items));
        },
        [](const Json& r) { return core::mapInvoiceItem(r); });
}

Result<std::string> getNextInvoiceNumber(const BackendClient& backend, const std::string& userId,
                                         const std::optional<std::string>& orgId) {
    return nextNumber(backend, "next_invoice_number", userId, orgId);
}

// Issue and due dates are always written, as date-only strings from `core::formatDateOnly`.
Result<std::string> addInvoice(const BackendClient& backend, const NewInvoice& i) {
    auto number = getNextInvoiceNumber(backend, i.createdByUid, i.orgId);
    if (!number) return number.error();
    LineItemTotals totals = computeLineItems(i.items);
    Json row{{"created_by_uid", i.createdByUid},
             {"client_id", i.clientId},
             {"invoice_number", *number},
             {"status", "draft"},
             {"issue_date", core::formatDateOnly(i.issueDate)},
             {"due_date", core::formatDateOnly(i.dueDate)}};
    putTotals(row, totals);
    putNonEmpty(row, "org_id", i.orgId);
    putNonEmpty(row, "job_id", i.jobId);
    putNonEmpty(row, "quote_id", i.quoteId);
    putNonEmpty(row, "payment_terms", i.paymentTerms);
    putNonEmpty(row, "notes", i.notes);
    putNonEmpty(row, "terms", i.terms);
    return insertDocument(backend, "invoices", "invoice_items", "invoice_id", row, totals);
}

// Works like `updateQuote`, except that a status of sent or paid stamps `sent_at` or `paid_at`.
Result<void> updateInvoice(const BackendClient& backend, const std::string& id, const InvoiceChanges& c,
                           const std::optional<std::vector<LineItemDraft>>& items) {
    Json fields = Json::object();
    putPresent(fields, "notes", c.notes);
    putPresent(fields, "terms", c.terms);
    putPresentDate(fields, "issue_date", c.issueDate);
    putPresentDate(fields, "due_date", c.dueDate);
    putPresent(fields, "payment_terms", c.paymentTerms);
    putPresent(fields, "amount_paid", c.amountPaid);
    if (c.status) {
        fields["status"] = *c.status;
        if (*c.status == "sent") fields["sent_at"] = nowIso();
        if (*c.status == "paid") fields["paid_at"] = nowIso();
    }
    return updateDocument(backend, "invoices", "invoice_items", "invoice_id", id, std::move(fields), items);
}

Result<void> deleteInvoice(const BackendClient& backend, const std::string& id) {
    return from(backend, "invoices").eq("id", id).remove();
}

// ---- templates -----------------------------------------------------------------------------------

Result<std::vector<core::QuoteTemplate>> getQuoteTemplates(const BackendClient& backend) {
    // Templates are ordered by name, and the query itself applies no user or organisation filter.
    return mapResult<core::QuoteTemplate>(from(backend, "quote_templates").order("name").many(),
                                          [](const Json& r) { return core::mapQuoteTemplate(r); });
}
Result<std::vector<core::InvoiceTemplate>> getInvoiceTemplates(const BackendClient& backend) {
    return mapResult<core::InvoiceTemplate>(from(backend, "invoice_templates").order("name").many(),
                                            [](const Json& r) { return core::mapInvoiceTemplate(r); });
}
Result<std::vector<core::JobTemplate>> getJobTemplates(const BackendClient& backend) {
    return mapResult<core::JobTemplate>(from(backend, "job_templates").order("name").many(),
                                        [](const Json& r) { return core::mapJobTemplate(r); });
}

namespace {
// Asks for the whole inserted row back and maps the first returned row. An empty or non-array
// reply is an `invalid_response` error.
template <class Record, class Mapper>
Result<Record> insertTemplate(const BackendClient& backend, const char* table, const Json& row, Mapper map) {
    auto rows = from(backend, table).insert(row, "*");
    if (!rows) return rows.error();
    if (!rows->is_array() || rows->empty())
        return makeError("The backend did not answer the new template", "invalid_response");
    return map((*rows)[0]);
}
} // namespace

Result<core::QuoteTemplate> createQuoteTemplate(const BackendClient& backend, const std::string& userId,
                                                const std::string& orgId, const NewQuoteTemplate& t) {
    Json row{{"user_uid", userId},
             {"org_id", textOrNull(orgId)},
             {"name", t.name},
             {"items", core::templateItemsToJson(t.items)},
             {"notes", textOrNull(t.notes)},
             {"terms", textOrNull(t.terms)}};
    return insertTemplate<core::QuoteTemplate>(backend, "quote_templates", row,
                                               [](const Json& r) { return core::mapQuoteTemplate(r); });
}

// `due_days` is 30 when the draft gives none; the text fields go through `textOrNull`.
Result<core::InvoiceTemplate> createInvoiceTemplate(const BackendClient& backend, const std::string& userId,
                                                    const std::string& orgId, const NewInvoiceTemplate& t) {
    Json row{{"user_uid", userId},
             {"org_id", textOrNull(orgId)},
             {"name", t.name},
             {"items", core::templateItemsToJson(t.items)},
             {"payment_terms", textOrNull(t.paymentTerms)},
             {"notes", textOrNull(t.notes)},
             {"terms", textOrNull(t.terms)},
             {"due_days", t.dueDays.value_or(30)}};
    return insertTemplate<core::InvoiceTemplate>(backend, "invoice_templates", row,
                                                 [](const Json& r) { return core::mapInvoiceTemplate(r); });
}

// Unlike the other two template kinds, the name also goes through `textOrNull`.
Result<core::JobTemplate> createJobTemplate(const BackendClient& backend, const std::string& userId,
                                            const std::string& orgId, const NewJobTemplate& t) {
    Json row{{"user_uid", userId},
             {"org_id", textOrNull(orgId)},
             {"name", textOrNull(t.name)},
             {"title", textOrNull(t.title)},
             {"description", textOrNull(t.description)},
             {"default_cert_type", textOrNull(t.defaultCertType)}};
    return insertTemplate<core::JobTemplate>(backend, "job_templates", row,
                                             [](const Json& r) { return core::mapJobTemplate(r); });
}

Result<void> deleteQuoteTemplate(const BackendClient& backend, const std::string& id) {
    return from(backend, "quote_templates").eq("id", id).remove();
}
Result<void> deleteInvoiceTemplate(const BackendClient& backend, const std::string& id) {
    return from(backend, "invoice_templates").eq("id", id).remove();
}
Result<void> deleteJobTemplate(const BackendClient& backend, const std::string& id) {
    return from(backend, "job_templates").eq("id", id).remove();
}

} // namespace quorvel::data
