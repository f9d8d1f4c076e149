// Scratch memory that cannot be had.  Every exported routine must catch the
// failure inside itself, release what it holds and mark its outputs so that
// the caller sees the routine did not run: never crash, never report success.
// The global allocator of this test binary can be told to fail the k-th
// allocation from now; each routine is run with every failure point in turn.
#include <climits>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <new>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "exact/exact.h"
#include "graph/layout.h"
#include "order/order_search.h"
#include "score/cross_products.h"
#include "score/family.h"
#include "quillet.h"
#include "scripted_rng.h"
#include "simulate.h"

namespace {
// Starts from a constant initializer, so it already reads -1 when other static constructors
// allocate before main. The counters are plain longs without synchronization, so an armed call has
// to allocate from one thread for the count to mean anything.
long allocations_left = -1;  // -1: never fail
// Changing this has no effect until the next arm(), so a test can set it and still allocate freely
// itself.
long armed_budget = -1;      // what arm() hands to allocations_left

// Only the exported call under test runs armed, so the test's own
// allocations never fail.
long last_left = -1;         // allocations_left when the call disarmed
// A budget of k lets k allocations through and refuses the next one: with 2, the first and second
// succeed and the third fails. A negative budget switches counting off.
void arm() { allocations_left = armed_budget; }
void disarm() {
    // Saved before the counter is cleared, because run_with_every_failure works out the number of
    // allocations from it after the call has returned.
    last_left = allocations_left;
    allocations_left = -1;
}
}  // namespace

// Every replaceable form of the allocator goes through one counting malloc, so
// allocation and release always pair up (the sanitizers check that too).
namespace {
// Serves both the throwing and the nothrow operators, so a nothrow request uses up the same budget
// and sees failure as a null pointer.
void* counted_malloc(std::size_t size) noexcept {
    // Zero is not counted down further, so once the budget is spent every later allocation of the
    // armed call fails too, including those made while the routine is cleaning up or writing its
    // outputs.
    if (allocations_left == 0) return nullptr;
    if (allocations_left > 0) --allocations_left;
    // malloc(0) may return null, which would look like a failed allocation; asking for one byte
    // keeps null for real failures.
    return std::malloc(size ? size : 1);
}
// Throws at once without consulting a new-handler, so a single refused block surfaces as
// std::bad_alloc inside the routine under test.
void* counted_or_throw(std::size_t size) {
    if (void* block = counted_malloc(size)) return block;
    throw std::bad_alloc();
}
}  // namespace

