#include "table-catalogue.h"

#include <algorithm>
#include <map>

namespace quorvel::backend {
namespace {

using T = ColumnType;
using M = Grant::Match;

// Fixed SQL for custom grants: the organisations and properties the caller ($me) belongs to.
const std::string kMyOrgs = "(SELECT org_id FROM org_members WHERE user_id = $me)";
const std::string kMyProperties = "(SELECT property_id FROM property_members WHERE user_id = $me UNION "
                                  "SELECT p.id FROM properties p JOIN org_members m ON m.org_id = p.org_id "
                                  "WHERE m.user_id = $me)";

ColumnDef col(std::string name, ColumnType type = T::Text) { return {std::move(name), type}; }
ColumnDef owner(std::string name, Owner kind) {
    ColumnDef c{std::move(name), kind == Owner::UserList ? T::TextList : T::Text};
    c.owner = kind;
    return c;
}
ColumnDef userOwner(std::string name) { return owner(std::move(name), Owner::User); }
ColumnDef orgOwner() { return owner("org_id", Owner::Org); }

// Every table has an id (unless keyed otherwise) and the two times the backend keeps.
TableDef table(std::string name, std::vector<ColumnDef> columns, std::vector<Grant> grants) {
    TableDef t;
    t.name = std::move(name);
    t.columns.push_back(col("id"));
    for (auto& c : columns) t.columns.push_back(std::move(c));
    t.columns.push_back(col("created_at", T::Timestamp));
    t.columns.push_back(col("updated_at", T::Timestamp));
    t.grants = std::move(grants);
    return t;
}

Grant byUser(std::string column, unsigned permissions = kAll) { return {M::User, std::move(column), permissions}; }
Grant byOrg(unsigned permissions = kAll) { return {M::Org, "org_id", permissions}; }
Grant byParent(std::string column, std::string parent, unsigned permissions = kAll) {
    return {M::Parent, std::move(column), permissions, std::move(parent)};
}
Grant custom(unsigned permissions, std::string condition, std::vector<std::string> onlyColumns = {}) {
    return {M::Custom, "", permissions, "", std::move(condition), std::move(onlyColumns)};
}
Grant publicById(std::string column, std::string condition) {
    return {M::PublicById, std::move(column), kRead, "", std::move(condition)};
}

// The line items of a quote or invoice.
std::vector<ColumnDef> itemColumns(const char* parentKey) {
    return {col(parentKey),        col("description"),         col("quantity", T::Number),
            col("unit_price", T::Integer), col("vat_rate", T::Number), col("line_total", T::Integer),
            col("sort_order", T::Integer)};
}

std::vector<TableDef> buildCatalogue() {
    std::vector<TableDef> all;

    // Accounts' profiles, keyed by the authentication user id. Every signed-in user may read the uid and
    // display name of anyone (referral look-ups and member lists show names); colleagues in one
    // organisation see each other's profiles; the calendar token stays with its owner.
    {
        TableDef users;
        users.name = "users";
        users.key = "uid";
        users.sharedRows = true;
        users.columns = {userOwner("uid"),
                         col("email"),
                         col("display_name"),
                         col("role"),
                         col("country"),
                         col("company"),
                         col("phone"),
                         orgOwner(),
                         col("trades", T::TextList),
                         col("engineer_profile", T::Json),
                         col("is_admin", T::Boolean),
                         col("calendar_token"),
                         col("last_login_at", T::Timestamp),
                         col("referred_by"),
                         col("created_at", T::Timestamp),
                         col("updated_at", T::Timestamp)};
        for (auto& c : users.columns) {
            c.shared = c.name == "uid" || c.name == "display_name";
            c.adminOnly = c.name == "is_admin";
            c.ownerOnly = c.name == "calendar_token";
        }
        users.uniqueKeys = {{"calendar_token"}};
        // The creator of an organisation points an approved member's profile at it (joining by request).
        users.grants = {byUser("uid", kRead | kInsert | kUpdate), byOrg(kRead),
                        custom(kUpdate,
                               "t.uid IN (SELECT m.user_id FROM org_members m JOIN organisations o ON o.id = m.org_id "
                               "WHERE o.created_by_uid = $me)",
                               {"org_id"})};
        // A visitor signing up with a referral link reads the referrer's name, and only that.
        users.grants.push_back(publicById("uid", "t.uid IN (SELECT user_id FROM referral_codes)"));
        users.visitorsSeeSharedOnly = true;
        all.push_back(std::move(users));
    }

    // Properties are reached by their members (the membership is indexed in property_members) and by
    // the organisation they belong to; their owner (owner_id, set only to oneself or by an owner
    // invitation) reads them.
    all.push_back(table("properties",
                        {col("address"), col("postcode"), col("property_type"), col("owner_name"), col("owner_email"),
                         col("notes"), userOwner("owner_id"), col("client_id"), owner("member_uids", Owner::UserList),
                         orgOwner()},
                        {{M::PropertyMember, "id", kAll}, byOrg(), byUser("owner_id", kRead)}));

    // Certificates: the issuer and the organisation change them; members of the property read them. A
    // certificate is written only for a property the writer reaches (nobody adds to a stranger's list).
    all.push_back(table("certificates",
                        {col("type_code"), col("type_name"), col("country"), col("property_id"), col("job_id"),
                         userOwner("issued_by_uid"), col("issued_by_name"), col("issue_date", T::Date),
                         col("expiry_date", T::Date), col("pdf_url"), col("file_name"), col("notes"),
                         col("form_data", T::Json), col("photos", T::Json), orgOwner(),
                         col("customer_reminder", T::Boolean), col("superseded_by"),
                         col("is_superseded", T::Boolean)},
                        {byUser("issued_by_uid", kRead | kDelete), byOrg(kRead | kDelete),
                         custom(kInsert | kUpdate, "(t.issued_by_uid = $me OR t.org_id IN " + kMyOrgs +
                                                       ") AND (t.property_id IS NULL OR t.property_id IN " +
                                                       kMyProperties + ")"),
                         {M::PropertyMember, "property_id", kRead}}));

    // Invitations: members of a property invite to it; the invited address reads them and answers (status
    // only); members of the property see them.
    all.push_back(table("property_invites",
                        {col("property_id"), col("property_address"), userOwner("invited_by_uid"),
                         col("invited_by_name"), col("invited_email"), col("role"), col("status")},
                        {byUser("invited_by_uid", kRead | kDelete),
                         custom(kInsert, "t.invited_by_uid = $me AND t.property_id IN " + kMyProperties),
                         {M::Email, "invited_email", kRead},
                         {M::Email, "invited_email", kUpdate, "", "", {"status"}},
                         {M::PropertyMember, "property_id", kRead}}));

    // Share links: the creator owns them; anyone holding the token reads an active, unexpired link.
    all.push_back(table("share_links",
                        {col("certificate_id"), userOwner("created_by_uid"), col("expires_at", T::Timestamp),
                         col("access_count", T::Integer), col("active", T::Boolean), col("certificate", T::Json),
                         col("property_address"), col("property_postcode"), col("organisation", T::Json)},
                        {byUser("created_by_uid", kRead | kUpdate | kDelete),
                         custom(kInsert, "t.created_by_uid = $me AND t.certificate_id IN (SELECT c.id FROM "
                                         "certificates c WHERE c.issued_by_uid = $me OR c.org_id IN " + kMyOrgs + ")"),
                         publicById("id", "t.active = 1 AND t.expires_at >= strftime('%Y-%m-%dT%H:%M:%fZ', 'now')")}));

    // Organisations: every signed-in user may read id, name and creator (joining by id and join requests
    // need them); members read and edit the rest; the creator deletes. Membership changes only through
    // quorvel_add_org_member / quorvel_remove_org_member.
    {
        TableDef orgs = table("organisations",
                              {col("name"), col("logo_url"), col("logo_path"), col("phone"), col("email"),
                               col("website"), col("address"), userOwner("created_by_uid"),
                               owner("member_uids", Owner::UserList)},
                              {byUser("created_by_uid"), {M::UserList, "member_uids", kRead | kUpdate}});
        orgs.sharedRows = true;
        for (auto& c : orgs.columns) c.shared = c.name == "id" || c.name == "name" || c.name == "created_by_uid";
        all.push_back(std::move(orgs));
    }

    all.push_back(table("org_join_requests",
                        {col("org_id"), userOwner("user_id"), col("user_name"), col("user_email"), col("status"),
                         col("responded_at", T::Timestamp)},
                        {byUser("user_id", kRead | kInsert), {M::OrgCreator, "org_id", kRead | kUpdate}}));

    // Notifications are the recipient's. Besides their own, users may write exactly one kind for someone
    // else: the join-request notice to the creator of an organisation they have a pending request with.
    all.push_back(table("notifications",
                        {col("user_id"), col("type"), col("title"), col("body"), col("link"), col("read", T::Boolean)},
                        {byUser("user_id", kRead | kUpdate | kDelete),
                         custom(kInsert, "t.user_id = $me OR (t.type = 'org_join_request' AND t.user_id IN ("
                                         "SELECT o.created_by_uid FROM organisations o JOIN org_join_requests r "
                                         "ON r.org_id = o.id WHERE r.user_id = $me AND r.status = 'pending'))")}));

    all.push_back(table("clients",
                        {orgOwner(), userOwner("created_by_uid"), col("name"), col("contact_name"), col("email"),
                         col("phone"), col("address_line1"), col("address_line2"), col("city"), col("county"),
                         col("postcode"), col("notes")},
                        {byUser("created_by_uid"), byOrg()}));

    all.push_back(table("client_activity_log",
                        {col("client_id"), userOwner("user_uid"), orgOwner(), col("activity_type"), col("description"),
                         col("metadata", T::Json)},
                        {byUser("user_uid", kRead | kUpdate | kDelete), byOrg(kRead | kUpdate | kDelete),
                         byParent("client_id", "clients", kRead | kInsert)}));

    all.push_back(table("jobs",
                        {userOwner("created_by_uid"), col("client_id"), orgOwner(), col("property_id"),
                         col("job_number"), col("title"), col("description"), col("status"), col("assigned_to_uid"),
                         col("scheduled_date", T::Date), col("completed_date", T::Date), col("notes"),
                         col("default_cert_type"), col("recurrence_rule"), col("recurrence_end_date", T::Date),
                         col("parent_job_id"), col("custom_status_id")},
                        {byUser("created_by_uid"), byOrg()}));

    all.push_back(table("job_tasks",
                        {col("job_id"), col("description"), col("completed", T::Boolean),
                         col("completed_at", T::Timestamp), col("sort_order", T::Integer)},
                        {byParent("job_id", "jobs")}));

    all.push_back(table("job_photos",
                        {col("job_id"), col("storage_path"), col("file_name"), col("caption"),
                         userOwner("created_by_uid")},
                        {byParent("job_id", "jobs")}));

    // Quotes: also readable by id without sign-in, for the public quote page.
    all.push_back(table("quotes",
                        {userOwner("created_by_uid"), col("client_id"), orgOwner(), col("job_id"), col("quote_number"),
                         col("status"), col("valid_until", T::Date), col("subtotal", T::Integer),
                         col("vat_amount", T::Integer), col("total", T::Integer), col("notes"), col("terms"),
                         col("pdf_url"), col("sent_at", T::Timestamp), col("accepted_at", T::Timestamp)},
                        {byUser("created_by_uid"), byOrg(), publicById("id", "1")}));
    all.push_back(table("quote_items", itemColumns("quote_id"),
                        {byParent("quote_id", "quotes"), publicById("quote_id", "1")}));

    all.push_back(table("invoices",
                        {userOwner("created_by_uid"), col("client_id"), orgOwner(), col("job_id"), col("quote_id"),
                         col("invoice_number"), col("status"), col("issue_date", T::Date), col("due_date", T::Date),
                         col("payment_terms"), col("subtotal", T::Integer), col("vat_amount", T::Integer),
                         col("total", T::Integer), col("amount_paid", T::Integer), col("notes"), col("terms"),
                         col("pdf_url"), col("sent_at", T::Timestamp), col("paid_at", T::Timestamp)},
                        {byUser("created_by_uid"), byOrg()}));
    all.push_back(table("invoice_items", itemColumns("invoice_id"), {byParent("invoice_id", "invoices")}));

    all.push_back(table("quote_templates",
                        {userOwner("user_uid"), orgOwner(), col("name"), col("items", T::Json), col("notes"),
                         col("terms")},
                        {byUser("user_uid"), byOrg()}));
    all.push_back(table("invoice_templates",
                        {userOwner("user_uid"), orgOwner(), col("name"), col("items", T::Json), col("notes"),
                         col("terms"), col("payment_terms"), col("due_days", T::Integer)},
                        {byUser("user_uid"), byOrg()}));
    all.push_back(table("job_templates",
                        {userOwner("user_uid"), orgOwner(), col("name"), col("title"), col("description"),
                         col("default_cert_type"), col("default_quote_template_id")},
                        {byUser("user_uid"), byOrg()}));

    // Referrals: the referred user records one (status pending, someone else as referrer) and may move it
    // to qualified; rewards and rejections are the administrators'.
    all.push_back(table("referrals",
                        {col("referrer_uid"), userOwner("referred_uid"), col("referral_code"), col("status"),
                         col("qualified_at", T::Timestamp), col("rewarded_at", T::Timestamp),
                         col("reward_amount", T::Integer), col("reward_currency")},
                        {byUser("referrer_uid", kRead), byUser("referred_uid", kRead),
                         custom(kInsert, "t.referred_uid = $me AND t.referrer_uid <> $me AND t.status = 'pending'"),
                         custom(kUpdate, "t.referred_uid = $me AND t.status IN ('pending', 'qualified')",
                                {"status", "qualified_at", "updated_at"})}));

    // Referral codes are handed out publicly, so every signed-in user may look one up, and a visitor
    // signing up may read the one code they hold (by the code itself, never a list).
    {
        TableDef codes = table("referral_codes", {userOwner("user_id"), col("code")},
                               {byUser("user_id"), publicById("code", "1")});
        codes.sharedRows = true;
        for (auto& c : codes.columns) c.shared = true;
        codes.uniqueKeys = {{"code"}, {"user_id"}};
        all.push_back(std::move(codes));
    }

    {
        TableDef drafts = table("form_drafts", {userOwner("user_id"), col("form_type"), col("form_data", T::Json)},
                                {byUser("user_id")});
        drafts.uniqueKeys = {{"user_id", "form_type"}};
        all.push_back(std::move(drafts));
    }

    // Feedback is written by its sender and read by administrators only.
    all.push_back(table("feedback",
                        {userOwner("user_id"), col("user_email"), col("user_name"), col("page_url"), col("category"),
                         col("message"), col("rating", T::Integer)},
                        {byUser("user_id", kInsert)}));

    {
        TableDef prefs = table("reminder_preferences",
                               {userOwner("user_id"), col("enabled", T::Boolean), col("digest_enabled", T::Boolean)},
                               {byUser("user_id")});
        prefs.uniqueKeys = {{"user_id"}};
        all.push_back(std::move(prefs));
    }

    // Accounting and payment connections are written by the backend's functions; users only read them.
    all.push_back(table("qb_connections",
                        {userOwner("user_uid"), orgOwner(), col("realm_id"), col("company_name"),
                         col("is_sandbox", T::Boolean), col("connected_at", T::Timestamp),
                         col("disconnected_at", T::Timestamp)},
                        {byUser("user_uid", kRead), byOrg(kRead)}));
    all.push_back(table("qb_invoice_sync",
                        {col("connection_id"), col("invoice_id"), col("qb_invoice_id"), col("qb_doc_number"),
                         col("sync_status"), col("last_synced_at", T::Timestamp), col("last_error"),
                         col("qb_balance", T::Number), col("qb_total_paid", T::Number),
                         col("payment_checked_at", T::Timestamp)},
                        {byParent("invoice_id", "invoices", kRead)}));
    all.push_back(table("xero_connections",
                        {userOwner("user_uid"), orgOwner(), col("tenant_id"), col("company_name"),
                         col("connected_at", T::Timestamp), col("disconnected_at", T::Timestamp)},
                        {byUser("user_uid", kRead), byOrg(kRead)}));
    all.push_back(table("xero_invoice_sync",
                        {col("connection_id"), col("invoice_id"), col("xero_invoice_id"), col("xero_invoice_number"),
                         col("sync_status"), col("last_synced_at", T::Timestamp), col("last_error"),
                         col("xero_amount_due", T::Number), col("xero_amount_paid", T::Number),
                         col("payment_checked_at", T::Timestamp)},
                        {byParent("invoice_id", "invoices", kRead)}));
    all.push_back(table("stripe_connections",
                        {userOwner("user_uid"), orgOwner(), col("stripe_account_id"), col("account_name"),
                         col("charges_enabled", T::Boolean), col("connected_at", T::Timestamp),
                         col("disconnected_at", T::Timestamp)},
                        {byUser("user_uid", kRead), byOrg(kRead)}));
    return all;
}

} // namespace

const ColumnDef* TableDef::column(const std::string& columnName) const {
    for (const auto& c : columns) {
        if (c.name == columnName) return &c;
    }
    return nullptr;
}

bool TableDef::isUniqueKey(std::vector<std::string> columnNames) const {
    std::sort(columnNames.begin(), columnNames.end());
    if (columnNames == std::vector<std::string>{key}) return true;
    for (auto k : uniqueKeys) {
        std::sort(k.begin(), k.end());
        if (k == columnNames) return true;
    }
    return false;
}

const std::vector<TableDef>& tableCatalogue() {
    static const std::vector<TableDef> kTables = buildCatalogue();
    return kTables;
}

const TableDef* findTable(const std::string& name) {
    static const std::map<std::string, const TableDef*> kByName = [] {
        std::map<std::string, const TableDef*> m;
        for (const auto& t : tableCatalogue()) m.emplace(t.name, &t);
        return m;
    }();
    auto it = kByName.find(name);
    return it == kByName.end() ? nullptr : it->second;
}

} // namespace quorvel::backend
