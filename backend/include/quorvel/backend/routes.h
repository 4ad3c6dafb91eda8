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

} // namespace quorvel::backend
