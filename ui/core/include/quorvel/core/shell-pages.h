#pragma once
// Screens of the shell itself: the not-found screen and the visitors' landing page.

#include "quorvel/core/page-frame.h"

namespace quorvel::core {

// `NotFoundPage`: any path that is not in the route table.
HttpResponse NotFoundPage(const RequestContext& ctx);

// `LandingPage`: what visitors see at "/"; leads to "/login" and "/signup".
HttpResponse LandingPage(const RequestContext& ctx);

// Registers the shell's own routes ("/", "/landing").
void registerShellRoutes(Router& router);

} // namespace quorvel::core
