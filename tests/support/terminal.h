// A pseudo-terminal for runs that a person would watch: its slave end for a
// launch's standard streams, and everything written to it, read as it arrives.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <thread>

#include "launcher.h"

namespace qrv::testing {

class PseudoTerminal {
public:
    explicit PseudoTerminal(unsigned short columns = 80);
    // Waits for the last writer to go, as transcript() does.
    ~PseudoTerminal();
    PseudoTerminal(const PseudoTerminal&) = delete;
    PseudoTerminal& operator=(const PseudoTerminal&) = delete;

    // The slave end, for Launch::outDescriptor and ::errDescriptor.
    int slave() const { return slave_; }

    // Closes this process's copy of the slave end, once a started child holds
    // its own: the terminal's output ends when the child's ends.
    void releaseSlave();

    // Waits until the terminal has received `text` `occurrence` times, or
    // until its last writer has gone; returns whether it has.
    bool waitFor(const std::string& text, std::size_t occurrence = 1);

    // Everything the terminal has received, once its last writer has gone.
    std::string transcript();

private:
    void read();

    int master_ = -1;
    int slave_ = -1;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::string received_;
    bool ended_ = false;
    std::thread reader_;
};

// `launch` with both its output streams on `terminal`, as a person at the
// terminal would start it, with TERM naming the kind of terminal: by default
// one that erases a line as every terminal emulator does.
launch::Launch atTerminal(launch::Launch launch, const PseudoTerminal& terminal,
                          const std::string& term = "xterm");

}  // namespace qrv::testing
