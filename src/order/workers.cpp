// The worker team of an order search (see workers.h).
#include "order/workers.h"

namespace quillet {

worker_team::worker_team(int threads) {
    // Index 0 is the calling thread's, so threads = 4 starts workers 1 to 3 and threads <= 1
    // starts none.
    for (int w = 1; w < threads; ++w) threads_.emplace_back([this, w] { serve(w); });
}

worker_team::~worker_team() {
    {
        std::lock_guard<std::mutex> hold(mutex_);
        closing_ = true;
    }
    wake_.notify_all();
    for (std::thread& t : threads_) t.join();
}

// Takes tasks of the current batch until none is left.
void worker_team::take(int worker) {
    for (;;) {
        // Relaxed order is enough: the increment alone makes each claim unique, and the mutex has
        // already published work_ and tasks_.
        const int task = next_.fetch_add(1, std::memory_order_relaxed);
        if (task >= tasks_ || failed_.load(std::memory_order_relaxed)) return;
        try {
            (*work_)(task, worker);
        } catch (...) {
            std::lock_guard<std::mutex> hold(mutex_);
            failed_.store(true, std::memory_order_relaxed);
            // Tasks already running may throw too; if 5 throws and then 2, the error of 2 replaces
            // it.
            if (error_task_ < 0 || task < error_task_) {
                error_ = std::current_exception();
                error_task_ = task;
            }
        }
    }
}

void worker_team::serve(int worker) {
    unsigned long seen = 0;
    for (;;) {
        {
            std::unique_lock<std::mutex> hold(mutex_);
            // Comparing generations keeps a worker from rejoining a batch it has finished, and
            // catches a batch begun before it waits.
            wake_.wait(hold, [&] { return closing_ || generation_ != seen; });
            if (closing_) return;
            seen = generation_;
        }
        take(worker);
        {
            std::lock_guard<std::mutex> hold(mutex_);
            if (--busy_ == 0) done_.notify_one();
        }
    }
}

void worker_team::run(int tasks, const std::function<void(int, int)>& work) {
    if (tasks <= 0) return;
    // Here an exception leaves directly, which skips the later tasks.
    if (threads_.empty() || tasks == 1) {
        for (int task = 0; task < tasks; ++task) work(task, 0);
        return;
    }
    {
        std::lock_guard<std::mutex> hold(mutex_);
        work_ = &work;
        tasks_ = tasks;
        next_.store(0, std::memory_order_relaxed);
        failed_.store(false, std::memory_order_relaxed);
        error_ = nullptr;
        error_task_ = -1;
        // Counts every worker, even one that wakes to find no task left, so no batch can begin
        // until all have left this one.
        busy_ = static_cast<int>(threads_.size());
        ++generation_;
    }
    wake_.notify_all();
    take(0);
    std::exception_ptr error;
    {
        std::unique_lock<std::mutex> hold(mutex_);
        // work_ points at the caller's function, so run() must not return while a worker may still
        // use it.
        done_.wait(hold, [&] { return busy_ == 0; });
        work_ = nullptr;
        error = error_;
        error_ = nullptr;
    }
    if (error) std::rethrow_exception(error);
}

}  // namespace quillet
