// /functions/v1/{name}: server-side functions. The calendar feed is reached by address (calendar apps
// send no keys; the token is the authority). The e-mail functions need a signed-in caller who may change
// the record they send. The payment and accounting functions answer "not configured" until those
// integrations are built.

#include "access.h"
#include "icalendar.h"
#include "quorvel/backend/crypto.h"
#include "quorvel/backend/http-helpers.h"
#include "quorvel/backend/routes.h"
#include "quorvel/backend/services.h"

#include <fmt/format.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <map>

namespace quorvel::backend {
namespace {

using nlohmann::json;

Error functionError(std::string message, std::string code, int status) {
    return makeError(std::move(message), std::move(code), status);
}

// "£12.34" from minor units.
std::string money(std::int64_t pence) {
    // The sign is taken apart so division and remainder work on a positive amount: -1234 gives
    // "-£12.34" and 5 gives "£0.05".
    std::string sign = pence < 0 ? "-" : "";
    std::int64_t a = std::llabs(pence);
    return fmt::format("{}£{}.{:02d}", sign, a / 100, a % 100);
}

// "31/12/2026" from a stored date or date-time.
std::string ukDate(const std::string& iso) {
    // Only the first ten characters are read, so a date-time works too: YYYY-MM-DD becomes
    // DD/MM/YYYY; shorter text is returned unchanged.
    if (iso.size() < 10) return iso;
    return iso.substr(8, 2) + "/" + iso.substr(5, 2) + "/" + iso.substr(0, 4);
}

std::string siteDomain(const std::string& siteUrl) {
    std::string host = siteUrl.substr(siteUrl.find("://") == std::string::npos ? 0 : siteUrl.find("://") + 3);
    return host.substr(0, host.find_first_of("/:"));
}

// The one row of `table` with `id` that the caller may change, with the chosen columns; 404 otherwise.
Result<Row> ownedRow(Connection& c, const AccessContext& access, const char* table, const std::string& id,
                     const std::string& columns) {
    SqlParams params;
    // The id and the access predicate add their values to the same SqlParams, so placeholder
    // numbers stay consistent in one statement.
    std::string key = params.add(id);
    // The update rule is used rather than the read rule, so a record the caller can only see is
    // refused like one that does not exist.
    std::string predicate = rowPredicate(*findTable(table), "t", kUpdate, access, params);
    auto r = c.query("SELECT " + columns + " FROM " + std::string(table) + " t WHERE t.id = " + key + " AND (" +
                         predicate + ")",
                     params.values());
    if (!r) return r.error();
    // A missing and a forbidden record get the same 404, so the answer does not reveal which.
    if (r->rows.empty()) return functionError(std::string("No such record, or not yours to send"), "not_found", 404);
    return r->rows[0];
}

Result<std::string> idField(const json& body, const char* name) {
    auto it = body.find(name);
    // A missing key, a non-string value and an empty string all give the same 400.
    if (it == body.end() || !it->is_string() || it->get<std::string>().empty()) {
        return functionError(std::string(name) + " is required", "invalid_request", 400);
    }
    return it->get<std::string>();
}

// The name a document is sent under: the organisation's, else the sender's company or display name.
std::string senderName(Connection& c, const std::string& orgId, const std::string& userId) {
    // An empty org id becomes NULL through NULLIF, falling back to the sender's own org_id; "own"
    // is the company name, else the display name.
    auto r = c.query("SELECT (SELECT name FROM organisations WHERE id = COALESCE(NULLIF($1, ''), "
                     "(SELECT org_id FROM users WHERE uid = $2))) AS org, "
                     "(SELECT COALESCE(company, display_name) FROM users WHERE uid = $2) AS own",
                     {orgId, userId});
    if (r && !r->rows.empty()) {
        if (!r->rows[0].text("org").empty()) return r->rows[0].text("org");
        if (!r->rows[0].text("own").empty()) return r->rows[0].text("own");
    }
    // A failed query or two empty names fall back to a fixed name; the query error is not passed
    // on.
    return "Quorvel";
}

Result<std::string> itemLines(Connection& c, const char* table, const char* parentKey, const std::string& parentId) {
    auto items = c.query(fmt::format("SELECT description, quantity, unit_price, line_total FROM {} WHERE {} = $1 "
                                     "ORDER BY sort_order",
                                     table, parentKey),
                         {parentId});
    if (!items) return items.error();
    std::string text;
    for (const Row& r : items->rows) {
        const Value& q = r.at("quantity");
        // The quantity may arrive as a real or an integer; anything else, such as NULL, counts as
        // 0.
        double quantity = std::holds_alternative<double>(q) ? std::get<double>(q)
                          : std::holds_alternative<std::int64_t>(q) ? static_cast<double>(std::get<std::int64_t>(q))
                                                                    : 0.0;
        // {:g} drops a needless fraction: a line reads "- Service x 2 @ £40.00 = £80.00", and 1.5
        // prints as "1.5".
        text += fmt::format("- {} x {:g} @ {} = {}\n", r.text("description"), quantity, money(r.integer("unit_price")),
                            money(r.integer("line_total")));
    }
    return text;
}

// ---- e-mail functions ------------------------------------------------------------------------------------

// A reminder to the property's owner (its owner e-mail) that a certificate has expired or expires soon.
Result<json> sendLandlordReminder(Services& s, const Caller& caller, const json& body) {
    auto certId = idField(body, "certificateId");
    if (!certId) return certId.error();
    // A plain connection without a transaction, since this function writes nothing.
    auto lease = s.db->connect();
    if (!lease) return lease.error();
    Connection& c = **lease;
    auto access = loadAccessContext(c, caller);
    if (!access) return access.error();
    auto cert = ownedRow(c, *access, "certificates", *certId,
                         "t.type_name, t.expiry_date, t.issued_by_name, t.property_id");
    if (!cert) return cert.error();
    auto property = c.query("SELECT address, owner_name, owner_email FROM properties WHERE id = $1",
                            {cert->text("property_id")});
    if (!property) return property.error();
    // Both a missing property row and an empty owner address give the same 400.
    if (property->rows.empty() || property->rows[0].text("owner_email").empty()) {
        return functionError("The property has no owner e-mail address", "no_recipient", 400);
    }
    const Row& p = property->rows[0];
    std::string expiry = cert->text("expiry_date");
    // Compares text against today's UTC date prefix: an expiry of today is not yet expired, and an
    // empty expiry never is.
    bool expired = !expiry.empty() && expiry < isoTime(nowMillis()).substr(0, 10);
    std::string owner = p.text("owner_name").empty() ? "there" : p.text("owner_name");
    MailMessage m;
    m.to = p.text("owner_email");
    m.subject = fmt::format("Reminder: {} at {} {}", cert->text("type_name"), p.text("address"),
                            expired ? "has expired" : "is expiring soon");
    m.textBody = fmt::format("Hello {},\n\nThis is a reminder that the {} certificate for {} {}{}.\n\n"
                             "Please arrange a renewal with {}.\n\nSent with Quorvel\n",
                             owner, cert->text("type_name"), p.text("address"), expired ? "expired" : "expires",
                             expiry.empty() ? "" : " on " + ukDate(expiry),
                             cert->text("issued_by_name").empty() ? "your engineer" : cert->text("issued_by_name"));
    // Any mailer failure becomes a 502, and its own error is not passed on.
    if (auto sent = s.mailer->send(m); !sent) return functionError("The e-mail could not be sent", "mail_failed", 502);
    return json{{"success", true}};
}

// Sends a quote or an invoice to its client's e-mail address and marks a draft as sent.
Result<json> sendDocument(Services& s, const Caller& caller, const json& body, bool quote) {
    auto id = idField(body, quote ? "quoteId" : "invoiceId");
    if (!id) return id.error();
    // The reads and the draft-to-sent update share one transaction, which returns the built
    // message for sending once it has committed.
    auto done = s.db->transaction<MailMessage>([&](Connection& c) -> Result<MailMessage> {
        auto access = loadAccessContext(c, caller);
        if (!access) return access.error();
        // Quotes have no amount paid or payment terms, so their select supplies 0 and NULL under
        // the invoice aliases, letting the code below read one row shape for both.
        auto doc = quote ? ownedRow(c, *access, "quotes", *id,
                                    "t.quote_number AS number, t.client_id, t.org_id, t.created_by_uid, t.status, "
                                    "t.subtotal, t.vat_amount, t.total, 0 AS amount_paid, t.valid_until AS due, "
                                    "t.notes, t.terms, NULL AS payment_terms")
                         : ownedRow(c, *access, "invoices", *id,
                                    "t.invoice_number AS number, t.client_id, t.org_id, t.created_by_uid, t.status, "
                                    "t.subtotal, t.vat_amount, t.total, t.amount_paid, t.due_date AS due, t.notes, "
                                    "t.terms, t.payment_terms");
        if (!doc) return doc.error();
        auto client = c.query("SELECT name, contact_name, email FROM clients WHERE id = $1", {doc->text("client_id")});
        if (!client) return client.error();
        if (client->rows.empty() || client->rows[0].text("email").empty()) {
            return functionError("Client has no email address", "no_recipient", 400);
        }
        const Row& cl = client->rows[0];
        // Items come from the child table whose foreign key matches the document kind, in
        // sort_order.
        auto items = itemLines(c, quote ? "quote_items" : "invoice_items", quote ? "quote_id" : "invoice_id", *id);
        if (!items) return items.error();
        std::string from = senderName(c, doc->text("org_id"), doc->text("created_by_uid"));
        std::string greeting = cl.text("contact_name").empty() ? cl.text("name") : cl.text("contact_name");
        std::string kind = quote ? "Quote" : "Invoice";
        MailMessage m;
        m.to = cl.text("email");
        m.subject = fmt::format("{} {} from {}", kind, doc->text("number"), from);
        std::string text = fmt::format("Hello {},\n\nPlease find {} {} from {} below.\n\n{}\nSubtotal: {}\nVAT: {}\nTotal: {}\n",
                                       greeting.empty() ? "there" : greeting, quote ? "quote" : "invoice",
                                       doc->text("number"), from, *items, money(doc->integer("subtotal")),
                                       money(doc->integer("vat_amount")), money(doc->integer("total")));
        if (!quote) {
            // Amount due is total less amount paid: a total of 12000 and 5000 paid gives "£70.00".
            text += fmt::format("Amount due: {}\n", money(doc->integer("total") - doc->integer("amount_paid")));
            if (!doc->text("due").empty()) text += "Due date: " + ukDate(doc->text("due")) + "\n";
            if (!doc->text("payment_terms").empty()) text += "Payment terms: " + doc->text("payment_terms") + "\n";
        } else {
            if (!doc->text("due").empty()) text += "Valid until: " + ukDate(doc->text("due")) + "\n";
            // The link joins the configured public site URL and the quote id.
            text += fmt::format("\nView and answer the quote online: {}/quote/{}\n", s.settings.publicSiteUrl, *id);
        }
        if (!doc->text("notes").empty()) text += "\nNotes: " + doc->text("notes") + "\n";
        if (!doc->text("terms").empty()) text += "\nTerms: " + doc->text("terms") + "\n";
        m.textBody = text + "\nSent with Quorvel\n";
        // Only drafts change status; sending again leaves the status and sent_at of a sent
        // document untouched.
        if (doc->text("status") == "draft") {
            std::string now = isoTime(nowMillis());
            // The table name comes from the quote flag, and the same timestamp fills sent_at and
            // updated_at.
            auto marked = c.query(fmt::format("UPDATE {} SET status = 'sent', sent_at = $1, updated_at = $1 WHERE id = $2",
                                              quote ? "quotes" : "invoices"),
                                  {now, *id});
            if (!marked) return marked.error();
        }
        return m;
    });
    if (!done) return done.error();
    // Sent after the commit: a failed send leaves the document marked sent, and the caller sees the failure.
    if (auto sent = s.mailer->send(*done); !sent) return functionError("The e-mail could not be sent", "mail_failed", 502);
    return json{{"success", true}};
}

Result<json> sendQuoteEmail(Services& s, const Caller& c, const json& b) { return sendDocument(s, c, b, true); }
Result<json> sendInvoiceEmail(Services& s, const Caller& c, const json& b) { return sendDocument(s, c, b, false); }

using Function = Result<json> (*)(Services&, const Caller&, const json&);

// The function-local static is built once on first use, and the language makes that initialisation
// thread-safe.
const std::map<std::string, Function>& functions() {
    static const std::map<std::string, Function> kFunctions = {
        {"send-landlord-reminder", sendLandlordReminder},
        {"send-quote-email", sendQuoteEmail},
        {"send-invoice-email", sendInvoiceEmail},
    };
    return kFunctions;
}

// The integrations that are not built yet, with the service each belongs to.
const char* integrationOf(const std::string& name) {
    static const std::map<std::string, const char*> kIntegrations = {
        {"qb-token-exchange", "QuickBooks"},   {"qb-sync-invoice", "QuickBooks"},   {"qb-check-payment", "QuickBooks"},
        {"qb-disconnect", "QuickBooks"},       {"xero-token-exchange", "Xero"},     {"xero-sync-invoice", "Xero"},
        {"xero-check-payment", "Xero"},        {"xero-disconnect", "Xero"},         {"stripe-connect", "Stripe"},
        {"stripe-create-payment", "Stripe"},   {"stripe-disconnect", "Stripe"},
    };
    auto it = kIntegrations.find(name);
    // nullptr means the name is not a pending integration.
    return it == kIntegrations.end() ? nullptr : it->second;
}

// ---- calendar feed ---------------------------------------------------------------------------------------

void calendarFeed(Services& s, const httplib::Request& req, httplib::Response& res) {
    // A missing token parameter gives an empty string, which fails the length check below.
    std::string token = req.get_param_value("token");
    auto lease = s.db->connect();
    if (!lease) return sendRestError(res, lease.error());
    Connection& c = **lease;
    std::optional<std::string> owner;
    // Tokens outside 16 to 200 characters are never looked up and end in the same 404 as unknown
    // ones.
    if (token.size() >= 16 && token.size() <= 200) {
        auto user = c.query("SELECT uid FROM users WHERE calendar_token = $1", {token});
        if (!user) return sendRestError(res, user.error());
        if (!user->rows.empty()) owner = user->rows[0].text("uid");
    }
    // An unknown or revoked token learns nothing, not even whether it ever existed.
    if (!owner) return sendRestError(res, functionError("Calendar not found", "not_found", 404));

    // The owner's own and organisation rows, as their lists show them.
    Caller caller;
    // A caller standing for the token's owner lets the ordinary row rules decide what the feed
    // holds.
    caller.role = "authenticated";
    caller.userId = *owner;
    auto access = loadAccessContext(c, caller);
    if (!access) return sendRestError(res, access.error());
    // Admin rights are cleared so an admin's feed holds only rows their own lists show, not every
    // row.
    access->admin = false;
    std::string domain = siteDomain(s.settings.publicSiteUrl);
    std::vector<CalendarEvent> events;

    SqlParams cp;
    // Each query gets its own SqlParams because placeholders are numbered per statement.
    std::string certRule = rowPredicate(*findTable("certificates"), "t", kRead, *access, cp);
    // Superseded certificates and those without an expiry are left out; rowid orders rows sharing
    // a date.
    auto certs = c.query("SELECT t.id, t.type_name, t.expiry_date, p.address FROM certificates t LEFT JOIN properties p "
                         "ON p.id = t.property_id WHERE t.expiry_date IS NOT NULL AND t.is_superseded = 0 AND (" +
                             certRule + ") ORDER BY t.expiry_date, t.rowid",
                         cp.values());
    if (!certs) return sendRestError(res, certs.error());
    for (const Row& r : certs->rows) {
        CalendarEvent e;
        std::string type = r.text("type_name").empty() ? "Certificate" : r.text("type_name");
        // Joining kind, row id and site domain keeps each row one stable event across feed
        // refreshes.
        e.uid = "cert-" + r.text("id") + "@" + domain;
        e.date = r.text("expiry_date");
        e.summary = type + " expires";
        e.location = r.text("address");
        e.description = type + (e.location.empty() ? "" : " at " + e.location) + " expires on this date.";
        // Each certificate gets two reminders, 7 and 30 days before its expiry; jobs get none.
        e.alarms = {{"-P7D", type + " expires in 7 days"}, {"-P30D", type + " expires in 30 days"}};
        events.push_back(std::move(e));
    }
    SqlParams jp;
    std::string jobRule = rowPredicate(*findTable("jobs"), "t", kRead, *access, jp);
    // Unscheduled and cancelled jobs are left out.
    auto jobs = c.query("SELECT t.id, t.title, t.description, t.scheduled_date, p.address FROM jobs t LEFT JOIN properties p "
                        "ON p.id = t.property_id WHERE t.scheduled_date IS NOT NULL AND t.status <> 'cancelled' AND (" +
                            jobRule + ") ORDER BY t.scheduled_date, t.rowid",
                        jp.values());
    if (!jobs) return sendRestError(res, jobs.error());
    for (const Row& r : jobs->rows) {
        CalendarEvent e;
        e.uid = "job-" + r.text("id") + "@" + domain;
        e.date = r.text("scheduled_date");
        e.summary = r.text("title").empty() ? "Job" : r.text("title");
        e.description = r.text("description");
        e.location = r.text("address");
        events.push_back(std::move(e));
    }
    std::string now = isoTime(nowMillis()); // 2026-01-31T09:05:00.000Z
    // Compacts the ISO time to the basic form YYYYMMDDTHHMMSSZ, dropping separators and
    // milliseconds.
    std::string stamp = now.substr(0, 4) + now.substr(5, 2) + now.substr(8, 2) + "T" + now.substr(11, 2) +
                        now.substr(14, 2) + now.substr(17, 2) + "Z";
    res.status = 200;
    // no-store keeps caches from serving one owner's feed again after the token changes.
    res.set_header("Cache-Control", "no-store");
    res.set_content(buildCalendar(domain, stamp, events), "text/calendar; charset=utf-8");
}

} // namespace

void registerFunctionRoutes(httplib::Server& server, Services& services) {
    // The feed is a GET outside withCaller, so calendar apps that send no keys reach it; the named
    // functions are POSTs.
    server.Get("/functions/v1/calendar-feed",
               [&services](const httplib::Request& req, httplib::Response& res) { calendarFeed(services, req, res); });
    server.Post(R"(/functions/v1/([a-z0-9-]+))",
                withCaller(services, ErrorShape::Rest,
                           [&services](const httplib::Request& req, httplib::Response& res, const Caller& caller) {
                               std::string name = req.matches[1];
                               // Pending integrations answer 501 before the lookup and before the
                               // signed-in check, so any authenticated caller gets that answer.
                               if (const char* service = integrationOf(name)) {
                                   return sendRestError(res, functionError(fmt::format("{} is not configured", service),
                                                                           "not_configured", 501));
                               }
                               auto it = functions().find(name);
                               if (it == functions().end()) {
                                   return sendRestError(res, functionError("Function not found: " + name, "not_found", 404));
                               }
                               // withCaller has already authenticated the request; this further
                               // demands a signed-in user rather than a key alone.
                               if (!caller.isUser()) {
                                   return sendRestError(res, functionError("This function needs a signed-in user",
                                                                           "no_authorization", 401));
                               }
                               // The body is parsed only after the caller passes, and an empty
                               // body becomes an empty object.
                               auto body = readJsonObject(req);
                               if (!body) return sendRestError(res, body.error());
                               auto answer = it->second(services, caller, *body);
                               if (!answer) return sendRestError(res, answer.error());
                               sendJson(res, 200, *answer);
                           }));
}

} // namespace quorvel::backend
