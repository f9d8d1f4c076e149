// The order search's batches on the worker pool (see batches.h).
#include "order/batches.h"

#include <algorithm>
#include <atomic>

namespace quillet {

batch_team::batch_team(int threads, const host_hooks& caller) : caller_(caller) {
    if (threads > 1) {
        pool_ = std::make_unique<worker_pool>(threads);
        slots_ = pool_->workers() > 0 ? pool_->workers() : 1;
        if (pool_->workers() == 0) pool_.reset();
    }
}

void batch_team::run(int tasks, const std::function<void(int, int)>& work) {
    if (tasks <= 0) return;
    if (pool_ == nullptr || tasks == 1) {
        for (int task = 0; task < tasks; ++task) work(task, 0);
        return;
    }
    // One piece a worker slot, each taking the next task while one is left.
    std::atomic<int> next{0};
    const int pieces = std::min(slots_, tasks);
    pool_->run(pieces, caller_, nullptr, [&](int slot, const host_hooks& hooks) {
        for (int task = next.fetch_add(1); task < tasks; task = next.fetch_add(1)) {
            check_interrupt(hooks);
            work(task, slot);
        }
    });
}

}  // namespace quillet
