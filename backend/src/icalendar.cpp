/*
 * Produces iCalendar text for a calendar feed. icalEscape makes a value fit inside a TEXT
 * property. icalFold turns one content line into folded lines that end in CRLF. buildCalendar
 * writes a VCALENDAR with one all-day VEVENT per event and any VALARMs, sending every property
 * line through icalFold. Values are escaped before the line is folded, because folding counts the
 * octets of the escaped text.
 */
#include "icalendar.h"

namespace quorvel::backend {

std::string icalEscape(std::string_view text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '\\' || c == ';' || c == ',') {
            out += '\\';
            out += c;
        } else if (c == '\r') {
            out += "\\n";
            if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
        } else if (c == '\n') {
            out += "\\n";
        } else if (static_cast<unsigned char>(c) < 0x20 && c != '\t') {
            continue; // other control characters are not allowed in TEXT
        } else {
            out += c;
        }
    }
    return out;
}

std::string icalFold(std::string_view line) {
    std::string out;
    size_t limit = 75; // the first line holds 75 octets; continuations hold 74 after their space
    size_t used = 0;
    for (size_t i = 0; i < line.size();) {
        size_t length = 1;
        unsigned char lead = static_cast<unsigned char>(line[i]);
        // The lead byte gives the length of the UTF-8 sequence, so a fold never splits a
        // character: 0xF0 and up is 4 bytes, 0xE0 and up is 3, 0xC0 and up is 2, and anything else
        // counts as 1.
        if (lead >= 0xF0) length = 4;
        else if (lead >= 0xE0) length = 3;
        else if (lead >= 0xC0) length = 2;
        // This is clamped so a sequence cut short at the end of the input never reads past it.
        length = std::min(length, line.size() - i);
        if (used + length > limit) {
            out += "\r\n ";
            // used restarts at 1 to count the leading space. For example, 80 ASCII octets give 75
            // on the first line, then a space plus the remaining 5.
            used = 1;
        }
        out.append(line.substr(i, length));
        used += length;
        i += length;
    }
    // Every result ends in CRLF, even for an empty line, so buildCalendar can append the outputs
    // one after another.
    return out + "\r\n";
}

std::string buildCalendar(const std::string& domain, const std::string& stampUtc, const std::vector<CalendarEvent>& events) {
    std::string out;
    auto line = [&out](const std::string& text) { out += icalFold(text); };
    line("BEGIN:VCALENDAR");
    line("VERSION:2.0");
    line("PRODID:-//Quorvel//" + domain + "//EN");
    line("CALSCALE:GREGORIAN");
    line("METHOD:PUBLISH");
    line("X-WR-CALNAME:Quorvel");
    for (const auto& e : events) {
        // Expects e.date as YYYY-MM-DD and keeps only the digits by skipping the dashes at
        // positions 4 and 7. A string shorter than 8 characters makes substr throw
        // std::out_of_range.
        std::string date = e.date.substr(0, 4) + e.date.substr(5, 2) + e.date.substr(8, 2);
        line("BEGIN:VEVENT");
        line("UID:" + e.uid);
        line("DTSTAMP:" + stampUtc);
        line("DTSTART;VALUE=DATE:" + date);
        line("SUMMARY:" + icalEscape(e.summary));
        if (!e.location.empty()) line("LOCATION:" + icalEscape(e.location));
        if (!e.description.empty()) line("DESCRIPTION:" + icalEscape(e.description));
        for (const auto& [trigger, description] : e.alarms) {
            line("BEGIN:VALARM");
            line("TRIGGER:" + trigger);
            line("ACTION:DISPLAY");
            line("DESCRIPTION:" + icalEscape(description));
            line("END:VALARM");
        }
        line("END:VEVENT");
    }
    line("END:VCALENDAR");
    return out;
}

} // namespace quorvel::backend