// Defining these operators replaces the standard ones for the whole program, so containers inside
// the routines are counted as well as those in the tests. Memory taken by calling malloc directly
// is not counted.
void* operator new(std::size_t size) { return counted_or_throw(size); }
void* operator new[](std::size_t size) { return counted_or_throw(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return counted_malloc(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    return counted_malloc(size);
}
// Releasing gives nothing back to the budget: it counts allocations made, not blocks alive, so a
// routine that allocates and frees one block ten times uses ten.
void operator delete(void* block) noexcept { std::free(block); }
void operator delete[](void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t) noexcept { std::free(block); }
void operator delete[](void* block, std::size_t) noexcept { std::free(block); }
// The language calls this form when a constructor throws inside a nothrow new expression.
void operator delete(void* block, const std::nothrow_t&) noexcept { std::free(block); }
void operator delete[](void* block, const std::nothrow_t&) noexcept { std::free(block); }

namespace {

using quillet::cell;

// Runs `call` once with unlimited memory to count its allocations, then once
// for every allocation k with the k-th failing; `failed` must hold after every
// failing run, and a run without failure must match the first one (`same`).
struct failure_points {
    // Allocations made by the run with enough memory, and so also the number of failing runs that
    // follow it.
    int total = 0;
    int checked = 0;
};

// `call` must arm right before the routine and disarm right after it, and must take the same
// number of allocations in every run. If a later run took fewer than the first, the largest k
// would cause no failure and the check on `failed` would not hold.
failure_points run_with_every_failure(const std::function<void()>& call,
                                      const std::function<bool()>& failed) {
    failure_points points;
    long consumed = 0;
    // A huge budget rather than -1, because a negative counter is never decremented and would
    // leave nothing to count. After 12 allocations the counter stands at LONG_MAX - 12, which
    // gives 12 consumed.
    armed_budget = LONG_MAX;
    call();
    // call() disarmed right after the routine; what the routine took is the
    // difference to the budget, read back before disarm() cleared it.
    consumed = LONG_MAX - last_left;
    points.total = static_cast<int>(consumed);
    EXPECT_FALSE(failed()) << "the run with enough memory reports a failure";
    // With a total of 3 this runs k = 0, 1 and 2, refusing the first, second and third allocation;
    // k = 3 would already be enough to succeed.
    for (int k = 0; k < points.total; ++k) {
        armed_budget = k;
        call();
        // A non-fatal check, so one unreported failure does not hide those at later allocations.
        EXPECT_TRUE(failed()) << "allocation " << k << " of " << points.total
                              << " failed but the outputs do not say so";
        ++points.checked;
    }
    // armed_budget still holds the last failing k here, so a caller that wants another normal run
    // has to set it back to -1 first.
    return points;
}

// Holds the arguments and buffers of one learning call, so that the same call can be repeated
// under different budgets.
struct learn_call {
    int n = 40, p = 5, score_type = 1, stdize = 1, maxstep = 60, spare = 0, ini_flag = 0;
    int n_boot = 0, boot_stdize = 1, draw_flag = 0, n_restart = 3, n_perturb = 2;
    double thr = 0.0, tol = 1e-7;
    std::vector<double> data, temperature;
    std::vector<int> adj_ini, blacklist, whitelist, history, adj_out, step_info;
    std::vector<double> step_delta;
    int steps = -2;
    decltype(&score_interf) routine = score_interf;  // or score_suffstat, same arguments

    learn_call() {
        const int pp = p * p;
        adj_ini.assign(pp, 0);
        blacklist.assign(pp, 0);
        whitelist.assign(pp, 0);
        whitelist[cell(1, 3, p)] = 1;
        blacklist[cell(5, 1, p)] = 1;
        temperature.assign(maxstep, 2.0);
    }

    // Rebuilds the data from a fixed seed, clears the outputs and reseeds the generator, so every
    // run takes the same path up to its failing allocation. Clearing steps keeps a code left by
    // the previous failing run from satisfying the next check.
    void run() {
        data = simulated::chain_data(n, p, 3, 0.8);
        // Bootstrap output has one p by p layer per sample: 3 samples of 5 nodes need 75 entries,
        // while single mode needs 25.
        const int layers = n_boot > 0 ? n_boot : 1;
        history.assign(3 * maxstep, 0);
        adj_out.assign(p * p * layers, 0);
        step_delta.assign(maxstep, 0.0);
        step_info.assign(maxstep, 0);
        steps = -2;
        scripted_rng::reset({}, 17);
        // Comes after every buffer has been sized; armed any earlier, the assigns above could use
        // up the budget or throw outside the routine.
        arm();
        routine(&n, &p, data.data(), &score_type, &stdize, &thr, &tol, &maxstep, &spare,
                     adj_ini.data(), &ini_flag, blacklist.data(), whitelist.data(), &n_boot,
                     &boot_stdize, &draw_flag, temperature.data(), &n_restart, &n_perturb,
                     history.data(), adj_out.data(), step_delta.data(), step_info.data(), &steps);
        // Reached only if the routine returns normally, so the routine has to catch bad_alloc
        // itself; otherwise the test's own allocations would go on failing.
        disarm();
    }
};

TEST(MemoryFailure, LearningReportsEveryFailedAllocationThroughSteps) {
    // The low bit picks single or bootstrap mode and the upper half picks the scorer: mode 3 is
    // the bootstrap through score_suffstat.
    for (int mode = 0; mode < 4; ++mode) {
        SCOPED_TRACE(mode % 2 == 0 ? "single mode with restarts" : "bootstrap with weighted draws");
        SCOPED_TRACE(mode < 2 ? "rows (score_interf)" : "statistics (score_suffstat)");
        learn_call call;
        if (mode >= 2) call.routine = score_suffstat;
        if (mode % 2 == 1) {
            call.n_boot = 3;
            call.draw_flag = 1;
            call.steps = 0;
        }
        armed_budget = -1;
        call.run();
        // Copied because every later run overwrites the buffers inside `call`.
        const std::vector<int> reference_adj = call.adj_out;
        const std::vector<int> reference_history = call.history;
        const failure_points points = run_with_every_failure(
            [&] { call.run(); }, [&] { return call.steps == QUILLET_NO_MEMORY; });
        // Guards against an empty sweep: with no allocations counted, no failing run would be made
        // and the test would pass without checking anything.
        EXPECT_GT(points.total, 10);
        // The sweep leaves a budget too small to succeed, so it must be lifted before the final
        // run is compared with the reference.
        armed_budget = -1;
        call.run();
        EXPECT_EQ(call.adj_out, reference_adj) << "a later call is not disturbed";
        EXPECT_EQ(call.history, reference_history);
    }
}

TEST(MemoryFailure, ConsensusReportsAFailedAllocationThroughTheEdgeCount) {
    int p = 4, n_dag = 2, maxstep = 20, spare = 0, closed = 0, n_edges = 0;
    double gamma = 1.0, thr = 0.2;
    std::vector<int> stack(2 * 16, 0), black(16, 0), white(16, 0), history(60), adj(16);
    stack[cell(1, 2, p)] = stack[cell(2, 3, p)] = 1;
    // The second graph starts p * p = 16 entries into the stack. The graphs share 1 -> 2, and the
    // arcs 2 -> 3 and 3 -> 4 each appear in one of them; with the whitelisted 4 -> 1 all four
    // together would close a cycle.
    stack[16 + cell(1, 2, p)] = stack[16 + cell(3, 4, p)] = 1;
    white[cell(4, 1, p)] = 1;
    const auto call = [&] {
        std::fill(adj.begin(), adj.end(), 0);
        // Reset on each run so that the code read afterwards was written by this run.
        n_edges = -2;
        arm();
        score_gshd(&p, stack.data(), &gamma, &n_dag, &maxstep, &spare, black.data(), white.data(),
                   &thr, history.data(), adj.data(), &n_edges, &closed);
        disarm();
    };
    const failure_points points =
        run_with_every_failure(call, [&] { return n_edges == QUILLET_NO_MEMORY; });
    EXPECT_GT(points.total, 3);
}

TEST(MemoryFailure, TheOrderSearchReportsEveryFailedAllocationThroughItsStatus) {
    const int n = 40, p = 5;
    const std::vector<double> data = simulated::chain_data(n, p, 7, 0.8);
    quillet::cross_products stats;
    // The statistics, penalty table and scorer are built while the counter is off, so the sweep
    // covers only what order_search itself allocates.
    stats.form(quillet::dataset{n, p, data.data()}, scripted_rng::hooks());
    const quillet::penalty_table penalty(quillet::penalty{}, n, p);
    const quillet::family_scorer scorer(stats, penalty);
    std::vector<int> white(p * p, 0);
    white[cell(2, 4, p)] = 1;
    quillet::arc_rules rules;
    rules.p = p;
    // The rules hold a pointer into `white`, which therefore has to outlive them and must not be
    // resized.
    rules.whitelist = white.data();
    // Without parent pools, with pools of some candidates and with complete ones.
    for (int pool : {0, 2, 4}) {
        SCOPED_TRACE(testing::Message() << "pool " << pool);
        quillet::order_settings settings;
        settings.host = &scripted_rng::hooks();
        settings.orders = 2;
        settings.branches = 2;
        settings.pool = pool;
        quillet::order_result out;
        const auto call = [&] {
            arm();
            quillet::order_search(scorer, rules, settings, out);
            disarm();
        };
        armed_budget = -1;
        call();
        // Fatal, because without a successful run there is no reference to compare with.
        ASSERT_EQ(out.status, quillet::engine_status::ok);
        const std::vector<int> reference = out.adjacency;
        const failure_points points = run_with_every_failure(call, [&] {
            // `out` is reused and the lambda does not clear it, so the first failing run also has
            // to remove the adjacency left by the successful one.
            return out.status == quillet::engine_status::no_memory && out.adjacency.empty();
        });
        EXPECT_GT(points.total, 10);
        armed_budget = -1;
        call();
        EXPECT_EQ(out.adjacency, reference);
    }
}

TEST(MemoryFailure, BuildingBlocksMarkTheirOutputs) {
    const int n = 10, p = 3;
    const std::vector<double> data = simulated::chain_data(n, p, 5, 0.8);
    // The chain 1 -> 2 -> 3 as tables.
    std::vector<int> adj(9, 0), parents(9, 0), children(9, 0), parent_count(3, 0),
        child_count(3, 0);
    adj[cell(1, 2, p)] = adj[cell(2, 3, p)] = 1;
    // Row is the node and column the position in its list, so this says that the first child of
    // node 1 is node 2. The adjacency, both tables and the counts are filled by hand and must
    // describe the same graph.
    children[cell(1, 1, p)] = 2;
    children[cell(2, 1, p)] = 3;
    child_count = {1, 1, 0};
    parents[cell(2, 1, p)] = 1;
    parents[cell(3, 1, p)] = 2;
    parent_count = {0, 1, 1};

    // Pairs a routine with the test that reads failure from its outputs, since each routine
    // reports it in a different place: a status, a count, NaN scores or filled draws.
    struct block {
        std::string name;
        std::function<void()> call;
        std::function<bool()> failed;
    };
    // ms = 5 steps fit the 15 entries of history, three per step. Four draws are asked for from
    // three items, so `drawn` needs four entries.
    int info = 0, n_reached = 0, invalid = 0, k_draws = 4, m_items = 3, n_white = 0, ms = 5;
    double score = 0.0;
    std::vector<double> node_score(3), weights = {0.2, 0.3, 0.5};
    std::vector<int> reached(3), items = {7, 8, 9}, drawn(4), history(15), state(27),
        white(9, 0), black(9, 0), empty_adj(9), empty_pt(9), empty_pc(3), empty_ct(9),
        empty_cc(3);
    white[cell(1, 2, p)] = 1;
    const int one = 1, three = 3, score_type = 1;
    const oper reversal{1, 2, OPER_REVERSE};
    std::vector<double> lowest(3), highest(3), means(3), crossprod(9), largest(3);
    std::vector<int> node_info(3);
    int status = 0;
    // The lambdas refer to the locals above and reset their outputs while armed. Those vectors
    // already have their full size, so assign and fill allocate nothing; a reset that had to grow
    // a vector would use the routine's budget and could throw outside it.
    const std::vector<block> blocks = {
        {"bic_dag", [&] { node_info.assign(3, 0);
                          bic_dag(&n, &p, data.data(), &score_type, adj.data(), node_score.data(),
                                  node_info.data(), largest.data()); },
         [&] { return node_info[0] == INFO_NO_MEMORY; }},
        {"data_moments", [&] { status = 0;
                               data_moments(&n, &p, data.data(), lowest.data(), highest.data(),
                                            means.data(), crossprod.data(), &status); },
         [&] { return status == QUILLET_NO_MEMORY; }},
        {"bic_par", [&] { node_score.assign(3, 0.0); bic_par(&n, &p, data.data(), &score_type, parents.data(),
                                  parent_count.data(), node_score.data()); },
         [&] { return std::isnan(node_score[0]) && std::isnan(node_score[2]); }},
        {"bic_add", [&] { info = 0; bic_add(&n, &p, &one, &three, data.data(), &score_type,
                                  parents.data(), parent_count.data(), &score, &info); },
         [&] { return info == INFO_NO_MEMORY; }},
        {"find_path", [&] { n_reached = 0; find_path(&p, &one, children.data(), child_count.data(),
                                      reached.data(), &n_reached); },
         [&] { return n_reached == QUILLET_NO_MEMORY; }},
        {"check_acyclic", [&] { invalid = 0; check_acyclic(&p, adj.data(), children.data(),
                                              child_count.data(), &reversal, &invalid); },
         [&] { return invalid == QUILLET_NO_MEMORY; }},
        {"sampling", [&] { drawn.assign(4, 0); sampling(&m_items, items.data(), &k_draws, weights.data(),
                                    drawn.data()); },
         [&] { return drawn == std::vector<int>(4, -1); }},
        {"whitelist_blacklist",
         [&] {
             // Clears whatever an earlier run wrote, so each failure point starts from the empty
             // graph.
             std::fill(empty_adj.begin(), empty_adj.end(), 0);
             std::fill(empty_pt.begin(), empty_pt.end(), 0);
             std::fill(empty_ct.begin(), empty_ct.end(), 0);
             std::fill(empty_pc.begin(), empty_pc.end(), 0);
             std::fill(empty_cc.begin(), empty_cc.end(), 0);
             n_white = 0;
             whitelist_blacklist(&p, &ms, empty_adj.data(), history.data(), white.data(),
                                 black.data(), state.data(), empty_pt.data(), empty_pc.data(),
                                 empty_ct.data(), empty_cc.data(), &n_white);
         },
         [&] { return n_white == QUILLET_NO_MEMORY; }},
    };
    for (const block& b : blocks) {
        SCOPED_TRACE(b.name);
        // Once per block is enough, as no check here compares drawn values between runs.
        scripted_rng::reset({}, 1);
        const failure_points points = run_with_every_failure(
            [&] {
                arm();
                b.call();
                disarm();
            },
            b.failed);
        // A block that allocated nothing would have no failing run, and its failure test would go
        // unused.
        EXPECT_GT(points.total, 0);
    }
    // The masked reversal test restores child_table even when it fails.
    EXPECT_EQ(children[cell(1, 1, p)], 2);
}

TEST(MemoryFailure, ExactSearchReportsEveryFailedAllocationAsItsStatus) {
    const int n = 60, p = 6;
    const std::vector<double> data = simulated::chain_data(n, p, 4, 0.8);
    quillet::cross_products stats;
    // Formed before anything is armed, so only the allocations of exact_search are counted and
    // refused.
    stats.form(quillet::dataset{n, p, data.data()}, scripted_rng::hooks());
    const quillet::penalty_table table(quillet::penalty{}, n, p);
    const quillet::family_scorer scorer(stats, table);
    std::vector<int> whitelist(p * p, 0), blacklist(p * p, 0);
    whitelist[cell(1, 3, p)] = 1;
    blacklist[cell(5, 1, p)] = 1;
    const quillet::arc_rules rules{p, whitelist.data(), blacklist.data(), 3};
    quillet::exact_settings settings;
    settings.host = &scripted_rng::hooks();
    quillet::exact_result result;
    // No reference run is kept here: the helper checks that the run with enough memory reports no
    // failure, and each refused allocation must then give both the status and an empty adjacency.
    const failure_points points = run_with_every_failure(
        [&] {
            arm();
            quillet::exact_search(scorer, rules, settings, result);
            disarm();
        },
        [&] { return result.status == quillet::engine_status::no_memory && result.adjacency.empty(); });
    EXPECT_GT(points.total, 10);
}

}  // namespace
