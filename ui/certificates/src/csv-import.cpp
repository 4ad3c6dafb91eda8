/*
 * Turns the bytes of a CSV file into items of one repeating group. The bytes are decoded: a
 * byte-order mark is dropped, valid UTF-8 is kept, and anything else is read as Windows-1252. The
 * text is then split into rows of trimmed cells. The first row is taken as headings when any
 * normalised heading matches a normalised field label, and columns are mapped to the group's
 * value-holding fields by label or by position. Each data row, up to maxItems, becomes a copy of
 * the group's defaultItem with the mapped cells written as text, and importCsv turns any exception
 * on this path into an error result.
 */
#include "quorvel/certificates/csv-import.h"

#include "text.h"

#include "quorvel/certificates/schema-rules.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <exception>
#include <optional>

namespace quorvel::certificates {

namespace {

using nlohmann::json;

using text::isSpace;
using text::trim;

// The lead byte decides how many continuation bytes follow; C3 A9, for example, is one lead byte
// and one continuation. Bytes C0, C1, F5 and above, and continuation bytes in lead position, give
// 9 and reject the text. A sequence cut off by the end of the text is also rejected.
bool validUtf8(std::string_view s) {
    for (std::size_t i = 0; i < s.size();) {
        auto c = static_cast<unsigned char>(s[i]);
        std::size_t extra = c < 0x80                ? 0
                            : c >= 0xC2 && c < 0xE0 ? 1
                            : c >= 0xE0 && c < 0xF0 ? 2
                            : c >= 0xF0 && c < 0xF5 ? 3
                                                    : 9;
        if (extra == 9 || i + extra >= s.size()) return false;
        for (std::size_t k = 1; k <= extra; ++k)
            if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
        i += extra + 1;
    }
    return true;
}


// Fields come section by section, in order. A field's position here is its index into columnOf,
// and also the column it is read from when positions are used.
std::vector<const FormField*> valueFields(const RepeatingGroup& group) {
    std::vector<const FormField*> fields;
    for (const auto& section : group.sections)
        for (const auto& field : section.fields)
            if (holdsValue(field.type)) fields.push_back(&field);
    return fields;
}

// Matches when either normalised text contains the other, so the heading "make" matches the label
// "appliancemake". Empty text matches nothing.
bool containsEither(const std::string& a, const std::string& b) {
    return !a.empty() && !b.empty() && (a.find(b) != std::string::npos || b.find(a) != std::string::npos);
}

Error csvError(std::string_view message, const char* code) {
    return makeError(std::string(message), code);
}

Result<CsvImport> prepare(std::string_view fileBytes, const RepeatingGroup& group) {
    auto rows = parseCsvRows(csvBytesToText(fileBytes));
    if (rows.empty()) return csvError(kCsvEmptyMessage, "csv_empty");

    // Fields that hold no value (information boxes, sub-headings) take no column.
    const auto fields = valueFields(group);
    std::vector<std::string> labels;
    for (const auto* f : fields)
        labels.push_back(normaliseHeading(f->label));

    const auto& first = rows.front();
    std::vector<std::string> headings;
    for (const auto& cell : first)
        headings.push_back(normaliseHeading(cell));
    // Cells that normalise to nothing ("#", "") say nothing about headings and match no label.
    bool headingRow = std::any_of(headings.begin(), headings.end(), [&](const std::string& h) {
        return std::any_of(labels.begin(), labels.end(),
                           [&](const std::string& l) { return containsEither(h, l); });
    });

    // columnOf[i]: the file column that fills fields[i], if any.
    std::vector<std::optional<std::size_t>> columnOf(fields.size());
    // Column i fills field i for as many columns as there are fields; extra columns or extra
    // fields stay unmapped.
    auto byPosition = [&](std::size_t columns) {
        std::fill(columnOf.begin(), columnOf.end(), std::nullopt);
        for (std::size_t i = 0; i < std::min(columns, fields.size()); ++i)
            columnOf[i] = i;
    };
    std::size_t firstData = 0;
    if (headingRow) {
        firstData = 1;
        std::size_t matched = 0;
        // Each column fills at most one field: the first unclaimed field, in schema order, whose
        // label it matches.
        for (std::size_t column = 0; column < headings.size(); ++column) {
            for (std::size_t i = 0; i < fields.size(); ++i) {
                if (!columnOf[i] && containsEither(labels[i], headings[column])) {
                    columnOf[i] = column;
                    ++matched;
                    break;
                }
            }
        }
        // With fewer than half the columns matched, positions are used instead, though the heading
        // row is still skipped. For example, 4 headings and 6 fields give 4 / 2 = 2, so one match
        // falls back to positions and two matches keep the label mapping.
        double smaller = double(std::min(headings.size(), fields.size()));
        if (double(matched) < smaller / 2) byPosition(headings.size());
    } else {
        byPosition(first.size());
    }
    if (rows.size() <= firstData) return csvError(kCsvNoDataRowsMessage, "csv_no_data_rows");

    CsvImport result;
    result.headingRow = headingRow;
    result.dataRows = rows.size() - firstData;
    std::size_t limit = result.dataRows;
    // A non-negative maxItems caps the number of items; later rows are dropped, while dataRows
    // still counts every row.
    if (group.maxItems && *group.maxItems >= 0) limit = std::min(limit, std::size_t(*group.maxItems));
    result.items.reserve(limit);
    for (std::size_t r = firstData; r < firstData + limit; ++r) {
        json item = newRepeatingItem(group);
        // A defaultItem that is not an object is replaced by an empty object so that keys can be
        // written into it.
        if (!item.is_object()) item = json::object();
        const auto& row = rows[r];
        for (std::size_t i = 0; i < fields.size(); ++i) {
            if (!columnOf[i]) continue;
            // Cells are stored as text whatever the field type, and a row too short for the mapped
            // column gives empty text.
            item[fields[i]->key] = *columnOf[i] < row.size() ? row[*columnOf[i]] : std::string();
        }
        result.items.push_back(std::move(item));
    }
    return result;
}

std::string lowerItemLabel(const RepeatingGroup& group) {
    std::string label = group.itemLabel;
    for (auto& c : label)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return label;
}

} // namespace

// Text that is not valid UTF-8 once the mark is removed is read as Windows-1252 throughout.
std::string csvBytesToText(std::string_view bytes) {
    if (bytes.starts_with("\xEF\xBB\xBF")) bytes.remove_prefix(3);
    if (validUtf8(bytes)) return std::string(bytes);
    return text::windows1252ToUtf8(bytes);
}

std::vector<std::vector<std::string>> parseCsvRows(std::string_view text) {
    std::vector<std::vector<std::string>> rows;
    std::size_t start = 0;
    // After the last line, start moves past the end and the loop stops; the last line is read even
    // without a final line feed.
    while (start <= text.size()) {
        std::size_t end = text.find('\n', start);
        std::string_view line =
            text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        start = end == std::string_view::npos ? text.size() + 1 : end + 1;
        // Drops the carriage return of a CRLF line end. A line that is blank after trimming yields
        // no row.
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (trim(line).empty()) continue;

        std::vector<std::string> cells;
        std::string cell;
        bool quoted = false;
        for (std::size_t i = 0; i < line.size(); ++i) {
            char c = line[i];
            // Inside quotes, a doubled quote is a literal quote and a single quote closes the
            // quotes. Outside quotes, a quote opens them even in mid-cell, so a"b,c"d reads as the
            // one cell ab,cd.
            if (quoted) {
                if (c == '"') {
                    if (i + 1 < line.size() && line[i + 1] == '"') {
                        cell.push_back('"');
                        ++i;
                    } else {
                        quoted = false;
                    }
                } else {
                    cell.push_back(c);
                }
            } else if (c == '"') {
                quoted = true;
            } else if (c == ',') {
                // Quoted content is trimmed as well, so " x " gives x.
                cells.emplace_back(trim(cell));
                cell.clear();
            } else {
                cell.push_back(c);
            }
        }
        // The last cell is always added, so the line a,b, gives three cells, the last of them
        // empty.
        cells.emplace_back(trim(cell));
        rows.push_back(std::move(cells));
    }
    return rows;
}

// Keeps ASCII letters, in lower case, and digits, and drops every other byte, so "Serial No."
// becomes "serialno".
std::string normaliseHeading(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (unsigned char c : text) {
        if (c >= 'A' && c <= 'Z')
            out.push_back(char(c - 'A' + 'a'));
        else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))
            out.push_back(char(c));
    }
    return out;
}

Result<CsvImport> importCsv(std::string_view fileBytes, const RepeatingGroup& group) {
    try {
        return prepare(fileBytes, group);
    } catch (const std::exception&) {
        return csvError(kCsvParseFailedMessage, "csv_parse_failed");
    }
}

std::string csvPreviewText(const CsvImport& import, const RepeatingGroup& group) {
    // Adds "s" unless there is exactly one item; the group's itemLabel is lower-cased byte by byte
    // first.
    return fmt::format("Ready to import {} {}{}", import.items.size(), lowerItemLabel(group),
                       import.items.size() == 1 ? "" : "s");
}

std::string csvReplaceText(const RepeatingGroup& group) {
    return "This will replace all existing " + lowerItemLabel(group) + "s in this section.";
}

} // namespace quorvel::certificates
