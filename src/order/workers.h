// The worker threads of one order search: a fixed team that runs a batch of
// tasks at a time, the calling thread taking tasks too, and returns when the
// batch is done.  Tasks only compute; they never call the host (no R, no
// polls, no draws), and the calling thread polls between batches, so a stop
// waits at most one batch.  A task that throws stops the batch (the tasks
// not begun are skipped) and the first exception in task order is thrown
// again on the calling thread once every worker is idle.  With one thread
// the tasks run in order on the calling thread.
#ifndef QUILLET_ORDER_WORKERS_H
#define QUILLET_ORDER_WORKERS_H

#include <atomic>
#include <condition_variable>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace quillet {

class worker_team {
public:
    // `threads` counts the calling thread (at least 1).
    explicit worker_team(int threads);
    ~worker_team();
    worker_team(const worker_team&) = delete;
    worker_team& operator=(const worker_team&) = delete;

    int size() const { return static_cast<int>(threads_.size()) + 1; }
    // Runs work(task, worker) for every task in [0, tasks), worker in
    // [0, size()) (0: the calling thread), each worker one task at a time.
    void run(int tasks, const std::function<void(int task, int worker)>& work);

private:
    void serve(int worker);
    void take(int worker);

    std::vector<std::thread> threads_;
    std::mutex mutex_;
    std::condition_variable wake_, done_;
    const std::function<void(int, int)>* work_ = nullptr;
    int tasks_ = 0;
    std::atomic<int> next_{0};
    std::atomic<bool> failed_{false};
    int busy_ = 0;                  // workers still in the current batch
    unsigned long generation_ = 0;  // batches begun
    bool closing_ = false;
    std::exception_ptr error_;
    int error_task_ = -1;
};

}  // namespace quillet

#endif
