#pragma once
// The schema checker: finds every fault of a schema document and names it by its JSON path, so a broken
// schema fails the build with a message such as
//   schemas/gb/GS-01.json: steps[3].content[0].sections[1].fields[2]: duplicate key "flueType" ...

#include <string>
#include <string_view>
#include <vector>

namespace quorvel::certificates {

struct SchemaFault {
    std::string path;    // JSON path of the fault ("steps[2].content[0].fields[3]"); empty for the document
    std::string message; // what is wrong
};

// Checks a schema document. When `expectedCountry`/`expectedCode` are given, the document's country and
// type code must equal them. The (country, typeCode) pair must be a catalogue entry.
std::vector<SchemaFault> checkSchemaText(std::string_view text, std::string_view expectedCountry = {},
                                         std::string_view expectedCode = {});

// Checks a schema file given its path as shown in messages. A path ending in "<country>/<CODE>.json"
// (country folder in lower case) fixes the expected country and code. Returns ready-made messages
// "<path>: <json path>: <message>", empty when the schema is sound.
std::vector<std::string> checkSchemaFile(std::string_view displayPath, std::string_view text);

// "<file>: <json path>: <message>" (the JSON path is left out when empty).
std::string formatSchemaFault(std::string_view file, const SchemaFault& fault);

} // namespace quorvel::certificates
