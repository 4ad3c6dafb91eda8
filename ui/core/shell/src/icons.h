/*
 * Produces the shell's inline SVG icons as Html values. named maps an icon name to its path
 * markup, and svg wraps that markup in one shared 24 by 24 outline element with round strokes. The
 * result is built with Html::trusted, so it is inserted without escaping. Through named, the
 * markup that reaches svg always comes from the string literals in this file.
 */
#pragma once
// Inline icons of the shell (constants of this code base, so trusted markup).

#include <string>

#include "quorvel/core/html.h"

namespace quorvel::core::icons {

// paths is appended as is inside the svg element. aria-hidden marks the icon as decorative, and
// stroke="currentColor" makes it take the surrounding text colour.
inline Html svg(const char* paths) {
    return Html::trusted(std::string(R"(<svg class="icon" viewBox="0 0 24 24" fill="none" stroke="currentColor" )"
                                     R"(stroke-width="2" stroke-linecap="round" stroke-linejoin="round" aria-hidden="true">)") +
                         paths + "</svg>");
}

// Names are compared one by one, by exact and case-sensitive equality, against the fixed list
// below.
inline Html named(const std::string& name) {
    if (name == "home") return svg(R"(<path d="M3 11l9-8 9 8"/><path d="M5 10v10h14V10"/>)");
    if (name == "briefcase") return svg(R"(<rect x="3" y="7" width="18" height="13" rx="2"/><path d="M8 7V5h8v2"/>)");
    if (name == "file") return svg(R"(<path d="M14 3H6v18h12V7z"/><path d="M14 3v4h4"/>)");
    if (name == "receipt") return svg(R"(<path d="M6 3h12v18l-3-2-3 2-3-2-3 2z"/><path d="M9 8h6M9 12h6"/>)");
    if (name == "user") return svg(R"(<circle cx="12" cy="8" r="4"/><path d="M4 21c0-4 4-7 8-7s8 3 8 7"/>)");
    if (name == "chart") return svg(R"(<path d="M4 20V10M10 20V4M16 20v-7M22 20H2"/>)");
    if (name == "building") return svg(R"(<rect x="4" y="3" width="16" height="18"/><path d="M9 7h2M13 7h2M9 11h2M13 11h2M10 21v-4h4v4"/>)");
    if (name == "search") return svg(R"(<circle cx="11" cy="11" r="7"/><path d="M21 21l-5-5"/>)");
    if (name == "shield") return svg(R"(<path d="M12 22s8-4 8-10V5l-8-3-8 3v7c0 6 8 10 8 10z"/>)");
    if (name == "bell") return svg(R"(<path d="M18 8a6 6 0 0 0-12 0c0 7-3 9-3 9h18s-3-2-3-9"/><path d="M13.7 21a2 2 0 0 1-3.4 0"/>)");
    if (name == "logout") return svg(R"(<path d="M9 21H5V3h4"/><path d="M16 17l5-5-5-5M21 12H9"/>)");
    if (name == "menu") return svg(R"(<path d="M3 6h18M3 12h18M3 18h18"/>)");
    if (name == "message") return svg(R"(<path d="M21 15a2 2 0 0 1-2 2H7l-4 4V5a2 2 0 0 1 2-2h14a2 2 0 0 1 2 2z"/>)");
    if (name == "close") return svg(R"(<path d="M18 6L6 18M6 6l12 12"/>)");
    if (name == "warning") return svg(R"(<path d="M12 3l10 18H2z"/><path d="M12 10v4M12 18h.01"/>)");
    if (name == "copy") return svg(R"(<rect x="9" y="9" width="12" height="12" rx="2"/><path d="M5 15H3V3h12v2"/>)");
    if (name == "check") return svg(R"(<path d="M20 6L9 17l-5-5"/>)");
    if (name == "star") return svg(R"(<path d="M12 2l3 7h7l-5.5 4.5 2 7.5-6.5-4.5-6.5 4.5 2-7.5L2 9h7z"/>)");
    // An unknown name yields empty Html, so the icon simply renders nothing.
    return Html();
}

} // namespace quorvel::core::icons
