// Work on several threads, with the answer of one.  A run splits its work
// into fixed pieces (column blocks, node orders, start orders), numbered from
// 0; the pieces run on worker threads and write their results into slots of
// their own, which the caller combines in piece order, so the answer does not
// depend on the number of threads or on which piece ended first.
//
// Worker threads never call the host.  Each piece gets hooks of its own
// (host/hooks.h): a stop flag the run shares and a generator seeded for that
// piece before the run begins (piece_seed()), so its draws are the same on
// any thread.  The calling thread only waits, in slices of at most
// `worker_pool::poll_interval`, and between them polls its own hooks; when
// they ask to stop it sets the flag, which every piece reads at its next safe
// point.  A piece that throws (std::bad_alloc or anything else) is caught on
// its thread and sets the flag too; once every piece has ended, run() throws
// on the calling thread what ended the run (the failure of the lowest piece
// that failed, else `interrupted` after a stop), for the caller's barrier
// (host/guard.h) to report.  No thread outlives the pool.
//
// With one thread there are no workers: the pieces run in order on the
// calling thread, each still on its own generator, and polling the caller's
// hooks itself, so every thread count draws the same numbers.
#ifndef QUILLET_PARALLEL_WORKERS_H
#define QUILLET_PARALLEL_WORKERS_H

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <type_traits>
#include <vector>

#include "host/hooks.h"

namespace quillet {

// The package's own generator for the pieces of a run (SplitMix64, Steele,
// Lea and Flood, OOPSLA 2014): a 64-bit state, uniform doubles in (0, 1)
// from its upper 53 bits.
class piece_generator {
public:
    explicit piece_generator(std::uint64_t seed) : state_(seed) {}
    std::uint64_t next() {
        std::uint64_t z = (state_ += 0x9e3779b97f4a7c15ULL);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
        return z ^ (z >> 31);
    }
    double uniform() { return (static_cast<double>(next() >> 11) + 0.5) * 0x1p-53; }

private:
    std::uint64_t state_;
};

// The seed of piece `piece` of a run seeded by `seed`: apart for every piece
// and every seed.
std::uint64_t piece_seed(std::uint64_t seed, int piece);

// The hooks of work on the calling thread that draws from the package's
// generator rather than the caller's: they poll `caller` for a stop, draw
// from a generator seeded by `seed`, need no bracket of draws, and take the
// caller's notes of progress only when `notes`.  The pieces of a pool
// without workers run on these, and so does a single climb that must draw
// what the same climb draws as a piece.
class seeded_hooks {
public:
    seeded_hooks(const host_hooks& caller, std::uint64_t seed, bool notes);
    seeded_hooks(const seeded_hooks&) = delete;
    seeded_hooks& operator=(const seeded_hooks&) = delete;
    const host_hooks& hooks() const { return hooks_; }
    // Whether the caller asked to stop at one of the polls.
    bool stopped() const { return stopped_; }

private:
    static bool stop(void* context);
    static double uniform(void* context);

    const host_hooks& caller_;
    piece_generator generator_;
    host_hooks hooks_;
    bool stopped_ = false;
};

// The threads one run may use: `asked` when it is at least 1, else every
// core this process may run on.
int usable_threads(int asked);

class worker_pool {
public:
    // The longest the calling thread waits between polls of its hooks.
    static constexpr std::chrono::milliseconds poll_interval{50};

    // `threads` worker threads (none for threads <= 1).  A thread the system
    // refuses leaves the pool with the ones it could start (none: the pieces
    // run on the caller).
    explicit worker_pool(int threads);
    // Asks every worker to end and joins it.
    ~worker_pool();
    worker_pool(const worker_pool&) = delete;
    worker_pool& operator=(const worker_pool&) = delete;

    // Worker threads running (0: the pieces run on the calling thread).
    int workers() const { return static_cast<int>(threads_.size()); }

    // Runs work(piece, hooks) for every piece 0..pieces-1, the hooks of
    // piece k drawing from a generator seeded by seeds[k] (by piece_seed(0,
    // k) when `seeds` is null), and after each piece that ended well calls
    // finished(piece) on the calling thread (in the order they end): the
    // place to hand the caller's hooks a note of progress, which the pieces'
    // hooks never take.  The calling thread polls `caller` between waits.
    // Returns when every piece has ended; throws what ended the run early
    // (see above).
    template <class Work, class Finished>
    void run(int pieces, const host_hooks& caller, const std::uint64_t* seeds, Work&& work,
             Finished&& finished) {
        run_job(pieces, caller, seeds, &call_work<Work>, erased(&work), &call_finished<Finished>,
                erased(&finished));
    }
    template <class Work>
    void run(int pieces, const host_hooks& caller, const std::uint64_t* seeds, Work&& work) {
        run_job(pieces, caller, seeds, &call_work<Work>, erased(&work), nullptr, nullptr);
    }

private:
    template <class T>
    static void* erased(T* x) {
        return const_cast<void*>(static_cast<const void*>(x));
    }
    using work_call = void (*)(void* work, int piece, const host_hooks& hooks);
    using finished_call = void (*)(void* finished, int piece);
    template <class Work>
    static void call_work(void* work, int piece, const host_hooks& hooks) {
        (*static_cast<std::remove_reference_t<Work>*>(work))(piece, hooks);
    }
    template <class Finished>
    static void call_finished(void* finished, int piece) {
        (*static_cast<std::remove_reference_t<Finished>*>(finished))(piece);
    }

    struct job;
    void run_job(int pieces, const host_hooks& caller, const std::uint64_t* seeds, work_call work,
                 void* work_context, finished_call finished, void* finished_context);
    void run_inline(job& j, const host_hooks& caller);
    void run_piece(job& j, int piece);
    void serve();

    std::vector<std::thread> threads_;
    std::mutex mutex_;
    std::condition_variable wake_;   // workers: a job or the end
    std::condition_variable ended_;  // the caller: a piece ended
    job* job_ = nullptr;
    std::uint64_t generation_ = 0;   // counts the jobs handed out
    int busy_ = 0;                   // workers inside the current job
    bool closing_ = false;
};

}  // namespace quillet

#endif
