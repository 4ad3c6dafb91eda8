#pragma once
// iCalendar (RFC 5545) text for the calendar feed: content lines with CRLF ends, TEXT escaping (3.3.11)
// and folding of lines longer than 75 octets (3.1) without splitting a UTF-8 character.

#include <string>
#include <string_view>
#include <vector>

namespace quorvel::backend {

// Escapes a TEXT value: backslash, semicolon and comma get a backslash; line breaks become "\n".
std::string icalEscape(std::string_view text);

// Folds one content line (without its CRLF) into lines of at most 75 octets, continuation lines
// starting with one space; answers the folded text ending in CRLF.
std::string icalFold(std::string_view line);

struct CalendarEvent {
    std::string uid;
    std::string date;        // YYYY-MM-DD, an all-day event
    std::string summary;
    std::string description; // empty: none
    std::string location;    // empty: none
    std::vector<std::pair<std::string, std::string>> alarms; // (trigger such as "-P7D", description)
};

// The whole calendar: VCALENDAR with PRODID "-//Quorvel//<domain>//EN", one VEVENT per event (DTSTAMP is
// `stampUtc`, "YYYYMMDDTHHMMSSZ").
std::string buildCalendar(const std::string& domain, const std::string& stampUtc, const std::vector<CalendarEvent>& events);

} // namespace quorvel::backend
