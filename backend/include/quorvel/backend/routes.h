#pragma once
// Route registration, all in one place per area. Handlers receive the services by reference.

namespace httplib {
class Server;
}

namespace quorvel::backend {

struct Services;

// Logging, JSON error pages, body limits and the exception barrier shared by every route.
void installServerBasics(httplib::Server& server, Services& services);
// /auth/v1: accounts, sessions, password reset and second factors.
void registerAuthRoutes(httplib::Server& server, Services& services);
// /rest/v1/rpc: stored procedures.
void registerRpcRoutes(httplib::Server& server, Services& services);
// /rest/v1/{table}: the tables of the catalogue under their access rules.
void registerRestRoutes(httplib::Server& server, Services& services);
// /storage/v1: the file buckets.
void registerStorageRoutes(httplib::Server& server, Services& services);
// /functions/v1: server-side functions (calendar feed, e-mails; integrations answer "not configured").
void registerFunctionRoutes(httplib::Server& server, Services& services);

} // namespace quorvel::backend
