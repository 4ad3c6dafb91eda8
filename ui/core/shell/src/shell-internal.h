#pragma once
// Pieces shared by the shell's screens.

#include <string>

#include "quorvel/core/html.h"
#include "quorvel/core/router.h"

namespace quorvel::core {

struct ShellServices;

std::string trim(const std::string& s);
// Keeps the digits of `s`, at most `max` of them.
std::string digitsOnly(const std::string& s, size_t max);
Html formError(const std::string& message);
Html authCard(const std::string& screen, const std::string& subtitle, const Html& content);
Html textField(const std::string& label, const std::string& name, const std::string& type, const std::string& value,
               const std::string& placeholder, bool required, const Attrs& extra = {});
Html submitButton(const std::string& label, const std::string& busyLabel, const Attrs& extra = {});

// "/account" (with the two-factor section for administrators) and the administration home.
void registerAccountRoutes(Router& router, ShellServices& services);
// The signed-in routes whose screens come later.
void registerPendingScreens(Router& router, ShellServices& services);

} // namespace quorvel::core
