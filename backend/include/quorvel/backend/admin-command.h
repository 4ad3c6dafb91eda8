#pragma once
// Operator commands run instead of the server.

#include <string>

#include "quorvel/backend/settings.h"

namespace quorvel::backend {

// Sets or clears `users.is_admin` of the profile with that e-mail address; answers the exit status.
int runAdminCommand(const BackendSettings& settings, const std::string& email, bool grant);

} // namespace quorvel::backend
