// quorvel-schema-check FILE...: checks schema documents; prints one line per fault and exits 1 when any
// document is broken. Run by the build before the schemas are compiled in.

#include "quorvel/certificates/schema-check.h"

#include <fstream>
#include <iostream>
#include <sstream>

int main(int argc, char** argv) {
    if (argc < 2) {
        std::cerr << "usage: quorvel-schema-check SCHEMA.json...\n";
        return 2;
    }
    int broken = 0;
    for (int i = 1; i < argc; ++i) {
        std::ifstream in(argv[i], std::ios::binary);
        if (!in) {
            std::cerr << argv[i] << ": cannot be read\n";
            ++broken;
            continue;
        }
        std::ostringstream text;
        text << in.rdbuf();
        auto messages = quorvel::certificates::checkSchemaFile(argv[i], text.str());
        for (const std::string& m : messages)
            std::cerr << m << '\n';
        if (!messages.empty()) ++broken;
    }
    if (broken) std::cerr << broken << " of " << (argc - 1) << " schema file(s) are broken\n";
    return broken ? 1 : 0;
}
