/*
 * Holds the database schema as an ordered list of numbered SQL scripts and applies the ones not
 * yet recorded. backendMigrations builds the list once. applyMigrations first makes sure the
 * schema_migrations bookkeeping table exists. It then walks the list in order, running each
 * unrecorded script and writing its version row in one transaction per migration. A migration
 * counts as done by its version number alone, so an applied script never runs again even if its
 * text changes, and new schema changes must go in as new entries.
 */
#include "quorvel/backend/migrations.h"

#include "quorvel/backend/crypto.h"
#include "quorvel/backend/store.h"

#include <fmt/format.h>

namespace quorvel::backend {

// Entries are applied in list order and identified only by version, so new changes are appended
// with a higher, unused number and the SQL of an applied entry is left alone. Version 1 creates
// the sign-in tables, with refresh and one-time tokens keyed by token_hash. Version 2 creates the
// application tables: timestamps are TEXT, amounts such as subtotal, total and unit_price are
// INTEGER, quantity and vat_rate are REAL, and JSON lists such as member_uids, trades and photos
// are TEXT defaulting to '[]'. Child tables declare ON DELETE CASCADE to their parent.
const std::vector<Migration>& backendMigrations() {
    // The property_members and org_members tables are derived from the member_uids JSON arrays by
    // triggers, so access checks can use an index. An insert adds one row per text entry, and an
    // update of member_uids deletes that id's rows and rebuilds them. Other column updates leave
    // them untouched. For example, '["u1","u1",7]' yields a single row for u1, because INSERT OR
    // IGNORE drops the duplicate and the number fails the type = 'text' filter. A NULL member_uids
    // counts as an empty list through COALESCE.
    static const std::vector<Migration> kMigrations = {
        {1, "accounts", R"sql(
CREATE TABLE auth_users (
    id TEXT PRIMARY KEY,
    email TEXT NOT NULL UNIQUE,
    password_hash TEXT NOT NULL,
    user_metadata TEXT NOT NULL DEFAULT '{}',
    role TEXT NOT NULL DEFAULT 'authenticated',
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL,
    last_sign_in_at TEXT
);
CREATE TABLE auth_sessions (
    id TEXT PRIMARY KEY,
    user_id TEXT NOT NULL REFERENCES auth_users(id) ON DELETE CASCADE,
    aal TEXT NOT NULL,
    amr TEXT NOT NULL,
    revoked INTEGER NOT NULL DEFAULT 0,
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL
);
CREATE INDEX auth_sessions_user ON auth_sessions(user_id);
CREATE TABLE auth_refresh_tokens (
    token_hash TEXT PRIMARY KEY,
    session_id TEXT NOT NULL REFERENCES auth_sessions(id) ON DELETE CASCADE,
    revoked INTEGER NOT NULL DEFAULT 0,
    created_at TEXT NOT NULL
);
CREATE INDEX auth_refresh_tokens_session ON auth_refresh_tokens(session_id);
CREATE TABLE auth_one_time_tokens (
    token_hash TEXT PRIMARY KEY,
    user_id TEXT NOT NULL REFERENCES auth_users(id) ON DELETE CASCADE,
    purpose TEXT NOT NULL,
    expires_at INTEGER NOT NULL,
    created_at TEXT NOT NULL
);
CREATE INDEX auth_one_time_tokens_user ON auth_one_time_tokens(user_id, purpose);
CREATE TABLE auth_factors (
    id TEXT PRIMARY KEY,
    user_id TEXT NOT NULL REFERENCES auth_users(id) ON DELETE CASCADE,
    factor_type TEXT NOT NULL,
    status TEXT NOT NULL,
    friendly_name TEXT,
    secret_sealed TEXT NOT NULL,
    last_used_step INTEGER NOT NULL DEFAULT -1,
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL
);
CREATE INDEX auth_factors_user ON auth_factors(user_id);
CREATE TABLE auth_challenges (
    id TEXT PRIMARY KEY,
    factor_id TEXT NOT NULL REFERENCES auth_factors(id) ON DELETE CASCADE,
    expires_at INTEGER NOT NULL,
    used INTEGER NOT NULL DEFAULT 0,
    created_at TEXT NOT NULL
);
CREATE INDEX auth_challenges_factor ON auth_challenges(factor_id);
CREATE TABLE auth_rate_limits (
    key TEXT PRIMARY KEY,
    window_start INTEGER NOT NULL,
    hits INTEGER NOT NULL
);
)sql"},
        {2, "rest tables", R"sql(
CREATE TABLE users (
    uid TEXT PRIMARY KEY,
    email TEXT,
    display_name TEXT,
    role TEXT,
    country TEXT,
    company TEXT,
    phone TEXT,
    org_id TEXT,
    trades TEXT DEFAULT '[]',
    engineer_profile TEXT,
    is_admin INTEGER NOT NULL DEFAULT 0,
    calendar_token TEXT UNIQUE,
    last_login_at TEXT,
    referred_by TEXT,
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL
);
CREATE INDEX users_org ON users(org_id);
CREATE INDEX users_created ON users(created_at);

CREATE TABLE properties (
    id TEXT PRIMARY KEY,
    address TEXT,
    postcode TEXT,
    property_type TEXT,
    owner_name TEXT,
    owner_email TEXT,
    notes TEXT,
    owner_id TEXT,
    client_id TEXT,
    member_uids TEXT NOT NULL DEFAULT '[]',
    org_id TEXT,
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL
);
CREATE INDEX properties_org ON properties(org_id, created_at);
CREATE INDEX properties_created ON properties(created_at);
CREATE INDEX properties_client ON properties(client_id);

-- Who is a member of which property, kept from properties.member_uids so that access checks use an index.
CREATE TABLE property_members (
    property_id TEXT NOT NULL REFERENCES properties(id) ON DELETE CASCADE,
    user_id TEXT NOT NULL,
    PRIMARY KEY (property_id, user_id)
) WITHOUT ROWID;
CREATE INDEX property_members_user ON property_members(user_id, property_id);
CREATE TRIGGER properties_members_insert AFTER INSERT ON properties BEGIN
    INSERT OR IGNORE INTO property_members (property_id, user_id)
        SELECT NEW.id, value FROM json_each(COALESCE(NEW.member_uids, '[]')) WHERE type = 'text';
END;
CREATE TRIGGER properties_members_update AFTER UPDATE OF member_uids ON properties BEGIN
    DELETE FROM property_members WHERE property_id = NEW.id;
    INSERT OR IGNORE INTO property_members (property_id, user_id)
        SELECT NEW.id, value FROM json_each(COALESCE(NEW.member_uids, '[]')) WHERE type = 'text';
END;

CREATE TABLE certificates (
    id TEXT PRIMARY KEY,
    type_code TEXT,
    type_name TEXT,
    country TEXT DEFAULT 'GB',
    property_id TEXT,
    job_id TEXT,
    issued_by_uid TEXT,
    issued_by_name TEXT,
    issue_date TEXT,
    expiry_date TEXT,
    pdf_url TEXT,
    file_name TEXT,
    notes TEXT,
    form_data TEXT,
    photos TEXT DEFAULT '[]',
    org_id TEXT,
    customer_reminder INTEGER,
    superseded_by TEXT,
    is_superseded INTEGER NOT NULL DEFAULT 0,
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL
);
CREATE INDEX certificates_issuer ON certificates(issued_by_uid, created_at);
CREATE INDEX certificates_org ON certificates(org_id, created_at);
CREATE INDEX certificates_property ON certificates(property_id, issue_date);
CREATE INDEX certificates_job ON certificates(job_id);
CREATE INDEX certificates_created ON certificates(created_at);

CREATE TABLE property_invites (
    id TEXT PRIMARY KEY,
    property_id TEXT,
    property_address TEXT,
    invited_by_uid TEXT,
    invited_by_name TEXT,
    invited_email TEXT,
    role TEXT,
    status TEXT NOT NULL DEFAULT 'pending',
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL
);
CREATE INDEX property_invites_inviter ON property_invites(invited_by_uid, created_at);
CREATE INDEX property_invites_email ON property_invites(lower(invited_email));
CREATE INDEX property_invites_property ON property_invites(property_id);

CREATE TABLE share_links (
    id TEXT PRIMARY KEY,
    certificate_id TEXT NOT NULL REFERENCES certificates(id) ON DELETE CASCADE,
    created_by_uid TEXT,
    expires_at TEXT,
    access_count INTEGER NOT NULL DEFAULT 0,
    active INTEGER NOT NULL DEFAULT 1,
    certificate TEXT,
    property_address TEXT,
    property_postcode TEXT,
    organisation TEXT,
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL
);
CREATE INDEX share_links_creator ON share_links(created_by_uid, created_at);
CREATE INDEX share_links_certificate ON share_links(certificate_id);

CREATE TABLE organisations (
    id TEXT PRIMARY KEY,
    name TEXT,
    logo_url TEXT,
    logo_path TEXT,
    phone TEXT,
    email TEXT,
    website TEXT,
    address TEXT,
    created_by_uid TEXT,
    member_uids TEXT NOT NULL DEFAULT '[]',
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL
);
CREATE INDEX organisations_creator ON organisations(created_by_uid);
CREATE INDEX organisations_created ON organisations(created_at);

-- Who is a member of which organisation, kept from organisations.member_uids.
CREATE TABLE org_members (
    org_id TEXT NOT NULL REFERENCES organisations(id) ON DELETE CASCADE,
    user_id TEXT NOT NULL,
    PRIMARY KEY (org_id, user_id)
) WITHOUT ROWID;
CREATE INDEX org_members_user ON org_members(user_id, org_id);
CREATE TRIGGER organisations_members_insert AFTER INSERT ON organisations BEGIN
    INSERT OR IGNORE INTO org_members (org_id, user_id)
        SELECT NEW.id, value FROM json_each(COALESCE(NEW.member_uids, '[]')) WHERE type = 'text';
END;
CREATE TRIGGER organisations_members_update AFTER UPDATE OF member_uids ON organisations BEGIN
    DELETE FROM org_members WHERE org_id = NEW.id;
    INSERT OR IGNORE INTO org_members (org_id, user_id)
        SELECT NEW.id, value FROM json_each(COALESCE(NEW.member_uids, '[]')) WHERE type = 'text';
END;

CREATE TABLE org_join_requests (
    id TEXT PRIMARY KEY,
    org_id TEXT NOT NULL REFERENCES organisations(id) ON DELETE CASCADE,
    user_id TEXT,
    user_name TEXT,
    user_email TEXT,
    status TEXT NOT NULL DEFAULT 'pending',
    responded_at TEXT,
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL
);
CREATE INDEX org_join_requests_org ON org_join_requests(org_id, created_at);
CREATE INDEX org_join_requests_user ON org_join_requests(user_id);

CREATE TABLE notifications (
    id TEXT PRIMARY KEY,
    user_id TEXT NOT NULL,
    type TEXT,
    title TEXT,
    body TEXT,
    link TEXT,
    read INTEGER NOT NULL DEFAULT 0,
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL
);
CREATE INDEX notifications_user ON notifications(user_id, created_at);

CREATE TABLE clients (
    id TEXT PRIMARY KEY,
    org_id TEXT,
    created_by_uid TEXT,
    name TEXT,
    contact_name TEXT,
    email TEXT,
    phone TEXT,
    address_line1 TEXT,
    address_line2 TEXT,
    city TEXT,
    county TEXT,
    postcode TEXT,
    notes TEXT,
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL
);
CREATE INDEX clients_creator ON clients(created_by_uid, name);
CREATE INDEX clients_org ON clients(org_id, name);

CREATE TABLE client_activity_log (
    id TEXT PRIMARY KEY,
    client_id TEXT NOT NULL REFERENCES clients(id) ON DELETE CASCADE,
    user_uid TEXT,
    org_id TEXT,
    activity_type TEXT,
    description TEXT,
    metadata TEXT,
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL
);
CREATE INDEX client_activity_client ON client_activity_log(client_id, created_at);
CREATE INDEX client_activity_user ON client_activity_log(user_uid);
CREATE INDEX client_activity_org ON client_activity_log(org_id);

CREATE TABLE jobs (
    id TEXT PRIMARY KEY,
    created_by_uid TEXT,
    client_id TEXT,
    org_id TEXT,
    property_id TEXT,
    job_number TEXT,
    title TEXT,
    description TEXT,
    status TEXT NOT NULL DEFAULT 'draft',
    assigned_to_uid TEXT,
    scheduled_date TEXT,
    completed_date TEXT,
    notes TEXT,
    default_cert_type TEXT,
    recurrence_rule TEXT,
    recurrence_end_date TEXT,
    parent_job_id TEXT,
    custom_status_id TEXT,
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL
);
CREATE INDEX jobs_creator ON jobs(created_by_uid, created_at);
CREATE INDEX jobs_org ON jobs(org_id, created_at);
CREATE INDEX jobs_client ON jobs(client_id, created_at);
CREATE INDEX jobs_property ON jobs(property_id);

CREATE TABLE job_tasks (
    id TEXT PRIMARY KEY,
    job_id TEXT NOT NULL REFERENCES jobs(id) ON DELETE CASCADE,
    description TEXT,
    completed INTEGER NOT NULL DEFAULT 0,
    completed_at TEXT,
    sort_order INTEGER NOT NULL DEFAULT 0,
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL
);
CREATE INDEX job_tasks_job ON job_tasks(job_id, sort_order, created_at);

CREATE TABLE job_photos (
    id TEXT PRIMARY KEY,
    job_id TEXT NOT NULL REFERENCES jobs(id) ON DELETE CASCADE,
    storage_path TEXT,
    file_name TEXT,
    caption TEXT,
    created_by_uid TEXT,
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL
);
CREATE INDEX job_photos_job ON job_photos(job_id, created_at);

CREATE TABLE quotes (
    id TEXT PRIMARY KEY,
    created_by_uid TEXT,
    client_id TEXT,
    org_id TEXT,
    job_id TEXT,
    quote_number TEXT,
    status TEXT NOT NULL DEFAULT 'draft',
    valid_until TEXT,
    subtotal INTEGER NOT NULL DEFAULT 0,
    vat_amount INTEGER NOT NULL DEFAULT 0,
    total INTEGER NOT NULL DEFAULT 0,
    notes TEXT,
    terms TEXT,
    pdf_url TEXT,
    sent_at TEXT,
    accepted_at TEXT,
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL
);
CREATE INDEX quotes_creator ON quotes(created_by_uid, created_at);
CREATE INDEX quotes_org ON quotes(org_id, created_at);
CREATE INDEX quotes_job ON quotes(job_id);
CREATE INDEX quotes_client ON quotes(client_id);

CREATE TABLE quote_items (
    id TEXT PRIMARY KEY,
    quote_id TEXT NOT NULL REFERENCES quotes(id) ON DELETE CASCADE,
    description TEXT,
    quantity REAL NOT NULL DEFAULT 1,
    unit_price INTEGER NOT NULL DEFAULT 0,
    vat_rate REAL NOT NULL DEFAULT 0,
    line_total INTEGER NOT NULL DEFAULT 0,
    sort_order INTEGER NOT NULL DEFAULT 0,
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL
);
CREATE INDEX quote_items_quote ON quote_items(quote_id, sort_order);

CREATE TABLE invoices (
    id TEXT PRIMARY KEY,
    created_by_uid TEXT,
    client_id TEXT,
    org_id TEXT,
    job_id TEXT,
    quote_id TEXT,
    invoice_number TEXT,
    status TEXT NOT NULL DEFAULT 'draft',
    issue_date TEXT,
    due_date TEXT,
    payment_terms TEXT,
    subtotal INTEGER NOT NULL DEFAULT 0,
    vat_amount INTEGER NOT NULL DEFAULT 0,
    total INTEGER NOT NULL DEFAULT 0,
    amount_paid INTEGER NOT NULL DEFAULT 0,
    notes TEXT,
    terms TEXT,
    pdf_url TEXT,
    sent_at TEXT,
    paid_at TEXT,
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL
);
CREATE INDEX invoices_creator ON invoices(created_by_uid, created_at);
CREATE INDEX invoices_org ON invoices(org_id, created_at);
CREATE INDEX invoices_job ON invoices(job_id);
CREATE INDEX invoices_client ON invoices(client_id);
CREATE INDEX invoices_quote ON invoices(quote_id);

CREATE TABLE invoice_items (
    id TEXT PRIMARY KEY,
    invoice_id TEXT NOT NULL REFERENCES invoices(id) ON DELETE CASCADE,
    description TEXT,
    quantity REAL NOT NULL DEFAULT 1,
    unit_price INTEGER NOT NULL DEFAULT 0,
    vat_rate REAL NOT NULL DEFAULT 0,
    line_total INTEGER NOT NULL DEFAULT 0,
    sort_order INTEGER NOT NULL DEFAULT 0,
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL
);
CREATE INDEX invoice_items_invoice ON invoice_items(invoice_id, sort_order);

CREATE TABLE quote_templates (
    id TEXT PRIMARY KEY,
    user_uid TEXT,
    org_id TEXT,
    name TEXT,
    items TEXT DEFAULT '[]',
    notes TEXT,
    terms TEXT,
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL
);
CREATE INDEX quote_templates_user ON quote_templates(user_uid);
CREATE INDEX quote_templates_org ON quote_templates(org_id);

CREATE TABLE invoice_templates (
    id TEXT PRIMARY KEY,
    user_uid TEXT,
    org_id TEXT,
    name TEXT,
    items TEXT DEFAULT '[]',
    notes TEXT,
    terms TEXT,
    payment_terms TEXT,
    due_days INTEGER DEFAULT 30,
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL
);
CREATE INDEX invoice_templates_user ON invoice_templates(user_uid);
CREATE INDEX invoice_templates_org ON invoice_templates(org_id);

CREATE TABLE job_templates (
    id TEXT PRIMARY KEY,
    user_uid TEXT,
    org_id TEXT,
    name TEXT,
    title TEXT,
    description TEXT,
    default_cert_type TEXT,
    default_quote_template_id TEXT,
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL
);
CREATE INDEX job_templates_user ON job_templates(user_uid);
CREATE INDEX job_templates_org ON job_templates(org_id);

CREATE TABLE referrals (
    id TEXT PRIMARY KEY,
    referrer_uid TEXT,
    referred_uid TEXT,
    referral_code TEXT,
    status TEXT NOT NULL DEFAULT 'pending',
    qualified_at TEXT,
    rewarded_at TEXT,
    reward_amount INTEGER,
    reward_currency TEXT,
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL
);
CREATE INDEX referrals_referrer ON referrals(referrer_uid, created_at);
CREATE INDEX referrals_referred ON referrals(referred_uid);

CREATE TABLE referral_codes (
    id TEXT PRIMARY KEY,
    user_id TEXT NOT NULL UNIQUE,
    code TEXT NOT NULL UNIQUE,
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL
);

CREATE TABLE form_drafts (
    id TEXT PRIMARY KEY,
    user_id TEXT NOT NULL,
    form_type TEXT NOT NULL,
    form_data TEXT,
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL,
    UNIQUE (user_id, form_type)
);

CREATE TABLE feedback (
    id TEXT PRIMARY KEY,
    user_id TEXT,
    user_email TEXT,
    user_name TEXT,
    page_url TEXT,
    category TEXT NOT NULL DEFAULT 'general',
    message TEXT,
    rating INTEGER CHECK (rating IS NULL OR rating BETWEEN 1 AND 5),
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL
);
CREATE INDEX feedback_created ON feedback(created_at);

CREATE TABLE reminder_preferences (
    id TEXT PRIMARY KEY,
    user_id TEXT NOT NULL UNIQUE,
    enabled INTEGER NOT NULL DEFAULT 1,
    digest_enabled INTEGER DEFAULT 1,
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL
);

CREATE TABLE qb_connections (
    id TEXT PRIMARY KEY,
    user_uid TEXT,
    org_id TEXT,
    realm_id TEXT,
    company_name TEXT,
    is_sandbox INTEGER NOT NULL DEFAULT 0,
    connected_at TEXT,
    disconnected_at TEXT,
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL
);
CREATE INDEX qb_connections_user ON qb_connections(user_uid);
CREATE INDEX qb_connections_org ON qb_connections(org_id);

CREATE TABLE qb_invoice_sync (
    id TEXT PRIMARY KEY,
    connection_id TEXT,
    invoice_id TEXT NOT NULL REFERENCES invoices(id) ON DELETE CASCADE,
    qb_invoice_id TEXT,
    qb_doc_number TEXT,
    sync_status TEXT NOT NULL DEFAULT 'pending',
    last_synced_at TEXT,
    last_error TEXT,
    qb_balance REAL,
    qb_total_paid REAL,
    payment_checked_at TEXT,
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL
);
CREATE INDEX qb_invoice_sync_invoice ON qb_invoice_sync(invoice_id);

CREATE TABLE xero_connections (
    id TEXT PRIMARY KEY,
    user_uid TEXT,
    org_id TEXT,
    tenant_id TEXT,
    company_name TEXT,
    connected_at TEXT,
    disconnected_at TEXT,
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL
);
CREATE INDEX xero_connections_user ON xero_connections(user_uid);
CREATE INDEX xero_connections_org ON xero_connections(org_id);

CREATE TABLE xero_invoice_sync (
    id TEXT PRIMARY KEY,
    connection_id TEXT,
    invoice_id TEXT NOT NULL REFERENCES invoices(id) ON DELETE CASCADE,
    xero_invoice_id TEXT,
    xero_invoice_number TEXT,
    sync_status TEXT NOT NULL DEFAULT 'pending',
    last_synced_at TEXT,
    last_error TEXT,
    xero_amount_due REAL,
    xero_amount_paid REAL,
    payment_checked_at TEXT,
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL
);
CREATE INDEX xero_invoice_sync_invoice ON xero_invoice_sync(invoice_id);

CREATE TABLE stripe_connections (
    id TEXT PRIMARY KEY,
    user_uid TEXT,
    org_id TEXT,
    stripe_account_id TEXT,
    account_name TEXT,
    charges_enabled INTEGER NOT NULL DEFAULT 0,
    connected_at TEXT,
    disconnected_at TEXT,
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL
);
CREATE INDEX stripe_connections_user ON stripe_connections(user_uid);
CREATE INDEX stripe_connections_org ON stripe_connections(org_id);

-- Counters behind next_job_number, next_quote_number and next_invoice_number.
CREATE TABLE number_sequences (
    scope TEXT NOT NULL,
    kind TEXT NOT NULL,
    last_value INTEGER NOT NULL,
    PRIMARY KEY (scope, kind)
) WITHOUT ROWID;

-- Stored files (the bytes live under DIR/storage/<bucket>/<path>).
CREATE TABLE storage_objects (
    bucket TEXT NOT NULL,
    path TEXT NOT NULL,
    content_type TEXT NOT NULL,
    size INTEGER NOT NULL,
    owner_id TEXT,
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL,
    PRIMARY KEY (bucket, path)
);
)sql"},
    };
    // kMigrations is a function-local static, so it is built on the first call and the returned
    // reference stays valid for the rest of the run.
    return kMigrations;
}

// Returns how many migrations this call ran. That is 0 when all versions are already recorded, and
// 1 when versions 1 and 2 are listed but only 1 is recorded. It stops at the first failing step
// and returns that error. Steps before it ran in their own db.transaction calls, and steps after
// it are not attempted.
Result<int> applyMigrations(Database& db, const std::vector<Migration>& migrations) {
    // A leased connection is used only to create the bookkeeping table. A connect error is passed
    // back unchanged.
    auto lease = db.connect();
    if (!lease) return lease.error();
    // IF NOT EXISTS makes this a no-op on every start after the first. The table has to exist
    // before any step below can look up a version in it.
    auto created = (*lease)->executeScript("CREATE TABLE IF NOT EXISTS schema_migrations ("
                                           "version INTEGER PRIMARY KEY, name TEXT NOT NULL, applied_at TEXT NOT NULL)");
    if (!created) return created.error();
    // The lease is released before the loop, so it is not held while each step runs on the
    // Connection that db.transaction hands to its callback.
    lease->reset();
    int applied = 0;
    for (const Migration& m : migrations) {
        // The callback returns true when it ran the script and false when the version was already
        // recorded. The lookup, the script and the version row all share this one transaction.
        auto step = db.transaction<bool>([&](Connection& c) -> Result<bool> {
            // Checked inside the transaction: two instances starting at once apply each change once.
            auto seen = c.query("SELECT 1 FROM schema_migrations WHERE version = $1", {std::int64_t{m.version}});
            if (!seen) return seen.error();
            // A recorded version is skipped without looking at its SQL, so editing an applied
            // script has no effect on an existing database.
            if (!seen->rows.empty()) return false;
            // executeScript runs the whole multi-statement text in one call, such as the many
            // CREATE statements of version 2.
            if (auto run = c.executeScript(m.sql); !run) {
                Error e = run.error();
                // The error keeps its code and status; only the message gains the version and
                // name, for example "Migration 2 (rest tables) failed: " followed by the
                // database's own message.
                e.message = fmt::format("Migration {} ({}) failed: {}", m.version, m.name, e.message);
                return e;
            }
            // The version row is written in the same transaction as the script, with applied_at
            // set to isoTime of the current time.
            auto recorded = c.query("INSERT INTO schema_migrations (version, name, applied_at) VALUES ($1, $2, $3)",
                                    {std::int64_t{m.version}, m.name, isoTime(nowMillis())});
            if (!recorded) return recorded.error();
            return true;
        });
        // An error from any step ends the run here, and the count of earlier steps is not
        // returned.
        if (!step) return step.error();
        // false means the version was already recorded, possibly by another instance, so it does
        // not count.
        if (*step) ++applied;
    }
    return applied;
}

} // namespace quorvel::backend
