// Prints every message the program can print, one documented form a line, in
// the catalogue's order: what the manual page's list of messages is checked
// against.
#include <iostream>

#include "messages/messages.h"

int main() {
    for (const qrv::message::Entry& entry : qrv::message::kCatalogue) {
        std::cout << entry.form << '\n';
    }
    return std::cout.flush() ? 0 : 1;
}
