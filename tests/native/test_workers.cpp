// Work on threads with the answer of one thread (parallel/workers.h, and the
// order search's team of order/batches.h): the
// same results for every thread count, and a stop of the caller or a fault
// of a piece ending the run on the calling thread with every worker joined;
// and the threaded paths of the engine (the cross-products, the climbs of
// several node orders) equal to those of one thread, bit for bit.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <new>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "driver/engine.h"
#include "host/guard.h"
#include "order/batches.h"
#include "parallel/workers.h"
#include "score/cross_products.h"
#include "simulate.h"

namespace {

using quillet::host_hooks;
using quillet::worker_pool;

// A caller whose hooks ask to stop from their `stop_at`-th poll on (0:
// never), counting the polls and taking the notes of progress.
struct caller_host {
    int stop_at = 0;
    std::atomic<int> polls{0};
};

bool caller_stop(void* context) {
    auto* c = static_cast<caller_host*>(context);
    const int poll = ++c->polls;
    return c->stop_at > 0 && poll >= c->stop_at;
}

host_hooks hooks_of(caller_host& c) {
    host_hooks h;
    h.context = &c;
    h.stop_requested = caller_stop;
    return h;
}

// Every piece draws a number of uniforms that depends on the piece, polling
// between draws, and keeps their sum: the slots must be the same for every
// thread count (each piece on its own seeded generator).
std::vector<double> drawn_sums(int threads, int pieces, const std::uint64_t* seeds, std::vector<int>* told) {
    caller_host caller;
    const host_hooks hooks = hooks_of(caller);
    std::vector<double> sums(static_cast<std::size_t>(pieces), 0.0);
    worker_pool pool(threads);
    pool.run(
        pieces, hooks, seeds,
        [&](int piece, const host_hooks& own) {
            double sum = 0.0;
            for (int k = 0; k < 50 + 37 * (piece % 5); ++k) {
                quillet::check_interrupt(own);
                sum += quillet::draw_uniform(own);
            }
            sums[static_cast<std::size_t>(piece)] = sum;
        },
        [&](int piece) {
            if (told != nullptr) told->push_back(piece);
        });
    return sums;
}

TEST(Workers, EveryThreadCountGivesEveryPieceTheSameDraws) {
    const int pieces = 23;
    std::vector<std::uint64_t> seeds;
    for (int k = 0; k < pieces; ++k) seeds.push_back(quillet::piece_seed(99, k));
    std::vector<int> told;
    const std::vector<double> one = drawn_sums(1, pieces, seeds.data(), &told);
    // On the calling thread the pieces end in order.
    ASSERT_EQ(told.size(), static_cast<std::size_t>(pieces));
    for (int k = 0; k < pieces; ++k) EXPECT_EQ(told[static_cast<std::size_t>(k)], k);
    for (int threads : {2, 3, 8, 40}) {
        told.clear();
        const std::vector<double> many = drawn_sums(threads, pieces, seeds.data(), &told);
        EXPECT_EQ(many, one) << threads << " threads";
        // Each piece is told once, in whatever order they ended.
        std::vector<int> sorted = told;
        std::sort(sorted.begin(), sorted.end());
        ASSERT_EQ(sorted.size(), static_cast<std::size_t>(pieces)) << threads << " threads";
        for (int k = 0; k < pieces; ++k) EXPECT_EQ(sorted[static_cast<std::size_t>(k)], k);
    }
    // Other seeds, other draws; no seeds, the seeds of seed 0.
    std::vector<std::uint64_t> others;
    for (int k = 0; k < pieces; ++k) others.push_back(quillet::piece_seed(100, k));
    EXPECT_NE(drawn_sums(3, pieces, others.data(), nullptr), one);
    std::vector<std::uint64_t> zero;
    for (int k = 0; k < pieces; ++k) zero.push_back(quillet::piece_seed(0, k));
    EXPECT_EQ(drawn_sums(4, pieces, nullptr, nullptr), drawn_sums(1, pieces, zero.data(), nullptr));
    // Every uniform inside (0, 1).
    quillet::piece_generator g(5);
    for (int k = 0; k < 10000; ++k) {
        const double u = g.uniform();
        ASSERT_GT(u, 0.0);
        ASSERT_LT(u, 1.0);
    }
}

// A run of pieces that poll forever: only a stop ends them.
void run_until_stopped(worker_pool& pool, const host_hooks& caller, int pieces, std::atomic<int>& started) {
    pool.run(pieces, caller, nullptr, [&](int, const host_hooks& own) {
        ++started;
        for (;;) quillet::check_interrupt(own);
    });
}

TEST(Workers, TheCallersStopEndsEveryPieceAndTheRunThrowsInterrupted) {
    for (int threads : {1, 2, 6}) {
        caller_host caller;
        caller.stop_at = 3;  // a few polls into the run
        const host_hooks hooks = hooks_of(caller);
        std::atomic<int> started{0};
        worker_pool pool(threads);
        EXPECT_THROW(run_until_stopped(pool, hooks, 50, started), quillet::interrupted) << threads;
        EXPECT_GE(caller.polls.load(), 3) << threads;
        // The pool is usable after the stop: the next run completes.
        caller_host quiet;
        std::vector<int> done(8, 0);
        pool.run(8, hooks_of(quiet), nullptr, [&](int piece, const host_hooks&) { done[static_cast<std::size_t>(piece)] = 1; });
        EXPECT_EQ(done, std::vector<int>(8, 1)) << threads;
    }
}

TEST(Workers, AFaultOfAPieceIsThrownOnTheCallingThreadAndStopsTheOthers) {
    struct fault_case {
        const char* label;
        void (*thrown)();
        quillet::engine_status status;
        const char* text;
    };
    const fault_case cases[] = {
        {"bad_alloc", [] { throw std::bad_alloc(); }, quillet::engine_status::no_memory, ""},
        {"logic_error", [] { throw std::logic_error("a piece broke"); }, quillet::engine_status::internal_error,
         "a piece broke"},
        {"int", [] { throw 7; }, quillet::engine_status::internal_error, "an exception of an unknown type"},
    };
    for (const fault_case& c : cases) {
        for (int threads : {1, 4}) {
            caller_host caller;
            const host_hooks hooks = hooks_of(caller);
            worker_pool pool(threads);
            quillet::fault_text fault;
            // The other pieces poll until they are stopped: the run returns
            // only when the fault stopped every one of them.
            const quillet::engine_status status = quillet::run_guarded(
                [&] {
                    pool.run(12, hooks, nullptr, [&](int piece, const host_hooks& own) {
                        if (piece == 0) c.thrown();
                        for (;;) quillet::check_interrupt(own);
                    });
                },
                &fault);
            EXPECT_EQ(status, c.status) << c.label << ", " << threads << " threads";
            EXPECT_STREQ(fault.text, c.text) << c.label << ", " << threads << " threads";
        }
    }
    // Of two faults the lowest piece's is reported.
    caller_host caller;
    worker_pool pool(3);
    quillet::fault_text fault;
    const quillet::engine_status status = quillet::run_guarded(
        [&] {
            pool.run(6, hooks_of(caller), nullptr, [&](int piece, const host_hooks&) {
                if (piece == 4) throw std::runtime_error("piece 4");
                if (piece == 2) throw std::runtime_error("piece 2");
            });
        },
        &fault);
    EXPECT_EQ(status, quillet::engine_status::internal_error);
    EXPECT_STREQ(fault.text, "piece 2");
}

// ---- the cross-products on threads ----------------------------------------------

// Every statistic of `a` and `b`, bit for bit.
void expect_same_statistics(const quillet::cross_products& a, const quillet::cross_products& b,
                            const std::string& label) {
    ASSERT_EQ(a.nodes(), b.nodes()) << label;
    ASSERT_EQ(a.finite(), b.finite()) << label;
    const int p = a.nodes();
    int differ = 0;
    for (int j = 1; j <= p; ++j) {
        for (int i = 1; i <= j; ++i) {
            const quillet::wide x = a.at(i, j), y = b.at(i, j);
            differ += !(x == y);
        }
        const quillet::wide ma = a.mean(j), mb = b.mean(j), ra = a.raw(j), rb = b.raw(j);
        differ += !(ma == mb) + !(ra == rb);
        differ += a.lowest(j) != b.lowest(j) || a.highest(j) != b.highest(j);
        differ += a.degenerate(j) != b.degenerate(j) || a.rounded_away(j) != b.rounded_away(j);
    }
    EXPECT_EQ(differ, 0) << label;
}

TEST(WorkersCrossProducts, TheStatisticsAreTheSameForEveryThreadCount) {
    const host_hooks& none = quillet::no_host();
    struct shape {
        int n, p;
    };
    // Columns not a multiple of a panel group, rows not a multiple of a
    // block, an odd last block; and more columns than rows.
    for (const shape sh : {shape{301, 37}, shape{700, 101}, shape{129, 203}}) {
        std::vector<double> data = simulated::chain_data(sh.n, sh.p, 17, 0.7);
        // Means far from zero in some columns, so the centring shows.
        for (int r = 0; r < sh.n; ++r) data[static_cast<std::size_t>(r)] += 1e4;
        const quillet::dataset set{sh.n, sh.p, data.data()};
        std::vector<int> counts(static_cast<std::size_t>(sh.n));
        std::mt19937 gen(4);
        for (int& c : counts) c = static_cast<int>(gen() % 3);  // 0, 1 or 2 draws of a row
        for (bool weighted : {false, true}) {
            quillet::cross_products serial;
            serial.form_weighted(set, weighted ? counts.data() : nullptr, false, none);
            for (int threads : {2, 3, 7}) {
                quillet::cross_products threaded;
                threaded.use_threads(threads, 0.0);  // threads whatever the size
                threaded.form_weighted(set, weighted ? counts.data() : nullptr, false, none);
                expect_same_statistics(serial, threaded,
                                       std::to_string(sh.n) + " x " + std::to_string(sh.p) +
                                           (weighted ? " weighted, " : ", ") + std::to_string(threads) + " threads");
            }
        }
    }
}

TEST(WorkersCrossProducts, AStopBetweenRoundsEndsTheThreadedPass) {
    const int n = 2000, p = 60;
    const std::vector<double> data = simulated::chain_data(n, p, 3, 0.5);
    caller_host caller;
    caller.stop_at = 1;
    quillet::cross_products stats;
    stats.use_threads(4, 0.0);
    EXPECT_THROW(stats.form(quillet::dataset{n, p, data.data()}, hooks_of(caller)), quillet::interrupted);
}

// ---- the climbs of several node orders -------------------------------------------

class WorkersOrders : public testing::Test {
protected:
    void SetUp() override {
        std::vector<simulated::edge> edges;
        for (int j = 2; j <= p; ++j) edges.push_back(simulated::edge{j - 1, j, 0.8});
        for (int j = 4; j <= p; ++j) edges.push_back(simulated::edge{j - 3, j, -0.6});
        data = simulated::simulate(n, p, edges, 8);
        quillet::data_source source;
        source.data = quillet::dataset{n, p, data.data()};
        prepared.prepare(source, quillet::no_host());
        for (int k = 0; k < count; ++k) {
            std::vector<int> order(static_cast<std::size_t>(p));
            for (int i = 0; i < p; ++i) order[static_cast<std::size_t>(i)] = i + 1;
            std::mt19937 gen(static_cast<unsigned>(k + 1));
            if (k > 0) std::shuffle(order.begin(), order.end(), gen);
            orders.insert(orders.end(), order.begin(), order.end());
            seeds.push_back(quillet::piece_seed(static_cast<std::uint64_t>(40 + k), 0));
        }
        // A blacklisted arc and a whitelisted one, given over the columns.
        black.assign(static_cast<std::size_t>(p) * p, 0);
        black[static_cast<std::size_t>(quillet::cell(2, 1, p))] = 1;
        white.assign(static_cast<std::size_t>(p) * p, 0);
        white[static_cast<std::size_t>(quillet::cell(1, 5, p))] = 1;
    }
    quillet::learn_problem problem() const {
        quillet::learn_problem pr;
        pr.search.tol = 1e-6;
        pr.search.maxstep = 200;
        pr.rules.p = p;
        pr.rules.whitelist = white.data();
        pr.rules.blacklist = black.data();
        pr.restarts = 4;
        pr.perturb = 3;
        return pr;
    }
    const int n = 400, p = 12, count = 6;
    std::vector<double> data;
    quillet::prepared_data prepared;
    std::vector<int> orders, black, white;
    std::vector<std::uint64_t> seeds;
};

TEST_F(WorkersOrders, EveryThreadCountClimbsEveryOrderAsOneClimbAloneDoes) {
    caller_host caller;
    const host_hooks hooks = hooks_of(caller);
    std::vector<quillet::order_climb> one;
    quillet::learn_orders(prepared, problem(), orders.data(), count, seeds.data(), 1, hooks, one);
    ASSERT_EQ(one.size(), static_cast<std::size_t>(count));
    for (int threads : {2, 4, 8}) {
        std::vector<quillet::order_climb> many;
        quillet::learn_orders(prepared, problem(), orders.data(), count, seeds.data(), threads, hooks, many);
        for (int k = 0; k < count; ++k) {
            const auto& a = one[static_cast<std::size_t>(k)];
            const auto& b = many[static_cast<std::size_t>(k)];
            EXPECT_EQ(a.arcs, b.arcs) << "order " << k << ", " << threads << " threads";
            EXPECT_EQ(a.learned.history, b.learned.history) << "order " << k << ", " << threads << " threads";
            EXPECT_EQ(a.learned.nodes.score, b.learned.nodes.score) << "order " << k;
        }
    }
    // Order k is the climb learn_network makes alone in that order, with the
    // constraints taken into it and the draws of its seed.
    for (int k = 0; k < count; ++k) {
        const int* order = orders.data() + static_cast<std::size_t>(k) * p;
        std::vector<int> w(white.size()), b(black.size());
        for (int j = 1; j <= p; ++j)
            for (int i = 1; i <= p; ++i) {
                w[static_cast<std::size_t>(quillet::cell(i, j, p))] = white[static_cast<std::size_t>(quillet::cell(order[i - 1], order[j - 1], p))];
                b[static_cast<std::size_t>(quillet::cell(i, j, p))] = black[static_cast<std::size_t>(quillet::cell(order[i - 1], order[j - 1], p))];
            }
        quillet::learn_problem alone = problem();
        alone.rules.whitelist = w.data();
        alone.rules.blacklist = b.data();
        alone.order = order;
        const quillet::seeded_hooks own(hooks, seeds[static_cast<std::size_t>(k)], false);
        alone.search.host = &own.hooks();
        std::vector<int> adjacency(static_cast<std::size_t>(p) * p, 0);
        quillet::learn_result result;
        quillet::learn_network(prepared, alone, adjacency.data(), result);
        EXPECT_EQ(result.history, one[static_cast<std::size_t>(k)].learned.history) << "order " << k;
        int arcs = 0;
        for (std::size_t c = 0; c < adjacency.size(); ++c) {
            const bool bit = (one[static_cast<std::size_t>(k)].arcs[c / 8] >> (c % 8)) & 1u;
            EXPECT_EQ(bit, adjacency[c] == 1) << "order " << k << ", cell " << c;
            arcs += adjacency[c];
        }
        EXPECT_EQ(arcs, one[static_cast<std::size_t>(k)].arc_count) << "order " << k;
        // The whitelisted arc 1 -> 5 is in every climb, in its own order.
        int at1 = 0, at5 = 0;
        for (int i = 1; i <= p; ++i) {
            if (order[i - 1] == 1) at1 = i;
            if (order[i - 1] == 5) at5 = i;
        }
        EXPECT_EQ(adjacency[static_cast<std::size_t>(quillet::cell(at1, at5, p))], 1) << "order " << k;
    }
}

TEST_F(WorkersOrders, AStopOfTheCallerEndsTheClimbs) {
    for (int threads : {1, 3}) {
        caller_host caller;
        caller.stop_at = 2;
        // Restarts enough to climb for hours: only the stop ends them.
        quillet::learn_problem endless = problem();
        endless.restarts = 100000000;
        std::vector<quillet::order_climb> out;
        const quillet::engine_status status = quillet::run_guarded([&] {
            quillet::learn_orders(prepared, endless, orders.data(), count, seeds.data(), threads,
                                  hooks_of(caller), out);
        });
        EXPECT_EQ(status, quillet::engine_status::interrupted) << threads << " threads";
    }
}

}  // namespace

