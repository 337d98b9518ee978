/*
 * Takes over std::cout's buffer while the object lives, collecting output in storage_ and passing
 * it to descriptor 1 when the buffer fills or is flushed. A failed write throws from writeAll, and
 * the badbit exception mask lets that error reach whoever was printing. A null pbase() marks
 * unbuffered mode, where bytes go straight out.
 */
#include "app/standard_output.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iostream>
#include <stdexcept>
#include <string>

namespace qrv {

StandardOutput::StandardOutput() {
    setp(storage_.data(), storage_.data() + storage_.size());
    // Earlier text must leave through the old buffer before the swap, or it could come out after
    // newer text.
    std::cout.flush();
    previous_ = std::cout.rdbuf(this);
    std::cout.exceptions(std::ios::badbit);
    // results are flushed when complete; standard error must not flush them
    // (and meet their failure again) while a failure is being reported
    previousTie_ = std::cerr.tie(nullptr);
}

StandardOutput::~StandardOutput() {
    std::cerr.tie(previousTie_);
    std::cout.exceptions(std::ios::goodbit);
    std::cout.rdbuf(previous_);
    // nothing is pending unless a failure is already being reported, and
    // then a second failure has nowhere to go
    const std::ptrdiff_t pending = pptr() - pbase();
    if (pending > 0) {
        const ssize_t ignored = ::write(STDOUT_FILENO, pbase(), static_cast<std::size_t>(pending));
        static_cast<void>(ignored);
    }
}

std::streambuf* StandardOutput::setbuf(char* buffer, std::streamsize size) {
    if (buffer == nullptr && size == 0) {
        // Pending bytes go first, since dropping the put area would lose them.
        writeOut();
        setp(nullptr, nullptr);
    }
    return this;
}

StandardOutput::int_type StandardOutput::overflow(int_type c) {
    writeOut();
    if (traits_type::eq_int_type(c, traits_type::eof())) {
        return traits_type::not_eof(c);
    }
    const char byte = traits_type::to_char_type(c);
    if (pbase() == nullptr) {
        writeAll(&byte, 1);
    } else {
        *pptr() = byte;
        pbump(1);
    }
    return c;
}

std::streamsize StandardOutput::xsputn(const char* data, std::streamsize count) {
    if (pbase() == nullptr) {
        // One write for the whole block; the base version would go through overflow() byte by
        // byte.
        writeAll(data, static_cast<std::size_t>(count));
        return count;
    }
    return std::streambuf::xsputn(data, count);
}

int StandardOutput::sync() {
    writeOut();
    return 0;
}

void StandardOutput::writeOut() {
    if (pbase() == nullptr) {
        return;
    }
    const char* data = pbase();
    const auto size = static_cast<std::size_t>(pptr() - pbase());
    // Emptied before writing, so bytes whose write throws are not sent again by the destructor;
    // the data itself stays in storage_.
    setp(storage_.data(), storage_.data() + storage_.size());
    writeAll(data, size);
}

void StandardOutput::writeAll(const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t written = ::write(STDOUT_FILENO, data, size);
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            const int error = written < 0 ? errno : EIO;
            throw std::runtime_error(std::string("Could not write to standard output: ") +
                                     std::strerror(error));
        }
        // A write may be partial: 4 of 10 bytes taken leaves 6 for the next round.
        data += written;
        size -= static_cast<std::size_t>(written);
    }
}

}  // namespace qrv
