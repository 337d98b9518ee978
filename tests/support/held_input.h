// A cache that an export gets no faster than the test lets it: through a FIFO
// that the test writes a piece at a time. While the export waits for
// its input, time passes for it as it would on a machine as slow as the test
// likes; the test waits for what the export shows (its status line on a
// terminal), never for a time it takes.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

#include "wait_states.h"

namespace qrv::testing {

// What a paced export is waited for with: returns once the state is there
// (true), or once it can never come (false), e.g. a terminal's N-th status
// line, or the terminal's end.
using Awaited = std::function<bool()>;

// The write end of a FIFO that an export reads its cache from.
class CacheFifo {
public:
    // Makes the FIFO at `path` for the cache `bytes`.
    CacheFifo(std::string path, std::string bytes);
    // Closes the write end, if open, and removes the FIFO.
    ~CacheFifo();
    CacheFifo(const CacheFifo&) = delete;
    CacheFifo& operator=(const CacheFifo&) = delete;

    const std::string& path() const { return path_; }
    // How much of the cache has been written.
    std::size_t fed() const { return fed_; }

    // Opens the write end: returns once the export has opened the FIFO.
    void open();

    // Writes the cache up to `offset`; false once the export has stopped
    // reading.
    bool feedTo(std::size_t offset);
    bool feedAll() { return feedTo(bytes_.size()); }

    // Waits until the export, process `reader`, has read everything fed so
    // far and waits for more: every thread of it asleep, one of them in
    // read(). It then writes nothing until it is fed again. False once
    // `process` (the same export) has ended.
    bool waitUntilStarved(int reader, const ProcessHandle& process) const;

    // Writes `step` bytes at a time, a tick apart, while `awaited` waits on
    // this thread; stops when it returns (or at the cache's end) and returns
    // what it returned. The export waits for each step, so its clock runs on
    // between them.
    bool paceUntil(std::size_t step, const Awaited& awaited);

    // Closes the write end: the export meets the end of its cache where the
    // feed stands.
    void close();

private:
    std::string path_;
    std::string bytes_;
    std::size_t fed_ = 0;
    int fd_ = -1;
};

}  // namespace qrv::testing