// The order search's team of threads (order/batches.h): every task of
// every batch once, each slot on one thread at a time; the fault of the
// lowest failing task thrown on the calling thread; a stop of the caller
// thrown as `interrupted`, the team taking the next batch whole.
TEST(BatchTeam, EveryTaskRunsOnceOnASlotOfItsOwnAndFaultsAndStopsReachTheCaller) {
    caller_host quiet;
    const host_hooks quiet_hooks = hooks_of(quiet);
    quillet::batch_team team(4, quiet_hooks);
    ASSERT_EQ(team.size(), 4);
    std::vector<std::atomic<int>> in_slot(4);
    for (int round = 0; round < 2000; ++round) {
        const int tasks = 1 + round % 37;
        std::vector<int> ran(static_cast<std::size_t>(tasks), 0);
        std::atomic<bool> shared{false};
        team.run(tasks, [&](int task, int slot) {
            if (in_slot[static_cast<std::size_t>(slot)].fetch_add(1) != 0) shared = true;
            ++ran[static_cast<std::size_t>(task)];
            in_slot[static_cast<std::size_t>(slot)].fetch_sub(1);
        });
        ASSERT_FALSE(shared.load()) << "round " << round;
        ASSERT_EQ(std::count(ran.begin(), ran.end(), 1), tasks) << "round " << round;
    }
    // Tasks 5 and 9 fail: the lowest one's fault is thrown, whichever ended first.
    const auto failing = [](int task, int) {
        if (task == 9) throw std::runtime_error("nine");
        if (task == 5) throw std::runtime_error("five");
    };
    for (int k = 0; k < 20; ++k) {
        try {
            team.run(40, failing);
            ADD_FAILURE() << "no fault thrown";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()), "five");
        }
    }
    EXPECT_THROW(team.run(40, [](int task, int) { if (task == 17) throw std::bad_alloc(); }), std::bad_alloc);
    // A caller that asks to stop at its first poll: tasks long enough that
    // the poll interval passes during the batch.
    caller_host stopping;
    stopping.stop_at = 1;
    const host_hooks stopping_hooks = hooks_of(stopping);
    quillet::batch_team stopped(3, stopping_hooks);
    std::atomic<int> started{0};
    EXPECT_THROW(stopped.run(400, [&](int, int) {
        ++started;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }), quillet::interrupted);
    EXPECT_GT(stopping.polls.load(), 0);
    EXPECT_LT(started.load(), 400);
    stopping.stop_at = 0;
    std::atomic<int> all{0};
    stopped.run(50, [&](int, int) { ++all; });
    EXPECT_EQ(all.load(), 50);
}
