# Turns schema documents into a C++ source of byte arrays (run with cmake -P).
#   -DSCHEMA_ROOT=<dir holding the country folders>  -DFILES=<gb/GS-01.json,...>  -DOUTPUT=<file.cpp>
string(REPLACE "," ";" files "${FILES}")
set(arrays "")
set(entries "")
set(n 0)
foreach(rel IN LISTS files)
    get_filename_component(code "${rel}" NAME_WE)
    get_filename_component(folder "${rel}" DIRECTORY)
    string(TOUPPER "${folder}" country)
    file(READ "${SCHEMA_ROOT}/${rel}" hex HEX)
    string(LENGTH "${hex}" hexLength)
    math(EXPR size "${hexLength} / 2")
    string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
    string(REGEX REPLACE "(0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,)" "\\1\n" bytes "${bytes}")
    string(APPEND arrays "// ${rel}\nconstexpr unsigned char kSchema${n}[] = {\n${bytes}0x00};\n\n")
    string(APPEND entries "        {\"${country}\", \"${code}\", {reinterpret_cast<const char*>(kSchema${n}), ${size}}},\n")
    math(EXPR n "${n} + 1")
endforeach()
file(WRITE "${OUTPUT}.tmp" "// Generated at build time from ui/certificates/schemas; do not edit.
#include \"embedded-schemas.h\"

namespace quorvel::certificates::detail {

namespace {

${arrays}} // namespace

std::span<const EmbeddedSchema> embeddedSchemas() {
    static const EmbeddedSchema all[] = {
${entries}    };
    return all;
}

} // namespace quorvel::certificates::detail
")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
