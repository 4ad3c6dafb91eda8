// /rest/v1/rpc/{name}: stored procedures, looked up in one table by name.

#include "auth-store.h"
#include "quorvel/backend/crypto.h"
#include "quorvel/backend/http-helpers.h"
#include "quorvel/backend/routes.h"
#include "quorvel/backend/services.h"

#include <httplib.h>

#include <map>

namespace quorvel::backend {
namespace {

using nlohmann::json;
using Procedure = Result<json> (*)(Services&, const Caller&, const json& args);

Error permissionDenied(std::string message) { return makeError(std::move(message), "42501", 401); }

// Removes every second factor of the caller. A verified factor can only be removed from a session that
// passed it (aal2); unverified ones (an abandoned set-up) can always go.
Result<json> clearMfaFactors(Services& s, const Caller& caller, const json& args) {
    if (!caller.isUser()) return permissionDenied("permission denied for function clear_mfa_factors");
    if (!args.empty()) {
        return makeError("Could not find the function quorvel.clear_mfa_factors with these arguments", "PGRST202", 404);
    }
    auto done = s.db->transaction<bool>([&](Connection& c) -> Result<bool> {
        auto factors = listFactors(c, caller.userId);
        if (!factors) return factors.error();
        if (hasVerifiedFactor(*factors) && caller.aal != "aal2") {
            return makeError("Removing a verified second factor needs a session verified with it (aal2)", "42501", 403);
        }
        auto gone = c.query("DELETE FROM auth_factors WHERE user_id = $1", {caller.userId});
        if (!gone) return gone.error();
        return true;
    });
    if (!done) return done.error();
    return json(nullptr);
}

const std::map<std::string, Procedure>& procedures() {
    static const std::map<std::string, Procedure> kProcedures = {
        {"clear_mfa_factors", clearMfaFactors},
    };
    return kProcedures;
}

} // namespace

void registerRpcRoutes(httplib::Server& server, Services& services) {
    server.Post(R"(/rest/v1/rpc/([A-Za-z0-9_]+))",
                withCaller(services, ErrorShape::Rest,
                           [&services](const httplib::Request& req, httplib::Response& res, const Caller& caller) {
                               std::string profile = req.get_header_value("Content-Profile");
                               if (!profile.empty() && profile != "quorvel") {
                                   return sendRestError(res, makeError("The schema must be one of the following: quorvel",
                                                                       "PGRST106", 406));
                               }
                               auto it = procedures().find(req.matches[1]);
                               if (it == procedures().end()) {
                                   return sendRestError(res, makeError("Could not find the function quorvel." +
                                                                           std::string(req.matches[1]),
                                                                       "PGRST202", 404));
                               }
                               auto args = readJsonObject(req);
                               if (!args) return sendRestError(res, args.error());
                               auto answer = it->second(services, caller, *args);
                               if (!answer) return sendRestError(res, answer.error());
                               sendJson(res, 200, *answer);
                           }));
}

} // namespace quorvel::backend
