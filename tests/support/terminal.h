// A pseudo-terminal for runs that a person would watch: its slave end for a
// launch's standard streams, and everything written to it, read as it arrives.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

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

    // Waits until the terminal has received `text`, or until its last writer
    // has gone; returns whether it has received it.
    bool waitFor(const std::string& text);

    // Whether the terminal has received `text`, waiting for it at most `wait`:
    // for a test that feeds a run, step by step, until something shows.
    bool received(const std::string& text, std::chrono::milliseconds wait);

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

}  // namespace qrv::testing
