// The engine runs on the hooks its caller gives (host/hooks.h) and on
// nothing else: a worker thread can run a search with a stop flag and a
// generator of its own, the answer depends only on the draws those hooks
// make, a set flag stops the search at its next safe point, and a search
// that must draw refuses a host without a generator.  The barrier
// (host/guard.h) tells a stop, a lack of memory and every other fault apart,
// and keeps the text of the last.
#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "driver/engine.h"
#include "exact/exact.h"
#include "host/guard.h"
#include "simulate.h"

namespace {

// What a worker thread's hooks read: the stop flag the main thread sets and
// the worker's own generator.
struct worker_host {
    std::atomic<bool>* stop;
    std::mt19937_64 generator;
    int polls = 0;
};

bool worker_stop(void* context) {
    auto* w = static_cast<worker_host*>(context);
    ++w->polls;
    return w->stop->load();
}

double worker_uniform(void* context) {
    auto* w = static_cast<worker_host*>(context);
    // 53 random bits, strictly inside (0, 1).
    return (static_cast<double>(w->generator() >> 11) + 0.5) / 9007199254740992.0;
}

quillet::host_hooks hooks_of(worker_host& w) {
    quillet::host_hooks h;
    h.context = &w;
    h.stop_requested = worker_stop;
    h.uniform = worker_uniform;
    return h;
}

struct outcome {
    std::vector<int> adj;
    std::vector<int> history;
    bool stopped = false;
    int polls = 0;
};

// A climb with `restarts` restarts (which draw their perturbations) on `hooks`.
quillet::learn_problem problem_on(const quillet::host_hooks& hooks, int p, int restarts) {
    quillet::learn_problem problem;
    problem.search.host = &hooks;
    problem.search.tol = 1e-6;
    problem.search.maxstep = 120;
    problem.rules.p = p;
    problem.restarts = restarts;
    problem.perturb = 3;
    return problem;
}

outcome learn_on(quillet::prepared_data& prepared, int p, worker_host& w) {
    const quillet::host_hooks hooks = hooks_of(w);
    const quillet::learn_problem problem = problem_on(hooks, p, 6);
    outcome out;
    out.adj.assign(static_cast<std::size_t>(p) * p, 0);
    quillet::learn_result result;
    try {
        quillet::learn_network(prepared, problem, out.adj.data(), result);
        out.history = result.history;
    } catch (const quillet::interrupted&) {
        out.stopped = true;
    }
    out.polls = w.polls;
    return out;
}

// The same on a thread of its own, with hooks made there.
outcome learn_on_worker(quillet::prepared_data& prepared, int p, std::atomic<bool>& stop,
                        unsigned seed) {
    outcome out;
    std::thread worker([&] {
        worker_host own{&stop, std::mt19937_64(seed)};
        out = learn_on(prepared, p, own);
    });
    worker.join();
    return out;
}

class Host : public testing::Test {
protected:
    void SetUp() override {
        std::vector<simulated::edge> edges;
        for (int j = 2; j <= p; ++j) edges.push_back(simulated::edge{j - 1, j, 0.8});
        for (int j = 3; j <= p; ++j) edges.push_back(simulated::edge{j - 2, j, -0.5});
        data = simulated::simulate(n, p, edges, 21);
        quillet::data_source source;
        source.data = quillet::dataset{n, p, data.data()};
        worker_host quiet{&never, std::mt19937_64(1)};
        const quillet::host_hooks hooks = hooks_of(quiet);
        prepared.prepare(source, hooks);
    }
    const int n = 300, p = 9;
    std::vector<double> data;
    quillet::prepared_data prepared;
    std::atomic<bool> never{false};
};

TEST_F(Host, AWorkerThreadSearchesOnItsOwnHooksWithTheAnswerOfItsDraws) {
    worker_host here{&never, std::mt19937_64(7)};
    const outcome on_main = learn_on(prepared, p, here);
    ASSERT_FALSE(on_main.stopped);
    EXPECT_GT(on_main.polls, 0);
    const outcome on_worker = learn_on_worker(prepared, p, never, 7);
    EXPECT_FALSE(on_worker.stopped);
    EXPECT_EQ(on_worker.adj, on_main.adj);
    EXPECT_EQ(on_worker.history, on_main.history);
    EXPECT_EQ(on_worker.polls, on_main.polls);
    // Other draws, other perturbations: the history of the restarts differs
    // for some seed (a restart that ends where another began may not).
    bool any_differs = false;
    for (unsigned seed = 8; seed < 16 && !any_differs; ++seed) {
        worker_host other{&never, std::mt19937_64(seed)};
        any_differs = learn_on(prepared, p, other).history != on_main.history;
    }
    EXPECT_TRUE(any_differs);
}

TEST_F(Host, ASetStopFlagEndsTheSearchAtItsNextSafePoint) {
    std::atomic<bool> stop{true};
    const outcome stopped = learn_on_worker(prepared, p, stop, 7);
    EXPECT_TRUE(stopped.stopped);
    EXPECT_EQ(stopped.polls, 1);
}

TEST_F(Host, ASearchThatDrawsRefusesAHostWithoutAGenerator) {
    worker_host w{&never, std::mt19937_64(7)};
    quillet::host_hooks hooks = hooks_of(w);
    hooks.uniform = nullptr;
    quillet::learn_problem problem = problem_on(hooks, p, 2);
    std::vector<int> adj(static_cast<std::size_t>(p) * p, 0);
    quillet::learn_result result;
    EXPECT_THROW(quillet::learn_network(prepared, problem, adj.data(), result), std::logic_error);
    // Without restarts nothing is drawn, and the search runs.
    problem.restarts = 0;
    EXPECT_NO_THROW(quillet::learn_network(prepared, problem, adj.data(), result));
}

TEST(Barrier, TellsAStopALackOfMemoryAndEveryOtherFaultApart) {
    struct thrown {
        const char* label;
        void (*body)();
        quillet::engine_status status;
        const char* text;
    };
    const thrown cases[] = {
        {"returns", [] {}, quillet::engine_status::ok, ""},
        {"stop", [] { throw quillet::interrupted{}; }, quillet::engine_status::interrupted, ""},
        {"bad_alloc", [] { throw std::bad_alloc(); }, quillet::engine_status::no_memory, ""},
        {"logic_error", [] { throw std::logic_error("the rules were broken"); },
         quillet::engine_status::internal_error, "the rules were broken"},
        {"int", [] { throw 7; }, quillet::engine_status::internal_error, "an exception of an unknown type"},
    };
    for (const thrown& c : cases) {
        quillet::fault_text fault;
        EXPECT_EQ(quillet::run_guarded(c.body, &fault), c.status) << c.label;
        EXPECT_STREQ(fault.text, c.text) << c.label;
    }
    // A text longer than the room is cut, not overrun.
    quillet::fault_text fault;
    const std::string long_text(1000, 'x');
    quillet::run_guarded([&] { throw std::runtime_error(long_text); }, &fault);
    EXPECT_EQ(std::string(fault.text), long_text.substr(0, quillet::fault_text::size - 1));
}

TEST_F(Host, ASearchStartedWithoutHooksReportsAnInternalErrorWithItsText) {
    quillet::penalty_table table(quillet::penalty{}, static_cast<double>(n), p);
    const quillet::family_scorer scorer(prepared.statistics(), table);
    const quillet::arc_rules rules{p, nullptr, nullptr, -1};
    quillet::exact_settings settings;  // no host
    quillet::exact_result result;
    quillet::exact_search(scorer, rules, settings, result);
    EXPECT_EQ(result.status, quillet::engine_status::internal_error);
    EXPECT_STREQ(result.fault.text, "a search was started without its host's hooks");
}

}  // namespace
