// Prints every message that a program can print, one documented form a line,
// in the catalogue's order: what its manual page's list of messages is
// checked against. The exporter's, or with the argument qrv_cache_info that
// program's.
#include <cstdio>
#include <cstring>
#include <iostream>

#include "messages/messages.h"

int main(int argc, char** argv) {
    unsigned program = qrv::message::kExporter;
    if (argc == 2 && std::strcmp(argv[1], "qrv_cache_info") == 0) {
        program = qrv::message::kCacheInfo;
    } else if (argc != 1) {
        std::fprintf(stderr, "usage: qrv_list_messages [qrv_cache_info]\n");
        return 2;
    }
    for (const qrv::message::Entry& entry : qrv::message::kCatalogue) {
        if ((entry.programs & program) != 0) {
            std::cout << entry.form << '\n';
        }
    }
    return std::cout.flush() ? 0 : 1;
}
