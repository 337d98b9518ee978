// Standard output for results, unbuffered: every piece goes to descriptor 1
// as it is written, so a process that dies later has left all it wrote, and a
// piece that cannot be written (a full device, a closed pipe) throws "Could
// not write to standard output: <reason>" from the write that failed, instead
// of vanishing from a buffer while the run ends with status 0.
#pragma once

#include <iosfwd>
#include <streambuf>

namespace qrv {

class StandardOutput : public std::streambuf {
public:
    // Routes std::cout through this writer, set to rethrow its failures,
    // until destruction.
    StandardOutput();
    ~StandardOutput() override;
    StandardOutput(const StandardOutput&) = delete;
    StandardOutput& operator=(const StandardOutput&) = delete;

protected:
    int_type overflow(int_type c) override;
    std::streamsize xsputn(const char* data, std::streamsize count) override;

private:
    std::streambuf* previous_;
    std::ostream* previousTie_;
};

}  // namespace qrv
