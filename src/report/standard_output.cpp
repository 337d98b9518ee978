#include "report/standard_output.h"

#include <unistd.h>

#include <cstring>
#include <iostream>
#include <stdexcept>
#include <string>

#include "file_descriptor/write_all.h"
#include "messages/messages.h"

namespace qrv {

namespace {

void writeOut(const char* data, std::size_t size) {
    const int error = writeAll(STDOUT_FILENO, data, size);
    if (error != 0) {
        throw std::runtime_error(
            message::withParts(message::kCouldNotWriteStandardOutput, {std::strerror(error)}));
    }
}

}  // namespace

StandardOutput::StandardOutput() {
    std::cout.flush();
    previous_ = std::cout.rdbuf(this);
    std::cout.exceptions(std::ios::badbit);
    // nothing waits in a buffer here, so standard error need not flush
    // standard output first; and after a failed write that flush would meet
    // the failure again while it is being reported
    previousTie_ = std::cerr.tie(nullptr);
}

StandardOutput::~StandardOutput() {
    std::cerr.tie(previousTie_);
    std::cout.exceptions(std::ios::goodbit);
    std::cout.rdbuf(previous_);
}

StandardOutput::int_type StandardOutput::overflow(int_type c) {
    if (!traits_type::eq_int_type(c, traits_type::eof())) {
        const char byte = traits_type::to_char_type(c);
        writeOut(&byte, 1);
    }
    return traits_type::not_eof(c);
}

std::streamsize StandardOutput::xsputn(const char* data, std::streamsize count) {
    writeOut(data, static_cast<std::size_t>(count));
    return count;
}

}  // namespace qrv
