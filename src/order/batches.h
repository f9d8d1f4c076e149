// The order search's batches of small tasks on the worker pool of a learn
// (parallel/workers.h): a batch of tasks, numbered from 0, runs on the
// pool's workers, each worker taking the next task until none is left, and
// each task is told the worker slot it runs in, so that it can use scratch
// of that slot's own.  The calling thread waits and polls its hooks, as the
// pool's runs do; the tasks never call the host, and a worker checks the
// run's stop flag between tasks.  With one thread there is no pool: the
// tasks run in order on the calling thread, which is not polled (the search
// polls between batches itself).
#ifndef QUILLET_ORDER_BATCHES_H
#define QUILLET_ORDER_BATCHES_H

#include <functional>
#include <memory>

#include "host/hooks.h"
#include "parallel/workers.h"

namespace quillet {

class batch_team {
public:
    // `threads` worker threads (one or fewer: none); `caller` is polled
    // while a batch runs on them.
    batch_team(int threads, const host_hooks& caller);
    // The worker slots: what a task's `slot` ranges over.
    int size() const { return slots_; }
    // Runs work(task, slot) for every task in [0, tasks).  Throws what a
    // task threw, or `interrupted` when the caller asked to stop.
    void run(int tasks, const std::function<void(int task, int slot)>& work);

private:
    std::unique_ptr<worker_pool> pool_;
    const host_hooks& caller_;
    int slots_ = 1;
};

}  // namespace quillet

#endif
