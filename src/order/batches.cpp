// The order search's batches on a team of threads (see batches.h).
#include "order/batches.h"

#include <algorithm>
#include <new>
#include <system_error>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace quillet {

namespace {

// A pause in a loop that watches a word another thread writes.
inline void relax() {
#if defined(__x86_64__) || defined(__i386__)
    _mm_pause();
#else
    std::this_thread::yield();
#endif
}

// Watches until `settled()` holds or `batch_team::watch` has passed;
// returns whether it holds.
template <class Settled>
bool watch_for(Settled&& settled) {
    const auto until = std::chrono::steady_clock::now() + batch_team::watch;
    for (unsigned spins = 1;; ++spins) {
        if (settled()) return true;
        // The clock is read on every 64th spin only; the last test catches a change that came just
        // before the deadline.
        if ((spins & 63u) == 0 && std::chrono::steady_clock::now() >= until) return settled();
        relax();
    }
}

// Batch numbers run from 1 to 2^24 - 1; 0 is kept for a worker that has seen no batch.
constexpr std::uint64_t batch_numbers = (std::uint64_t{1} << 24) - 1;

}  // namespace

batch_team::batch_team(int threads, const host_hooks& caller)
    : caller_(caller), next_poll_(std::chrono::steady_clock::now()) {
    if (threads <= 1) return;
    threads_.reserve(static_cast<std::size_t>(threads - 1));
    for (int slot = 1; slot < threads; ++slot) {
        try {
            threads_.emplace_back([this, slot] { serve(slot); });
        } catch (const std::system_error&) {
            break;  // the system has no more threads to give: work with those started
        }
    }
}

batch_team::~batch_team() {
    closing_.store(true);
    {
        // A worker holds the mutex from its test of `fresh` until it sleeps. Passing through the
        // mutex after setting the flag puts the notification after that sleep began, or the test
        // after the flag; without it the wake-up could be lost and join would hang.
        std::lock_guard<std::mutex> lock(mutex_);
    }
    wake_.notify_all();
    for (std::thread& t : threads_) t.join();
}

void batch_team::serve(int slot) {
    std::uint64_t seen = 0;  // the batch last taken part in (0: none yet)
    for (;;) {
        const auto fresh = [&] { return closing_.load() || batch_of(word_.load(std::memory_order_acquire)) != seen; };
        if (!watch_for(fresh)) {
            std::unique_lock<std::mutex> lock(mutex_);
            wake_.wait(lock, fresh);
        }
        if (closing_.load()) return;
        seen = batch_of(word_.load(std::memory_order_acquire));
        take(seen, slot, false);
    }
}

bool batch_team::take(std::uint64_t batch, int slot, bool caller) {
    bool ran = false;
    std::uint64_t word = word_.load(std::memory_order_acquire);
    for (;;) {
        // A worker that arrives late finds another batch number here and leaves without touching
        // the newer batch's tasks.
        if (batch_of(word) != batch || next_of(word) >= tasks_of(word)) return ran;
        // Adding 1 to the word advances its lowest field, the next task: with 3 tasks and next 1,
        // the winner runs task 1 and leaves next at 2. A failed exchange reloads `word`, so both
        // conditions are tested again.
        if (!word_.compare_exchange_weak(word, word + 1, std::memory_order_acq_rel, std::memory_order_acquire))
            continue;
        // The task is this thread's: the batch cannot end, nor work_ change,
        // before it is counted done.
        const int task = next_of(word), tasks = tasks_of(word);
        if (caller) poll();
        // After a stop, the remaining tasks are still claimed and counted but not run, so done_
        // still reaches the batch's size and the caller's wait ends.
        if (!stop_.load(std::memory_order_relaxed)) {
            bool no_memory = false;
            std::exception_ptr fault;
            try {
                (*work_)(task, slot);
            } catch (const std::bad_alloc&) {
                no_memory = true;
            } catch (...) {
                fault = std::current_exception();
            }
            if (no_memory || fault) {
                std::lock_guard<std::mutex> lock(mutex_);
                // If task 7 fails and then task 4, already running, fails too, task 4's fault
                // replaces it.
                if (fault_task_ < 0 || task < fault_task_) {
                    fault_task_ = task;
                    fault_ = fault;
                    no_memory_ = no_memory;
                }
                stop_.store(true);
            }
        }
        ran = true;
        // fetch_add gives the count before this task, hence the + 1. The caller needs no signal
        // for a task of its own, since it tests done_ after its loop.
        if (done_.fetch_add(1, std::memory_order_acq_rel) + 1 == tasks && !caller) {
            {
                std::lock_guard<std::mutex> lock(mutex_);
            }
            ended_.notify_one();
        }
        word = word_.load(std::memory_order_acquire);
    }
}

