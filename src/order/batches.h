// The order search's batches of small tasks on threads of its own: a batch
// of tasks, numbered from 0, runs on the calling thread and the team's
// workers at once, each taking the next task until none is left, and each
// task is told the slot it runs in (0 the calling thread, 1 and up the
// workers), so that it can use scratch of that slot's own.  The tasks never
// call the host: the calling thread polls its hooks between its own tasks
// and while it waits for the workers' last ones (at most every
// `poll_interval`), and sets a stop flag the workers read between tasks.
// With one thread there are no workers: the tasks run in order on the
// calling thread, which is not polled (the search polls between batches
// itself).
//
// A pass hands out thousands of batches of a few dozen microseconds each,
// so a batch must cost little to hand out: the workers claim tasks from one
// word that holds the batch's number, its size and the next task, so that a
// worker late for a batch never touches the next one and the caller waits
// only for the tasks taken, not for every worker to wake.  Between batches
// a worker watches the word for a short while (`watch`) before it sleeps
// on a condition variable, so that the batches of one pass do not pay for
// waking it each time; an idle team sleeps.
#ifndef QUILLET_ORDER_BATCHES_H
#define QUILLET_ORDER_BATCHES_H

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "host/hooks.h"

namespace quillet {

class batch_team {
public:
    static constexpr std::chrono::milliseconds poll_interval{50};
    static constexpr std::chrono::microseconds watch{50};

    // `threads` slots: the calling thread and threads - 1 workers (one or
    // fewer: none).  A thread the system refuses leaves the team with the
    // ones it could start.  `caller` is polled while a batch runs.
    batch_team(int threads, const host_hooks& caller);
    // Asks every worker to end and joins it.
    ~batch_team();
    batch_team(const batch_team&) = delete;
    batch_team& operator=(const batch_team&) = delete;

    // The slots: what a task's `slot` ranges over.
    int size() const { return static_cast<int>(threads_.size()) + 1; }
    // Runs work(task, slot) for every task in [0, tasks).  Throws what the
    // lowest task that failed threw, or `interrupted` when the caller asked
    // to stop.
    void run(int tasks, const std::function<void(int task, int slot)>& work);

private:
    // The word the tasks are claimed from: the batch's number (24 bits), its
    // tasks (20 bits) and the next task (20 bits).
    static constexpr int task_bits = 20;
    static constexpr std::uint64_t task_mask = (std::uint64_t{1} << task_bits) - 1;
    static constexpr int most_tasks = static_cast<int>(task_mask);
    static std::uint64_t batch_of(std::uint64_t word) { return word >> (2 * task_bits); }
    static int tasks_of(std::uint64_t word) { return static_cast<int>((word >> task_bits) & task_mask); }
    static int next_of(std::uint64_t word) { return static_cast<int>(word & task_mask); }

    void run_part(int tasks, const std::function<void(int, int)>& work);
    // Takes and runs tasks of batch `batch` while any is left; returns
    // whether it ran one.  `caller`: the calling thread, which polls.
    bool take(std::uint64_t batch, int slot, bool caller);
    void poll();
    void serve(int slot);

    const host_hooks& caller_;
    std::vector<std::thread> threads_;
    std::atomic<std::uint64_t> word_{0};
    std::atomic<int> done_{0};          // tasks of the current batch ended
    std::atomic<bool> stop_{false};     // read by the tasks' loops
    std::atomic<bool> closing_{false};
    const std::function<void(int, int)>* work_ = nullptr;
    std::uint64_t batches_ = 0;         // batches handed out (the caller's)
    std::chrono::steady_clock::time_point next_poll_;
    bool stopped_by_caller_ = false;
    std::mutex mutex_;
    std::condition_variable wake_;      // workers: a batch or the end
    std::condition_variable ended_;     // the caller: the batch's last task ended
    int fault_task_ = -1;               // under the mutex: the lowest task that failed
    std::exception_ptr fault_;
    bool no_memory_ = false;
};

}  // namespace quillet

#endif
