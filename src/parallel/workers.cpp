// The worker pool (see workers.h).
#include "parallel/workers.h"

#include <exception>
#include <new>
#include <system_error>

#if defined(__linux__)
#include <sched.h>
#endif

namespace quillet {

namespace {

// How a piece ended.
enum class piece_end : char { pending, ok, stopped, no_memory, failed };

// What the hooks of a piece on a worker thread read: the run's stop flag and
// the piece's generator.
struct piece_host {
    std::atomic<bool>* stop;
    piece_generator generator;
};

bool worker_stop(void* context) {
    return static_cast<piece_host*>(context)->stop->load(std::memory_order_relaxed);
}

double worker_uniform(void* context) { return static_cast<piece_host*>(context)->generator.uniform(); }

}  // namespace

seeded_hooks::seeded_hooks(const host_hooks& caller, std::uint64_t seed, bool notes)
    : caller_(caller), generator_(seed) {
    hooks_.context = this;
    hooks_.stop_requested = stop;
    hooks_.uniform = uniform;
    if (notes) hooks_.progress = caller.progress;
}

bool seeded_hooks::stop(void* context) {
    auto* own = static_cast<seeded_hooks*>(context);
    if (own->caller_.stop_requested != nullptr && own->caller_.stop_requested(own->caller_.context))
        own->stopped_ = true;
    return own->stopped_;
}

double seeded_hooks::uniform(void* context) { return static_cast<seeded_hooks*>(context)->generator_.uniform(); }

std::uint64_t piece_seed(std::uint64_t seed, int piece) {
    piece_generator mix(seed ^ (0xd1b54a32d192ed03ULL * (static_cast<std::uint64_t>(piece) + 1)));
    return mix.next();
}

int usable_threads(int asked) {
    if (asked >= 1) return asked;
#if defined(__linux__)
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        const int cores = CPU_COUNT(&set);
        if (cores >= 1) return cores;
    }
#endif
    const unsigned cores = std::thread::hardware_concurrency();
    return cores >= 1 ? static_cast<int>(cores) : 1;
}

struct worker_pool::job {
    int pieces = 0;
    const std::uint64_t* seeds = nullptr;
    work_call work = nullptr;
    void* work_context = nullptr;
    std::atomic<int> next{0};      // the next piece to claim
    std::atomic<bool> stop{false};  // read by every piece's hooks
    // Under the pool's mutex:
    int ended = 0;
    std::vector<piece_end> end;                // of every piece
    std::vector<std::exception_ptr> fault;     // of a piece that failed
    std::vector<int> done;                     // ended well, not yet told to the caller

    std::uint64_t seed_of(int piece) const { return seeds != nullptr ? seeds[piece] : piece_seed(0, piece); }
};

worker_pool::worker_pool(int threads) {
    if (threads <= 1) return;
    threads_.reserve(static_cast<std::size_t>(threads));
    for (int t = 0; t < threads; ++t) {
        try {
            threads_.emplace_back([this] { serve(); });
        } catch (const std::system_error&) {
            break;  // the system has no more threads to give: work with those started
        }
    }
}

worker_pool::~worker_pool() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        closing_ = true;
    }
    wake_.notify_all();
    for (std::thread& t : threads_) t.join();
}

void worker_pool::serve() {
    std::uint64_t seen = 0;
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        wake_.wait(lock, [&] { return closing_ || (job_ != nullptr && generation_ != seen); });
        if (closing_) return;
        seen = generation_;
        job& j = *job_;
        ++busy_;
        lock.unlock();
        for (int piece = j.next.fetch_add(1); piece < j.pieces; piece = j.next.fetch_add(1))
            run_piece(j, piece);
        lock.lock();
        --busy_;
        ended_.notify_all();
    }
}

