/*
 * Runs jobs one at a time on a second thread, through a single slot. post() fills job_ and sets
 * hasJob_; serve() takes the job, runs it unlocked and then frees the slot. mutex_ guards the slot
 * with started_ and stopping_, and wake_ carries the signals both ways.
 */
#include "app/sample_worker.h"

#include <sched.h>

#include <utility>

#include "memory/memory.h"

namespace qrv {

bool mayUseSeveralProcessors() {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    // A failed query counts as one processor.
    return ::sched_getaffinity(0, sizeof allowed, &allowed) == 0 && CPU_COUNT(&allowed) > 1;
}

SampleWorker::SampleWorker() {
    pthread_attr_t attributes;
    if (::pthread_attr_init(&attributes) != 0) {
        return;
    }
    running_ = ::pthread_attr_setstacksize(&attributes, kStackBytes) == 0 &&
               ::pthread_create(&thread_, &attributes, &SampleWorker::threadMain, this) == 0;
    ::pthread_attr_destroy(&attributes);
    if (running_) {
        std::unique_lock<std::mutex> lock(mutex_);
        wake_.wait(lock, [this] { return started_; });
    }
}

SampleWorker::~SampleWorker() {
    if (!running_) {
        return;
    }
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_one();
    ::pthread_join(thread_, nullptr);
}

std::future<void> SampleWorker::post(std::function<void()> job) {
    std::packaged_task<void()> task(std::move(job));
    std::future<void> done = task.get_future();
    {
        std::unique_lock<std::mutex> lock(mutex_);
        // hasJob_ stays set while a job runs, so a second post() blocks until the first job has
        // finished, not merely been taken.
        wake_.wait(lock, [this] { return !hasJob_; });
        job_ = std::move(task);
        hasJob_ = true;
    }
    wake_.notify_all();
    return done;
}

void* SampleWorker::threadMain(void* self) {
    static_cast<SampleWorker*>(self)->serve();
    return nullptr;
}

void SampleWorker::serve() {
    setUpThreadAllocator();
    std::unique_lock<std::mutex> lock(mutex_);
    started_ = true;
    wake_.notify_all();
    for (;;) {
        wake_.wait(lock, [this] { return hasJob_ || stopping_; });
        // Tested instead of stopping_, so a job posted before the stop still runs.
        if (!hasJob_) {
            return;
        }
        std::packaged_task<void()> task = std::move(job_);
        lock.unlock();
        // a failure of the job is stored in its future, not thrown here
        task();
        lock.lock();
        // The future is ready before this, so a caller it woke may still wait briefly in post().
        hasJob_ = false;
        wake_.notify_all();
    }
}

}  // namespace qrv
