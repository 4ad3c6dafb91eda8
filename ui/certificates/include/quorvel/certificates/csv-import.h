#pragma once
// CSV import into a repeating group: the file's rows become items of the group, its columns matched to
// the group's fields by their labels (or taken in order when the file has no heading row).

#include "quorvel/certificates/form-schema.h"
#include "quorvel/result.h"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel::certificates {

inline constexpr std::string_view kCsvEmptyMessage = "The CSV file appears to be empty.";
inline constexpr std::string_view kCsvNoDataRowsMessage = "No data rows found after the header row.";
inline constexpr std::string_view kCsvParseFailedMessage =
    "Failed to parse the CSV file. Please check the file format.";
inline constexpr std::string_view kCsvReadFailedMessage = "Failed to read the file.";

// The rows of a CSV text: lines split at line feeds (a carriage return before one is dropped), lines
// empty after trimming skipped; commas separate cells outside double-quoted runs, "" inside a run is one
// double quote; cells trimmed. Quoted runs do not span lines.
std::vector<std::vector<std::string>> parseCsvRows(std::string_view text);

// File bytes as text: UTF-8 (a leading byte-order mark dropped); bytes that are not valid UTF-8 are read
// as Windows-1252, the usual encoding of spreadsheet exports that are not UTF-8.
std::string csvBytesToText(std::string_view bytes);

// Lower case with everything but a-z and 0-9 removed ("Serial No." and "serial_no" give "serialno").
std::string normaliseHeading(std::string_view text);

struct CsvImport {
    std::vector<nlohmann::json> items; // new items, at most the group's maxItems
    std::size_t dataRows = 0;          // data rows in the file (before the maxItems cut)
    bool headingRow = false;           // whether the first row was taken as headings
};

// Prepares the items of a group from a CSV file. Errors carry the texts above (code "csv_empty",
// "csv_no_data_rows" or "csv_parse_failed"). Cells are stored as text whatever the field's type.
Result<CsvImport> importCsv(std::string_view fileBytes, const RepeatingGroup& group);

// "Ready to import 3 appliances" (no "s" for exactly one).
std::string csvPreviewText(const CsvImport& import, const RepeatingGroup& group);
// "This will replace all existing appliances in this section."
std::string csvReplaceText(const RepeatingGroup& group);

} // namespace quorvel::certificates
