// Standard output for results. A result that cannot be written (a full
// device, a closed pipe) must end the run as a failure, not vanish with exit
// status 0, so this buffer writes to descriptor 1 itself and throws
// "Could not write to standard output: <reason>" from the write that failed;
// std::cout, set to rethrow, carries that error to the entry point.
// pubsetbuf(nullptr, 0) makes it unbuffered: every piece written goes out at
// once, so a process that dies later has left all it wrote.
#pragma once

#include <array>
#include <cstddef>
#include <iosfwd>
#include <streambuf>

namespace qrv {

class StandardOutput : public std::streambuf {
public:
    // Routes std::cout through this buffer until destruction.
    StandardOutput();
    ~StandardOutput() override;
    StandardOutput(const StandardOutput&) = delete;
    StandardOutput& operator=(const StandardOutput&) = delete;

protected:
    std::streambuf* setbuf(char* buffer, std::streamsize size) override;
    int_type overflow(int_type c) override;
    std::streamsize xsputn(const char* data, std::streamsize count) override;
    int sync() override;

private:
    void writeOut();
    static void writeAll(const char* data, std::size_t size);

    std::array<char, 4096> storage_{};
    std::streambuf* previous_;
    std::ostream* previousTie_;
};

}  // namespace qrv
