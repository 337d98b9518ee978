// A second thread that runs one job at a time for the thread that owns it.
//
// The thread only runs jobs: each job's storage is made and dropped by the
// owning thread, so a job that allocates nothing leaves the allocator to the
// owner alone, in the order the owner's own work decides.
#pragma once

#include <pthread.h>

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <future>
#include <mutex>

namespace qrv {

class JobThread {
public:
    // Starts the thread, with a small stack (kStackBytes): under an
    // address-space limit the default stack of several megabytes could cost
    // more than the export, so code that runs in a job must keep its stack
    // use well below it. Returns once the thread has set up its allocator.
    // When the system refuses a thread, running() is false.
    JobThread();
    // Waits for the job in hand, dropping its failure, and ends the thread.
    ~JobThread();
    JobThread(const JobThread&) = delete;
    JobThread& operator=(const JobThread&) = delete;

    static constexpr std::size_t kStackBytes = std::size_t{256} << 10;

    bool running() const { return running_; }

    // Starts `job` on the thread. The job started before must have been
    // finished or waited for.
    void start(std::function<void()> job);

    // Waits for the job started last, if any, and throws what it threw.
    void finish();

    // Waits for the job started last, if any, and drops what it threw: for
    // the way out of another failure, while the job still uses what it was
    // given.
    void wait() noexcept;

private:
    static void* threadMain(void* self);
    void serve();
    // Waits until the thread no longer touches the job, and drops the job.
    std::future<void> takeDoneJob() noexcept;

    std::mutex mutex_;
    std::condition_variable wake_;
    std::packaged_task<void()> job_;
    std::future<void> done_;
    bool started_ = false;
    bool hasJob_ = false;
    bool stopping_ = false;
    bool running_ = false;
    pthread_t thread_{};
};

}  // namespace qrv
