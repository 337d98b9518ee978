// A second thread for the export pass: while the main thread hands sample s
// to the archive library, the worker reads and poses sample s + 1.
#pragma once

#include <pthread.h>

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <future>
#include <mutex>
#include <utility>

namespace qrv {

// Whether the process may run on more than one processor: with one, a second
// thread could only take turns with the first.
bool mayUseSeveralProcessors();

class SampleWorker {
public:
    // Starts the thread, with a small stack (kStackBytes): the jobs need
    // little, and under an address-space limit the default stack of several
    // megabytes could cost more than the export. Code that runs in a job must
    // keep its stack use well below it. When the system refuses a thread,
    // running() is false and the pass runs sequentially. Returns once the
    // thread has made its first allocation, which sets up the allocator's
    // state for it.
    SampleWorker();
    // Lets the job in hand finish and ends the thread.
    ~SampleWorker();
    SampleWorker(const SampleWorker&) = delete;
    SampleWorker& operator=(const SampleWorker&) = delete;

    static constexpr std::size_t kStackBytes = std::size_t{256} << 10;

    bool running() const { return running_; }

    // Runs `job` on the worker, after the job before it. The future tells
    // when it has finished and carries its failure.
    std::future<void> post(std::function<void()> job);

private:
    static void* threadMain(void* self);
    void serve();

    std::mutex mutex_;
    std::condition_variable wake_;
    std::packaged_task<void()> job_;
    bool started_ = false;
    bool hasJob_ = false;
    bool stopping_ = false;
    bool running_ = false;
    pthread_t thread_{};
};

// The completion of a posted job, waited for when this goes or is replaced,
// whatever happened meanwhile: a job reads the cache and fills buffers that
// must outlive it, also while a failure leaves the pass.
class PendingJob {
public:
    PendingJob() = default;
    explicit PendingJob(std::future<void> done) : done_(std::move(done)) {}
    ~PendingJob() { wait(); }
    PendingJob(PendingJob&&) = default;
    PendingJob& operator=(PendingJob&& other) noexcept {
        wait();
        done_ = std::move(other.done_);
        return *this;
    }
    PendingJob(const PendingJob&) = delete;
    PendingJob& operator=(const PendingJob&) = delete;

    // Waits for the job, if there is one, and throws what it threw.
    void finish() {
        if (done_.valid()) {
            done_.get();
        }
    }

    // Waits for the job, if there is one, and drops what it threw.
    void wait() noexcept {
        if (done_.valid()) {
            done_.wait();
        }
    }

private:
    std::future<void> done_;
};

// Runs `job` now, on this thread, and keeps its failure for finish(): for
// work whose failure must wait its turn, as a posted job's does.
inline PendingJob runHere(const std::function<void()>& job) {
    std::packaged_task<void()> task(job);
    PendingJob done(task.get_future());
    task();
    return done;
}

}  // namespace qrv