void batch_team::poll() {
    // Once the host has asked to stop, it is not asked again during this batch part.
    if (stopped_by_caller_ || caller_.stop_requested == nullptr) return;
    const auto now = std::chrono::steady_clock::now();
    if (now < next_poll_) return;
    next_poll_ = now + poll_interval;
    if (caller_.stop_requested(caller_.context)) {
        stopped_by_caller_ = true;
        stop_.store(true);
    }
}

void batch_team::run(int tasks, const std::function<void(int, int)>& work) {
    if (tasks <= 0) return;
    // Here an exception leaves directly from the task that threw it, and the later tasks do not
    // run.
    if (threads_.empty() || tasks == 1) {
        for (int task = 0; task < tasks; ++task) work(task, 0);
        return;
    }
    // The word's task field holds at most 1048575, so 1500000 tasks run as parts of 1048575 and
    // 451425, the second shifted to start at task 1048575.
    for (int first = 0; first < tasks; first += most_tasks) {
        const int count = std::min(most_tasks, tasks - first);
        if (first == 0) {
            run_part(count, work);
        } else {
            const std::function<void(int, int)> shifted = [&](int task, int slot) { work(first + task, slot); };
            run_part(count, shifted);
        }
    }
}

void batch_team::run_part(int tasks, const std::function<void(int, int)>& work) {
    stop_.store(false);
    stopped_by_caller_ = false;
    fault_task_ = -1;
    fault_ = nullptr;
    no_memory_ = false;
    work_ = &work;
    done_.store(0, std::memory_order_relaxed);
    // After number 16777215 the next is 1, never 0.
    batches_ = batches_ % batch_numbers + 1;
    const std::uint64_t batch = batches_;
    // This release store publishes the batch, so everything the workers read, work_ and the
    // cleared flags included, must be set before it.
    word_.store((batch << (2 * task_bits)) | (static_cast<std::uint64_t>(tasks) << task_bits),
                std::memory_order_release);
    {
        std::lock_guard<std::mutex> lock(mutex_);
    }
    wake_.notify_all();
    take(batch, 0, true);
    // The tasks the workers took: watched for a while, then waited for,
    // polling the host between waits.
    const auto ended = [&] { return done_.load(std::memory_order_acquire) == tasks; };
    if (!watch_for(ended)) {
        std::unique_lock<std::mutex> lock(mutex_);
        while (!ended()) {
            ended_.wait_until(lock, next_poll_);
            if (ended()) break;
            // Workers need the mutex to record a fault or signal the end, so it is not held while
            // the host is polled.
            lock.unlock();
            poll();
            lock.lock();
        }
    }
    work_ = nullptr;
    // All tasks are counted done by now, so the fault is read without the mutex. A fault takes
    // precedence over a stop the host asked for.
    if (fault_task_ >= 0) {
        if (no_memory_) throw std::bad_alloc();
        std::rethrow_exception(fault_);
    }
    if (stopped_by_caller_) throw interrupted{};
}

}  // namespace quillet
