// The signed-in route table. Screens that have not been built yet answer, inside the layout and behind
// their guard, with an honest note; their own modules replace these entries.

#include "quorvel/core/shell.h"
#include "shell-internal.h"

namespace quorvel::core {

namespace {

// path is handed to router.add as is. screen serves both as the route's screen name and as the
// page's data-screen attribute. title is both the page title and the h1 text.
struct PendingScreen {
    const char* path;
    const char* screen;
    const char* title;
};

// Patterns with ":id" or ":localId" segments are passed to Router unchanged; Router decides how
// they match.
constexpr PendingScreen kPending[] = {
    {"/properties", "PropertiesPage", "Properties"},
    {"/properties/new", "AddPropertyPage", "Add Property"},
    {"/properties/:id", "PropertyDetailPage", "Property"},
    {"/portfolio", "PortfolioPage", "Portfolio"},
    {"/certificates", "CertificatesPage", "Certificates"},
    {"/certificates/new", "AddCertificatePage", "Add Certificate"},
    {"/certificates/:id", "CertificateDetailPage", "Certificate"},
    {"/certificates/new/form", "GenericCertFormPage", "New Certificate"},
    {"/jobs", "JobsPage", "Jobs"},
    {"/jobs/new", "CreateJobPage", "New Job"},
    {"/jobs/:id", "JobDetailPage", "Job"},
    {"/clients", "ClientsPage", "Clients"},
    {"/clients/new", "AddClientPage", "Add Client"},
    {"/clients/:id", "ClientDetailPage", "Client"},
    {"/quotes/new", "QuoteBuilderPage", "New Quote"},
    {"/quotes/pending/:localId", "PendingQuotePage", "Pending Quote"},
    {"/quotes/:id", "QuoteDetailPage", "Quote"},
    {"/quotes/:id/edit", "QuoteEditPage", "Edit Quote"},
    {"/invoices", "InvoicesPage", "Invoices"},
    {"/invoices/new", "InvoiceBuilderPage", "New Invoice"},
    {"/invoices/pending/:localId", "PendingInvoicePage", "Pending Invoice"},
    {"/invoices/:id", "InvoiceDetailPage", "Invoice"},
    {"/invoices/:id/edit", "InvoiceEditPage", "Edit Invoice"},
    {"/search", "SearchPage", "Search"},
    {"/account/quickbooks/callback", "QbCallbackPage", "QuickBooks"},
    {"/account/xero/callback", "XeroCallbackPage", "Xero"},
    {"/account/stripe/callback", "StripeCallbackPage", "Stripe"},
};

} // namespace

// Each entry gets its own handler, guarded by SignedIn, that captures title and screen as
// std::string values and s by reference. It renders a heading and a short note inside inLayout.
// registerSessionRoutes calls this last.
void registerPendingScreens(Router& router, ShellServices& s) {
    for (const auto& p : kPending) {
        std::string title = p.title;
        std::string screen = p.screen;
        router.add(p.path, p.screen, Guard::SignedIn, [&s, title, screen](const RequestContext& ctx) {
            Html main = el("section", {attr("class", "page"), attr("data-screen", screen)},
                           {el("h1", {Html(title)}),
                            el("p", {attr("class", "muted")}, {Html("This screen is not available in this version yet.")})});
            return inLayout(ctx, s, {title, true}, main);
        });
    }
}

} // namespace quorvel::core