void worker_pool::run_piece(job& j, int piece) {
    piece_end end = piece_end::stopped;
    std::exception_ptr fault;
    if (!j.stop.load()) {
        piece_host own{&j.stop, piece_generator(j.seed_of(piece))};
        host_hooks hooks;
        hooks.context = &own;
        hooks.stop_requested = worker_stop;
        hooks.uniform = worker_uniform;
        try {
            j.work(j.work_context, piece, hooks);
            end = piece_end::ok;
        } catch (const interrupted&) {
            end = piece_end::stopped;
        } catch (const std::bad_alloc&) {
            end = piece_end::no_memory;
        } catch (...) {
            end = piece_end::failed;
            fault = std::current_exception();
        }
        // A failure ends the other pieces at their next safe point.
        if (end == piece_end::no_memory || end == piece_end::failed) j.stop.store(true);
    }
    std::lock_guard<std::mutex> lock(mutex_);
    j.end[static_cast<std::size_t>(piece)] = end;
    j.fault[static_cast<std::size_t>(piece)] = fault;
    if (end == piece_end::ok) j.done.push_back(piece);  // reserved: never allocates
    ++j.ended;
    ended_.notify_all();
}

void worker_pool::run_inline(job& j, const host_hooks& caller) {
    for (int piece = 0; piece < j.pieces; ++piece) {
        check_interrupt(caller);
        const seeded_hooks own(caller, j.seed_of(piece), false);
        j.work(j.work_context, piece, own.hooks());
        // A piece that saw the stop and still returned ends the run too.
        if (own.stopped()) throw interrupted{};
        j.done.push_back(piece);
    }
}

void worker_pool::run_job(int pieces, const host_hooks& caller, const std::uint64_t* seeds,
                          work_call work, void* work_context, finished_call finished,
                          void* finished_context) {
    if (pieces <= 0) return;
    job j;
    j.pieces = pieces;
    j.seeds = seeds;
    j.work = work;
    j.work_context = work_context;
    const std::size_t count = static_cast<std::size_t>(pieces);
    j.end.assign(count, piece_end::pending);
    j.fault.resize(count);
    j.done.reserve(count);
    std::vector<int> told;
    told.reserve(count);
    if (threads_.empty()) {
        run_inline(j, caller);
        // On the calling thread the finished pieces are told as they end.
        for (int piece : j.done)
            if (finished != nullptr) finished(finished_context, piece);
        return;
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        job_ = &j;
        ++generation_;
    }
    wake_.notify_all();

    // Wait for every piece, telling the caller of the pieces that ended well
    // and polling its hooks between waits.  Nothing here may leave the loop
    // early: the job lives in this frame until no worker reads it.
    bool stopped_by_caller = false;
    std::exception_ptr caller_fault;
    auto next_poll = std::chrono::steady_clock::now();
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        const bool all_ended = j.ended == j.pieces;
        told.clear();
        told.swap(j.done);  // both reserved: no allocation either way
        lock.unlock();
        for (int piece : told) {
            if (finished == nullptr || j.stop.load()) break;
            try {
                finished(finished_context, piece);
            } catch (...) {
                caller_fault = std::current_exception();
                j.stop.store(true);
            }
        }
        if (all_ended) break;
        const auto now = std::chrono::steady_clock::now();
        if (now >= next_poll) {
            next_poll = now + poll_interval;
            if (!stopped_by_caller && caller.stop_requested != nullptr &&
                caller.stop_requested(caller.context)) {
                stopped_by_caller = true;
                j.stop.store(true);
            }
        }
        lock.lock();
        if (j.done.empty() && j.ended < j.pieces) ended_.wait_until(lock, next_poll);
    }
    // No worker takes up the job once it is withdrawn; those inside it are
    // only claiming pieces that are not left, and leave at once.
    lock.lock();
    job_ = nullptr;
    ended_.wait(lock, [&] { return busy_ == 0; });
    lock.unlock();

    for (std::size_t piece = 0; piece < count; ++piece) {
        if (j.end[piece] == piece_end::no_memory) throw std::bad_alloc();
        if (j.end[piece] == piece_end::failed) std::rethrow_exception(j.fault[piece]);
    }
    if (caller_fault) std::rethrow_exception(caller_fault);
    for (std::size_t piece = 0; piece < count; ++piece)
        if (j.end[piece] != piece_end::ok) throw interrupted{};
    if (stopped_by_caller) throw interrupted{};
}

}  // namespace quillet
