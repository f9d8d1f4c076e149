// A user interrupt (Ctrl-C in R) at any of the core's checks: every routine
// that checks must stop there, release everything it holds (the sanitizers'
// leak check runs over this binary) and report QUILLET_INTERRUPTED in its
// own outputs; a call that is not interrupted must not notice the checks.
// The host's R_ToplevelExec is scripted (scripted_rng.h): the k-th call of a
// run reports an interrupt, as R does when Ctrl-C lands in the function it
// runs, whether that is the interrupt check or a generator bracket call.
#include <vector>

#include <gtest/gtest.h>

#include "graph/layout.h"
#include "quillet.h"
#include "scripted_rng.h"
#include "simulate.h"

namespace {

using quillet::cell;
using simulated::chain_data;

struct learning {
    const char* name;
    int n_boot, draw_flag, n_restart, n_perturb;
};

using learning_routine = decltype(&score_interf);

struct learn_run {
    learning_routine routine = score_interf;
    int n = 30, p = 5, score_type = 1, stdize = 0, maxstep = 40, spare = 0, ini_flag = 0;
    double thr = 0.0, tol = 1e-7;
    std::vector<int> history, adj_out, step_info;
    std::vector<double> step_delta;
    int steps = -2;

    void run(const learning& mode, int interrupt_call) {
        std::vector<double> data = chain_data(n, p, 4, 0.7);
        std::vector<int> zero(p * p, 0);
        std::vector<double> temperature(maxstep, 1.5);
        const int layers = mode.n_boot > 0 ? mode.n_boot : 1;
        history.assign(3 * maxstep, 0);
        adj_out.assign(p * p * layers, 0);
        step_delta.assign(maxstep, 0.0);
        step_info.assign(maxstep, 0);
        steps = -2;
        scripted_rng::reset({}, 23);
        scripted_rng::interrupt_at(interrupt_call);
        routine(&n, &p, data.data(), &score_type, &stdize, &thr, &tol, &maxstep, &spare,
                zero.data(), &ini_flag, zero.data(), zero.data(), &mode.n_boot, &stdize,
                &mode.draw_flag, temperature.data(), &mode.n_restart, &mode.n_perturb,
                history.data(), adj_out.data(), step_delta.data(), step_info.data(), &steps);
    }
};

TEST(Interrupt, LearningStopsAtEveryCheckAndReportsItThroughSteps) {
    const std::vector<learning> modes = {
        {"best moves", 0, 0, 0, 0},
        {"weighted draws", 0, 1, 0, 0},
        {"restarts", 0, 0, 4, 2},
        {"bootstrap with weighted draws", 3, 1, 0, 0},
    };
    // The row scorer, and the statistics scorer, which also checks while it
    // forms the cross-products.
    for (learning_routine routine : {&score_interf, &score_suffstat})
    for (const learning& mode : modes) {
        SCOPED_TRACE(mode.name);
        SCOPED_TRACE(routine == &score_interf ? "rows" : "statistics");
        learn_run clean;
        clean.routine = routine;
        clean.run(mode, 0);
        const int checks = scripted_rng::record().host_calls;
        // At least one check per step, plus the generator's bracket calls.
        EXPECT_GT(checks, 2);
        if (mode.n_boot == 0) {
            EXPECT_GT(clean.steps, 0);
        }
        for (int k = 1; k <= checks; ++k) {
            SCOPED_TRACE(testing::Message() << "interrupt at call " << k << " of " << checks);
            learn_run stopped;
            stopped.routine = routine;
            stopped.run(mode, k);
            EXPECT_EQ(stopped.steps, QUILLET_INTERRUPTED);
            EXPECT_EQ(stopped.step_info[0], INFO_INTERRUPTED);
            // Nothing ran past the interrupt: no later check was made.
            EXPECT_EQ(scripted_rng::record().host_calls, k);
        }
        // An interrupt scheduled after the last check changes nothing.
        learn_run late;
        late.routine = routine;
        late.run(mode, checks + 1);
        EXPECT_EQ(late.steps, clean.steps);
        EXPECT_EQ(late.adj_out, clean.adj_out);
        EXPECT_EQ(late.history, clean.history);
    }
}

TEST(Interrupt, FullEvaluationChecksEveryFewHundredRegressions) {
    // 40 nodes, empty graph: 1560 additions to score, a check after every 256.
    int n = 20, p = 40, score_type = 1;
    const double tol = 1e-7;
    const std::vector<double> data = chain_data(n, p, 9, 0.7);
    std::vector<int> adj(p * p, 0), parents(p * p, 0), children(p * p, 0), pc(p, 0), cc(p, 0);
    std::vector<int> state(3 * p * p, STATE_VOID);
    for (int j = 1; j <= p; ++j)
        for (int i = 1; i <= p; ++i)
            if (i != j) state[quillet::cube(i, j, OPER_ADD, p)] = STATE_OPEN;
    std::vector<double> delta(3 * p * p, 0.0), score(p, 0.0);
    bic_par(&n, &p, data.data(), &score_type, parents.data(), pc.data(), score.data());
    const oper initial{OPER_INITIAL, OPER_INITIAL, OPER_INITIAL};
    oper best{0, 0, 0};
    double best_delta = 0.0;
    int count = 0;
    const auto evaluate = [&](int interrupt_call) {
        scripted_rng::reset();
        scripted_rng::interrupt_at(interrupt_call);
        operation_list(&n, &p, data.data(), &score_type, &tol, adj.data(), &initial,
                       state.data(), delta.data(), parents.data(), pc.data(), children.data(),
                       cc.data(), score.data(), &best, &best_delta, &count);
    };
    evaluate(0);
    EXPECT_EQ(count, p * (p - 1));
    EXPECT_EQ(scripted_rng::record().host_calls, p * (p - 1) / 256);
    evaluate(2);
    EXPECT_EQ(count, QUILLET_INTERRUPTED);
    EXPECT_EQ(best_delta, NO_BEST_DELTA);
}

TEST(Interrupt, GraphScoresStopAtTheCheckAfterEveryNode) {
    int n = 300, p = 4, score_type = 1;
    const std::vector<double> data = chain_data(n, p, 5, 0.7);
    std::vector<int> adj(p * p, 0), info(p, 0);
    adj[cell(1, 2, p)] = adj[cell(2, 3, p)] = adj[cell(1, 4, p)] = 1;
    std::vector<double> score(p), largest(p);
    const auto score_graph = [&](int interrupt_call) {
        scripted_rng::reset();
        scripted_rng::interrupt_at(interrupt_call);
        info.assign(p, 0);
        bic_dag(&n, &p, data.data(), &score_type, adj.data(), score.data(), info.data(),
                largest.data());
    };
    score_graph(0);
    EXPECT_EQ(scripted_rng::record().host_calls, p);
    EXPECT_EQ(info, std::vector<int>(p, 0));
    for (int call = 1; call <= p; ++call) {
        SCOPED_TRACE(testing::Message() << "check " << call);
        score_graph(call);
        EXPECT_EQ(info[0], INFO_INTERRUPTED);
    }
}

TEST(Interrupt, DataMomentsStopAtTheCheckAfterEveryBlockOfRows) {
    // 300 rows: three blocks of the cross-products.
    int n = 300, p = 4, status = 0;
    const std::vector<double> data = chain_data(n, p, 5, 0.7);
    std::vector<double> lowest(p), highest(p), means(p), crossprod(p * p);
    const auto moments = [&](int interrupt_call) {
        scripted_rng::reset();
        scripted_rng::interrupt_at(interrupt_call);
        status = 0;
        data_moments(&n, &p, data.data(), lowest.data(), highest.data(), means.data(),
                     crossprod.data(), &status);
    };
    moments(0);
    EXPECT_EQ(scripted_rng::record().host_calls, 3);
    EXPECT_EQ(status, 0);
    for (int call = 1; call <= 3; ++call) {
        SCOPED_TRACE(testing::Message() << "check " << call);
        moments(call);
        EXPECT_EQ(status, QUILLET_INTERRUPTED);
    }
}

TEST(Interrupt, DrawingRoutinesMarkTheirOutputsWhenABracketCallIsInterrupted) {
    // The interrupt lands in GetRNGstate (call 1) or PutRNGstate (call 2).
    for (int call : {1, 2}) {
        SCOPED_TRACE(testing::Message() << "bracket call " << call);
        int n_items = 4, n_draws = 3;
        std::vector<int> items = {10, 11, 12, 13}, drawn(3, 0), pool(4, 0);
        const double uniform = UNIFORM_WEIGHTS;
        scripted_rng::reset({0.1, 0.5, 0.9});
        scripted_rng::interrupt_at(call);
        sampling(&n_items, items.data(), &n_draws, &uniform, drawn.data());
        EXPECT_EQ(drawn, std::vector<int>(3, QUILLET_INTERRUPTED));

        std::fill(drawn.begin(), drawn.end(), 0);
        scripted_rng::reset({0.1, 0.5, 0.9});
        scripted_rng::interrupt_at(call);
        SampleNoReplace(n_draws, n_items, drawn.data(), pool.data());
        EXPECT_EQ(drawn, std::vector<int>(3, QUILLET_INTERRUPTED));

        // A weighted step draws through sampling.
        int p = 2, count = 1, step = 0, cells = 12;
        std::vector<int> state(12, STATE_VOID);
        std::vector<double> delta(12, 0.0);
        state[quillet::cube(1, 2, OPER_ADD, p)] = STATE_OPEN;
        delta[quillet::cube(1, 2, OPER_ADD, p)] = -2.0;
        double best_delta = -2.0, heat = 1.0, tol = 1e-7, spare = 0.0;
        oper best{0, 0, 0};
        scripted_rng::reset({0.9});
        scripted_rng::interrupt_at(call);
        randforest(&p, &count, &best_delta, &heat, state.data(), delta.data(), &tol, &step,
                   &cells, &spare, &best);
        EXPECT_EQ(best.from, QUILLET_INTERRUPTED);
        EXPECT_EQ(best.type, QUILLET_INTERRUPTED);
    }
}

}  // namespace
