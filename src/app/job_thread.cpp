/*
 * Hands jobs from the owning thread to one second thread, one at a time, through hasJob_ under
 * mutex_. start() stores the job and raises the flag; serve() runs the job unlocked, then lowers
 * the flag. takeDoneJob() waits for that, after which finish() rethrows the job's failure and
 * wait() drops it.
 */
#include "app/job_thread.h"

#include <cassert>
#include <utility>

#include "memory/thread_allocator.h"

namespace qrv {

JobThread::JobThread() {
    startThread([this] {
        pthread_attr_t attributes;
        if (::pthread_attr_init(&attributes) != 0) {
            return;
        }
        running_ = ::pthread_attr_setstacksize(&attributes, kStackBytes) == 0 &&
                   ::pthread_create(&thread_, &attributes, &JobThread::threadMain, this) == 0;
        ::pthread_attr_destroy(&attributes);
        if (running_) {
            std::unique_lock<std::mutex> lock(mutex_);
            wake_.wait(lock, [this] { return started_; });
        }
    });
}

JobThread::~JobThread() {
    if (!running_) {
        return;
    }
    // Leaves hasJob_ false, so that serve() wakes to stopping_ alone and returns, and the join can
    // end.
    wait();
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_one();
    ::pthread_join(thread_, nullptr);
}

void JobThread::start(std::function<void()> job) {
    assert(running_ && !done_.valid());
    // Written without the lock: the thread touches job_ only after it has seen hasJob_ set under
    // the mutex.
    job_ = std::packaged_task<void()>(std::move(job));
    done_ = job_.get_future();
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        hasJob_ = true;
    }
    wake_.notify_one();
}

std::future<void> JobThread::takeDoneJob() noexcept {
    if (!done_.valid()) {
        return {};
    }
    {
        std::unique_lock<std::mutex> lock(mutex_);
        // The future turns ready inside job_(), while the thread is still using the task; only the
        // lowered hasJob_ tells that job_ may be replaced.
        wake_.wait(lock, [this] { return !hasJob_; });
    }
    job_ = std::packaged_task<void()>();
    return std::move(done_);
}

void JobThread::finish() {
    std::future<void> done = takeDoneJob();
    if (done.valid()) {
        done.get();
    }
}

void JobThread::wait() noexcept { static_cast<void>(takeDoneJob()); }

void* JobThread::threadMain(void* self) {
    static_cast<JobThread*>(self)->serve();
    return nullptr;
}

void JobThread::serve() {
    setUpThreadAllocator();
    std::unique_lock<std::mutex> lock(mutex_);
    started_ = true;
    wake_.notify_all();
    for (;;) {
        wake_.wait(lock, [this] { return hasJob_ || stopping_; });
        if (!hasJob_) {
            return;
        }
        lock.unlock();
        // a failure of the job is kept in its future, not thrown here
        job_();
        lock.lock();
        hasJob_ = false;
        wake_.notify_all();
    }
}

}  // namespace qrv
