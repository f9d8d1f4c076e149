// The hill-climbing loop and the random restarts: the stop rules and row
// limits of score_step, the state a search leaves behind (cache consistent
// with a fresh evaluation, node scores with a fresh scoring), the draws of
// weighted steps and perturbations, and the history an accepted restart keeps.
#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "graph/graph.h"
#include "graph/layout.h"
#include "quillet.h"
#include "score/score.h"
#include "scripted_rng.h"
#include "search/search.h"
#include "simulate.h"

namespace {

using quillet::cell;
using quillet::cube;

const int kScoreType = 1;
// Deltas smaller in size than this are recorded as 0, which is why the replay check below compares
// against 0.0 when the rescored change is under kTol.
const double kTol = 1e-7;
const double kUntouched = -4242.25;  // sentinel of per-step records nobody wrote

using simulated::edge;
using simulated::simulate;

// Everything one search owns, set up as the learning entry point does.
struct climb_fixture {
    // Members initialise in declaration order and the matrix sizes below are computed from p, so
    // these three must stay above the vectors.
    int p, n, maxstep;
    std::vector<double> data;
    std::vector<int> whitelist, blacklist;
    // All matrices are addressed with 1-based cell(). Row v of `parents` lists the parents of node
    // v in its first parent_count[v - 1] columns.
    std::vector<int> adj, parents, children, parent_count, child_count, state;
    std::vector<double> delta, score;
    // Three columns of maxstep entries hold from, to and type. With maxstep 40, row 3 sits at
    // indices 3, 43 and 83.
    std::vector<int> history;
    std::vector<double> step_delta;
    std::vector<int> step_info;
    int n_white = 0;
    // OPER_INITIAL makes the first evaluation of a climb a full one. A climb overwrites `last`, so
    // a second climb that needs a full evaluation must set it back first.
    oper last{OPER_INITIAL, OPER_INITIAL, OPER_INITIAL};

    // The history and record arrays get exactly the length maxstep allows, with no slack. The odd
    // fill values (777.0, -9, kUntouched) let a test tell an entry nobody wrote from a real
    // result.
    climb_fixture(int nodes, int rows, int max_steps, std::vector<double> observations)
        : p(nodes), n(rows), maxstep(max_steps), data(std::move(observations)),
          whitelist(quillet::matrix_size(p)), blacklist(quillet::matrix_size(p)),
          adj(quillet::matrix_size(p)), parents(quillet::matrix_size(p)),
          children(quillet::matrix_size(p)), parent_count(p), child_count(p),
          state(quillet::cube_size(p)), delta(quillet::cube_size(p), 777.0), score(p),
          history(3 * static_cast<std::size_t>(max_steps), -9),
          step_delta(max_steps, kUntouched), step_info(max_steps, -9) {}

    // Fill whitelist and blacklist before this call, and call it before climb(). The order inside
    // matters: the first call builds the parent tables and cell states, and bic_par then scores
    // the nodes from those tables.
    void set_up() {
        // With maxstep 0 the history has no element to point at, so the set-up gets a one-row
        // scratch buffer instead. Otherwise it writes into the real history, where whitelisted
        // edges take up rows.
        int rows = std::max(maxstep, 1);
        std::vector<int> scratch_history(3 * static_cast<std::size_t>(rows), -9);
        int* target = maxstep > 0 ? history.data() : scratch_history.data();
        quillet::whitelist_blacklist(&p, &rows, adj.data(), target, whitelist.data(),
                                     blacklist.data(), state.data(), parents.data(),
                                     parent_count.data(), children.data(), child_count.data(),
                                     &n_white);
        quillet::bic_par(&n, &p, data.data(), &kScoreType, parents.data(), parent_count.data(),
                         score.data());
    }

    // Runs score_step on the fixture's own arrays, so graph, cache, scores and history all carry
    // over to whatever is called next. The result is a row count that includes start_row: starting
    // at row 2 and writing one row gives 3.
    int climb(double thr, int start_row, int draw_flag = 0,
              const std::vector<double>* temperature = nullptr) {
        // A value that no test expects, so a call that leaves the count unwritten shows up.
        int steps = -12345;
        const int spare = 0;
        score_step(&n, &p, data.data(), &kScoreType, &thr, &kTol, &maxstep, &spare, &last,
                   blacklist.data(), parents.data(), parent_count.data(), children.data(),
                   child_count.data(), state.data(), delta.data(), &draw_flag,
                   temperature ? temperature->data() : nullptr, history.data(), adj.data(),
                   step_delta.data(), score.data(), step_info.data(), &start_row, &steps);
        return steps;
    }

    oper row(int r) const {
        return {history[r], history[maxstep + r], history[2 * static_cast<std::size_t>(maxstep) + r]};
    }
    // The score of a graph is the sum of its node scores, and lower is better. A move therefore
    // changes the total only through the one or two nodes whose parents it changes.
    double total_score() const {
        double s = 0;
        for (double x : score) s += x;
        return s;
    }
};

// Takes the parent tables as arguments instead of using those in `f`, so a different graph, such
// as the one a restart kept, can be scored on the same data. The cached f.score is not read.
std::vector<double> fresh_scores(const climb_fixture& f, const std::vector<int>& parents,
                                 const std::vector<int>& parent_count) {
    std::vector<double> s(f.p);
    quillet::bic_par(&f.n, &f.p, f.data.data(), &kScoreType, parents.data(), parent_count.data(),
                     s.data());
    return s;
}

// Removes nodes that have no incoming edge left until none remains. Nodes on a cycle never get to
// indegree 0: for 1 -> 2 -> 1 both start at 1, nothing is ready, and 0 seen nodes differ from p =
// 2.
bool acyclic(int p, const std::vector<int>& adj) {
    std::vector<int> indegree(p, 0);
    for (int i = 1; i <= p; ++i)
        for (int j = 1; j <= p; ++j) indegree[j - 1] += adj[cell(i, j, p)];
    std::vector<int> ready;
    for (int j = 1; j <= p; ++j)
        if (indegree[j - 1] == 0) ready.push_back(j);
    int seen = 0;
    while (!ready.empty()) {
        const int i = ready.back();
        ready.pop_back();
        ++seen;
        // The decrement sits behind the edge test, so short-circuiting lowers the count only for
        // real children of i. Each node is pushed once, at the moment its count reaches 0.
        for (int j = 1; j <= p; ++j)
            if (adj[cell(i, j, p)] == 1 && --indegree[j - 1] == 0) ready.push_back(j);
    }
    return seen == p;
}

// Applies rows [0, steps) of a history to `adj`; stop rows change nothing.
std::vector<int> replay(const climb_fixture& f, const std::vector<int>& history, int steps,
                        std::vector<int> adj) {
    // `adj` must be the graph the history started from, because a deletion or reversal row only
    // makes sense on a graph holding that edge. `steps` may not exceed maxstep, or the reads run
    // into the next column.
    for (int r = 0; r < steps; ++r) {
        const int from = history[r], to = history[f.maxstep + r];
        const int type = history[2 * static_cast<std::size_t>(f.maxstep) + r];
        if (type == OPER_ADD) adj[cell(from, to, f.p)] = 1;
        if (type == OPER_DELETE) adj[cell(from, to, f.p)] = 0;
        if (type == OPER_REVERSE) {
            // Reversing 1 -> 2 clears cell (1, 2) and sets cell (2, 1), so both cells have to
            // change for the result to match.
            adj[cell(from, to, f.p)] = 0;
            adj[cell(to, from, f.p)] = 1;
        }
    }
    return adj;
}

void expect_move(const oper& got, const oper& want) {
    EXPECT_EQ(got.from, want.from);
    EXPECT_EQ(got.to, want.to);
    EXPECT_EQ(got.type, want.type);
}

// The first node number of an entry is below the second throughout, so the structure has no cycle.
const std::vector<edge> kChain = {{1, 2, 0.9}, {2, 3, 0.8}, {3, 4, 0.9}, {1, 4, 0.5}, {4, 5, 0.7}};

// ---- score_step ----

// The best first delta on an empty graph, from a full evaluation on a copy.
double first_best_delta(const climb_fixture& f) {
    // The evaluation writes into the state and delta arrays it is given. Working on a copy leaves
    // the fixture unevaluated for the climb under test.
    climb_fixture copy = f;
    oper best{0, 0, 0};
    double best_delta = 0;
    int count = 0;
    quillet::operation_list(&copy.n, &copy.p, copy.data.data(), &kScoreType, &kTol,
                            copy.adj.data(), &copy.last, copy.state.data(), copy.delta.data(),
                            copy.parents.data(), copy.parent_count.data(), copy.children.data(),
                            copy.child_count.data(), copy.score.data(), &best, &best_delta,
                            &count, scripted_rng::hooks());
    return best_delta;
}

// One row of the table below. When `ran` is false, expected_steps is the exact return value; when
// it is true, start_row is added to it.
struct stop_case {
    std::string name;
    int maxstep;
    int start_row;
    double thr;             // NaN: the best first delta itself
    // Only 1 turns weighted draws on; other values climb greedily.
    int draw_flag;
    // Scripted draws. The test requires all of them to be used and none to be taken beyond them.
    std::vector<double> uniforms;
    int expected_steps;     // relative to start_row when `ran` is true
    bool ran;               // one iteration ran and wrote a stop row at start_row
    bool records_written;   // step_delta[0] = 0 and step_info[0] = 0 were written
};

TEST(Climb, StopRulesAndRowLimitsOfTheFirstIteration) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // The last two cases draw 1e-9, which falls into the first table entry, the one for staying
    // put. Its change of 0 is not below thr 0, so the stop is recorded as a zero change; it is
    // below thr 0.5, so the search ends on the stay itself and leaves the step records alone.
    const std::vector<stop_case> cases = {
        {"maxstep 0 evaluates and writes nothing", 0, 0, 0.0, 0, {}, 0, false, false},
        {"a start row at maxstep leaves no free row", 4, 4, 0.0, 0, {}, 4, false, false},
        {"a negative start row leaves no row to write", 4, -1, 0.0, 0, {}, -1, false, false},
        {"a best delta not below thr stops at once", 5, 2, -1e9, 0, {}, 1, true, true},
        {"a best delta equal to thr stops", 5, 0, nan, 0, {}, 1, true, true},
        {"drawing the stay entry with thr 0 records a zero change", 5, 1, 0.0, 1, {1e-9}, 1,
         true, true},
        {"drawing the stay entry below a positive thr writes no records", 5, 1, 0.5, 1, {1e-9},
         1, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        climb_fixture f(5, 200, c.maxstep, simulate(200, 5, kChain, 11));
        f.set_up();
        // Taken after set_up, so the comparisons below show what the climb alone changed.
        const climb_fixture before = f;
        // For the NaN case the threshold comes from the same evaluation on the same data, so it
        // matches the climb's best delta exactly. The search must then stop, because a move has to
        // be strictly below thr.
        const double thr = std::isnan(c.thr) ? first_best_delta(f) : c.thr;
        // At least one entry, so that maxstep 0 still passes a usable pointer.
        const std::vector<double> zero_heat(std::max(c.maxstep, 1), 0.0);
        // Reset comes after first_best_delta, which is also handed the scripted hooks, so the
        // counters below cover only the climb.
        scripted_rng::reset(c.uniforms);
        const int steps = f.climb(thr, c.start_row, c.draw_flag, &zero_heat);

        EXPECT_EQ(scripted_rng::record().draws, static_cast<int>(c.uniforms.size()));
        EXPECT_EQ(scripted_rng::record().draws_beyond_script, 0);
        EXPECT_EQ(f.adj, before.adj);
        EXPECT_EQ(f.parents, before.parents);
        EXPECT_EQ(f.score, before.score);
        if (!c.ran) {
            EXPECT_EQ(steps, c.expected_steps);
            EXPECT_EQ(f.history, before.history);
            EXPECT_EQ(f.step_delta, before.step_delta);
            EXPECT_EQ(f.step_info, before.step_info);
            expect_move(f.last, before.last);
            continue;
        }
        // For the case starting at row 2 this is 2 + 1 = 3: the stop row itself counts as a step.
        EXPECT_EQ(steps, c.start_row + c.expected_steps);
        expect_move(f.row(c.start_row), {0, 0, 0});
        expect_move(f.last, {0, 0, 0});
        for (int r = 0; r < c.maxstep; ++r)
            if (r != c.start_row) expect_move(f.row(r), before.row(r));
        if (c.records_written) {
            // Step records are counted from the climb's own first iteration, not from the history
            // row. With start_row 2 the stop goes to history row 2 but to record 0.
            EXPECT_EQ(f.step_delta[0], 0.0);
            EXPECT_EQ(f.step_info[0], 0);
        } else {
            EXPECT_EQ(f.step_delta[0], kUntouched);
            EXPECT_EQ(f.step_info[0], -9);
        }
    }
}

TEST(Climb, HistoryNeverGrowsBeyondMaxstepRows) {
    // The chain wants five or more moves; every history and record array has
    // exactly maxstep entries, so a write past them fails under the sanitizer.
    struct limit_case {
        int maxstep, start_row;
    };
    for (const limit_case c : {limit_case{2, 0}, limit_case{3, 1}, limit_case{1, 0}}) {
        SCOPED_TRACE(testing::Message() << "maxstep " << c.maxstep << " start " << c.start_row);
        climb_fixture f(5, 300, c.maxstep, simulate(300, 5, kChain, 3));
        f.set_up();
        const int steps = f.climb(0.0, c.start_row);
        // Starting at row 1 with maxstep 3 leaves room for two moves, and the count returned is
        // still 3.
        EXPECT_EQ(steps, c.maxstep);
        for (int r = c.start_row; r < c.maxstep; ++r) EXPECT_GT(f.row(r).type, 0);
        // A climb ended by a full history writes no stop row, so both the final row and `last`
        // hold a real move. A caller must not take the final row for a stop row without checking
        // its type.
        EXPECT_GT(f.last.type, 0);
    }
}

TEST(Climb, DrawnMoveNotBelowThrEndsTheSearchUnapplied) {
    climb_fixture f(4, 200, 6, simulate(200, 4, kChain, 5));
    f.set_up();
    // Find the worst open addition of the full evaluation and its table position.
    climb_fixture probe = f;
    oper best{0, 0, 0};
    double best_delta = 0;
    int count = 0;
    quillet::operation_list(&probe.n, &probe.p, probe.data.data(), &kScoreType, &kTol,
                            probe.adj.data(), &probe.last, probe.state.data(), probe.delta.data(),
                            probe.parents.data(), probe.parent_count.data(),
                            probe.children.data(), probe.child_count.data(), probe.score.data(),
                            &best, &best_delta, &count, scripted_rng::hooks());
    // Positions start at 1 because entry 0 of the draw table is the stay entry. The loops run over
    // `to` outside and `from` inside, the order in which the open operations enter that table;
    // another nesting would script the wrong move.
    int position = 0, worst_position = 0;
    double worst = -1e300;
    for (int to = 1; to <= f.p; ++to)
        for (int from = 1; from <= f.p; ++from) {
            if (from == to || probe.state[cube(from, to, 1, f.p)] != STATE_OPEN) continue;
            ++position;
            if (probe.delta[cube(from, to, 1, f.p)] > worst) {
                worst = probe.delta[cube(from, to, 1, f.p)];
                worst_position = position;
            }
        }
    // If the walk and the evaluation disagree on the number of open cells, the scripted uniform
    // would hit another entry. On this empty, unconstrained graph of four nodes the number is 4 *
    // 3 = 12.
    ASSERT_EQ(position, count);
    // The best move must lie strictly below thr. Otherwise the search would stop before drawing,
    // and the test would pass without reaching the check on the drawn move.
    ASSERT_LT(best_delta, worst);
    const int K = count + 1;
    const std::vector<double> heat(6, 0.0);
    // Zero heat gives all K entries equal weight, so this lands in the middle of the wanted one.
    // With K = 13 and position 5 the draw is 5.5 / 13 = 0.423, between 5 / 13 = 0.385 and 6 / 13 =
    // 0.462.
    scripted_rng::reset({(worst_position + 0.5) / K});
    const int steps = f.climb(worst, 0, 1, &heat);  // its delta equals thr: not below
    EXPECT_EQ(steps, 1);
    expect_move(f.row(0), {0, 0, 0});
    EXPECT_EQ(f.adj, std::vector<int>(16, 0));
    EXPECT_EQ(scripted_rng::record().draws, 1);
}

TEST(Climb, FinishedSearchLeavesCacheAndScoresEqualToAFreshEvaluation) {
    // Over several data sets, with and without weighted draws: the final
    // graph is acyclic, the history replays to it, every recorded change is
    // the change of the total score, node scores equal a fresh scoring, and
    // every open delta equals a fresh bic_score of its operation.
    const std::vector<edge> dag = {{1, 3, 0.7}, {2, 3, -0.6}, {3, 4, 0.8}, {2, 5, 0.5},
                                   {4, 6, 0.6}, {5, 6, 0.4}, {1, 6, 0.3}};
    for (unsigned seed = 1; seed <= 6; ++seed)
        for (int draw_flag : {0, 1}) {
            SCOPED_TRACE(testing::Message() << "seed " << seed << " draw " << draw_flag);
            climb_fixture f(6, 150, 40, simulate(150, 6, dag, seed));
            f.set_up();
            const std::vector<double> heat(40, 0.8);
            scripted_rng::reset({}, seed);
            const int steps = f.climb(0.0, 0, draw_flag, &heat);
            ASSERT_GE(steps, 1);
            ASSERT_LE(steps, f.maxstep);
            EXPECT_TRUE(acyclic(f.p, f.adj));
            // The search began on an empty graph, so replay starts from 6 * 6 = 36 zeros.
            EXPECT_EQ(replay(f, f.history, steps, std::vector<int>(36, 0)), f.adj);
            if (draw_flag == 0) {
                EXPECT_EQ(scripted_rng::record().draws, 0);
            }

            // Node scores and recorded changes against a fresh scoring of every prefix.
            const std::vector<double> now = fresh_scores(f, f.parents, f.parent_count);
            for (int j = 0; j < f.p; ++j) EXPECT_NEAR(f.score[j], now[j], 1e-8 * std::fabs(now[j]) + 1e-9);
            // A second fixture makes the recorded moves through oper_adj, which keeps its parent
            // tables in step with the graph. Those tables are what the scoring reads.
            climb_fixture replayed(6, 150, 40, f.data);
            replayed.set_up();
            // A stop row has type 0 and ends the walk. A history that filled up has none, and
            // there `steps` ends it.
            for (int k = 0; k < steps && f.row(k).type > 0; ++k) {
                const double before = replayed.total_score();
                const oper move = f.row(k);
                quillet::oper_adj(f.p, &move, replayed.state.data(), replayed.blacklist.data(),
                                  replayed.parents.data(), replayed.parent_count.data(),
                                  replayed.children.data(), replayed.child_count.data(),
                                  replayed.adj.data());
                // oper_adj changes the graph and its tables but no score, so the nodes are
                // rescored here before the new total is taken.
                replayed.score = fresh_scores(replayed, replayed.parents, replayed.parent_count);
                const double change = replayed.total_score() - before;
                // The expected change is a difference of two large sums and loses digits with
                // their size, so the tolerance grows with the total before the move.
                EXPECT_NEAR(f.step_delta[k], std::fabs(change) < kTol ? 0.0 : change,
                            1e-8 * std::fabs(before));
                EXPECT_EQ(f.step_info[k], 0);
                if (draw_flag == 0) {
                    // A greedy climb with thr 0 accepts only strictly improving moves. Weighted
                    // draws may also accept others, so they are left out of this check.
                    EXPECT_LT(f.step_delta[k], 0.0);
                }
            }

            for (int t = 1; t <= 3; ++t)
                for (int j = 1; j <= f.p; ++j)
                    for (int i = 1; i <= f.p; ++i) {
                        // Only open cells promise a current delta. A closed or frozen cell may
                        // hold an old or never computed value.
                        if (i == j || f.state[cube(i, j, t, f.p)] != STATE_OPEN) continue;
                        const oper o{i, j, t};
                        // Two slots, because a reversal changes the parents of both of its nodes.
                        double new_score[2], d = 0;
                        int info = 0;
                        quillet::bic_score(&f.n, &f.p, f.data.data(), &kScoreType, &o,
                                           f.score.data(), f.parents.data(),
                                           f.parent_count.data(), new_score, &d, &kTol, &info);
                        EXPECT_NEAR(f.delta[cube(i, j, t, f.p)], d, 1e-6)
                            << "operation " << i << " " << j << " " << t;
                    }
        }
}

TEST(Climb, EveryWeightedStepTakesExactlyOneUniform) {
    // With thr far above every delta each step draws, until the stay entry
    // comes up or the history is full: one uniform per history row written.
    for (unsigned seed = 1; seed <= 5; ++seed) {
        climb_fixture f(5, 120, 25, simulate(120, 5, kChain, seed));
        f.set_up();
        const std::vector<double> heat(25, 0.05);
        scripted_rng::reset({}, seed);
        const int steps = f.climb(1e9, 0, 1, &heat);
        // A final stay also fits the equation, since it takes one uniform and writes one stop row.
        // Each draw has its own bracket, hence the same number of opens.
        EXPECT_EQ(scripted_rng::record().draws, steps);
        EXPECT_EQ(scripted_rng::record().opens, steps);
        EXPECT_EQ(scripted_rng::record().draws_outside, 0);
        EXPECT_TRUE(acyclic(f.p, f.adj));
    }
}

TEST(Climb, DrawFlagOtherThanOneClimbsExactlyLikeNoDraw) {
    climb_fixture plain(5, 200, 20, simulate(200, 5, kChain, 8));
    plain.set_up();
    // Copied after set_up, and both climbs get the same heat, so draw_flag is the only difference
    // between them.
    climb_fixture flagged = plain;
    const std::vector<double> heat(20, 0.0);
    scripted_rng::reset();
    const int plain_steps = plain.climb(0.0, 0, 0, &heat);
    const int flagged_steps = flagged.climb(0.0, 0, 2, &heat);
    EXPECT_EQ(scripted_rng::record().draws, 0);
    EXPECT_EQ(plain_steps, flagged_steps);
    EXPECT_EQ(plain.history, flagged.history);
    EXPECT_EQ(plain.adj, flagged.adj);
}

TEST(Climb, RandomSettingsOfTheLearningCallStayInsideTheirArrays) {
    // Every array has exactly the size the caller must allocate, so under the
    // sanitizer a write past one fails.  Settings include maxstep 0 and 1,
    // whitelists that fill the history, negative and huge temperatures,
    // perturbation counts beyond the history and tiny samples.
    std::mt19937 gen(2024);
    // Both ends are included: pick(0, 8) can return 8.
    auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(gen); };
    for (int trial = 0; trial < 80; ++trial) {
        const int p = pick(1, 6), n = pick(3, 40), maxstep = pick(0, 8);
        const int n_boot = pick(-1, 2), draw = pick(0, 1), n_restart = pick(0, 3);
        const int n_perturb = pick(0, 4), score_type = pick(1, 2), spare = 0;
        const int stdize = pick(0, 1), boot_stdize = pick(0, 1);
        SCOPED_TRACE(testing::Message() << "trial " << trial << " p " << p << " n " << n
                                        << " maxstep " << maxstep << " boot " << n_boot);
        std::vector<double> data(static_cast<std::size_t>(n) * p);
        std::normal_distribution<double> noise;
        for (double& x : data) x = noise(gen);
        std::vector<int> white(p * p, 0), black(p * p, 0), ini(p * p, 0);
        int white_edges = 0;
        // Whitelisted and start edges run from a lower to a higher node only, so neither list can
        // contain a cycle.
        for (int i = 1; i <= p; ++i)
            for (int j = i + 1; j <= p; ++j) {
                // Each whitelisted edge takes a history row, so their number is capped at maxstep.
                // With maxstep 0 no edge is whitelisted.
                if (white_edges < maxstep && pick(0, 5) == 0) {
                    white[cell(i, j, p)] = 1;
                    ++white_edges;
                } else if (pick(0, 3) == 0) {
                    // Only pairs without a whitelisted edge get here, so no edge is required and
                    // forbidden at once.
                    black[cell(pick(0, 1) ? i : j, pick(0, 1) ? j : i, p)] = 1;
                }
            }
        // A start graph is used only when nothing is whitelisted. The replay at the end can then
        // begin from `ini` in both settings: it is all zero unless used, and whitelisted edges
        // come in through their history rows.
        const int use_ini = white_edges == 0 ? pick(0, 1) : 0;
        if (use_ini == 1)
            for (int i = 1; i <= p; ++i)
                for (int j = i + 1; j <= p; ++j) ini[cell(i, j, p)] = pick(0, 3) == 0;
        std::vector<double> heat(maxstep);
        // About one temperature in five is stretched from at most 3 to as much as 900 in size,
        // with either sign.
        for (double& t : heat) t = std::uniform_real_distribution<double>(-3, 3)(gen) * (pick(0, 4) == 0 ? 300 : 1);
        const double thr = pick(0, 2) == 0 ? -5.0 : (pick(0, 1) ? 0.0 : 4.0);
        const double tol = 1e-7;
        std::vector<int> history(3 * static_cast<std::size_t>(maxstep));
        // One p x p layer per bootstrap sample, and one layer when n_boot is 0 or negative.
        std::vector<int> adj(static_cast<std::size_t>(p) * p * std::max(n_boot, 1));
        std::vector<double> step_delta(maxstep);
        std::vector<int> step_info(maxstep);
        int steps = -77;
        scripted_rng::reset({}, 100 + trial);
        score_interf(&n, &p, data.data(), &score_type, &stdize, &thr, &tol, &maxstep, &spare,
                     ini.data(), &use_ini, black.data(), white.data(), &n_boot, &boot_stdize,
                     &draw, heat.data(), &n_restart, &n_perturb, history.data(), adj.data(),
                     step_delta.data(), step_info.data(), &steps);
        EXPECT_EQ(scripted_rng::record().draws_outside, 0);
        const int layers = std::max(n_boot, 1);
        for (int b = 0; b < layers; ++b) {
            const std::vector<int> layer(adj.begin() + b * p * p, adj.begin() + (b + 1) * p * p);
            EXPECT_TRUE(acyclic(p, layer));
            // `white`, `black`, `ini` and the layer share one layout, so a single flat index
            // addresses the same edge in all four.
            for (int c = 0; c < p * p; ++c) {
                if (white[c] == 1) {
                    EXPECT_EQ(layer[c], 1);
                }
                // Edges of the start graph are exempt: a blacklisted one is still loaded and may
                // survive the search.
                if (black[c] == 1 && ini[c] != 1) {
                    EXPECT_EQ(layer[c], 0);
                }
            }
        }
        // Bootstrapping returns graphs only. The step count keeps its preset -77, and there is no
        // single history to replay.
        if (n_boot > 0) {
            EXPECT_EQ(steps, -77);
            continue;
        }
        ASSERT_GE(steps, 0);
        ASSERT_LE(steps, std::max(maxstep, white_edges));
        // Used only for its p and maxstep, which replay needs to find cells and history columns,
        // so set_up is not called.
        climb_fixture shape(p, n, maxstep, data);
        EXPECT_EQ(replay(shape, history, steps, ini), adj);
    }
}

// ---- random_restart ----

// The three uniforms that make one perturbation attempt draw `move`.
std::vector<double> uniforms_for(const oper& move, int p) {
    // Mirrors a draw of two different nodes: the first slot is refilled with the last node, and
    // the second draw covers the first p - 1 slots. For deleting 2 -> 5 with p = 5, a = 1, the
    // nodes become {0, 4, 2, 3, 4} and b = 1, giving 1.5 / 5 = 0.3, 1.5 / 4 = 0.375 and 1.5 / 3 =
    // 0.5. from and to must differ.
    std::vector<int> nodes(p);
    for (int i = 0; i < p; ++i) nodes[i] = i;
    const int a = move.from - 1;
    nodes[a] = nodes[p - 1];
    // The search leaves out the last slot because it is no longer drawable. When `from` is the
    // last node, that slot still holds `from` itself.
    const int b = static_cast<int>(std::find(nodes.begin(), nodes.end() - 1, move.to - 1) -
                                   nodes.begin());
    // The 0.5 aims at the middle of each interval, so rounding cannot tip a draw into its
    // neighbour.
    return {(a + 0.5) / p, (b + 0.5) / (p - 1), (move.type - 1 + 0.5) / 3};
}

struct restart_result {
    std::vector<int> history, adj;
    int steps;
};

restart_result restart(climb_fixture& f, int steps, double thr, int n_restart, int n_perturb) {
    // The outputs start as the result of the initial search, which is therefore what remains when
    // no restart is accepted. The restart works directly on the arrays of `f`, so copy or read
    // beforehand whatever is needed from before it.
    restart_result r{f.history, f.adj, -12345};
    random_restart(f.p, f.n, f.maxstep, steps, thr, kTol, n_restart, n_perturb, f.data.data(),
                   &kScoreType, f.blacklist.data(), f.parents.data(), f.parent_count.data(),
                   f.children.data(), f.child_count.data(), f.state.data(), f.delta.data(),
                   f.score.data(), f.adj.data(), f.history.data(), f.step_delta.data(),
                   f.step_info.data(), r.history.data(), r.adj.data(), &r.steps);
    return r;
}

// Edges come back as deletions, ready for uniforms_for, ordered by target and then by source. Two
// neighbours in the list may share a target.
std::vector<oper> present_edges(const climb_fixture& f) {
    std::vector<oper> edges;
    for (int j = 1; j <= f.p; ++j)
        for (int i = 1; i <= f.p; ++i)
            if (f.adj[cell(i, j, f.p)] == 1) edges.push_back({i, j, OPER_DELETE});
    return edges;
}

TEST(Restart, EachPerturbationAttemptTakesThreeUniformsInTwoBrackets) {
    climb_fixture f(4, 200, 30, simulate(200, 4, kChain, 2));
    f.set_up();
    const int steps = f.climb(0.0, 0);
    const std::vector<oper> edges = present_edges(f);
    ASSERT_FALSE(edges.empty());
    const oper present = edges.front();
    // First attempt: adding an edge that is present (closed); second: deleting it.
    std::vector<double> script = uniforms_for({present.from, present.to, OPER_ADD}, f.p);
    const std::vector<double> second = uniforms_for(present, f.p);
    script.insert(script.end(), second.begin(), second.end());
    scripted_rng::reset(script);
    const restart_result r = restart(f, steps, 0.0, 1, 1);
    const auto& rec = scripted_rng::record();
    EXPECT_EQ(rec.draws, 6);
    EXPECT_EQ(rec.opens, 4);
    EXPECT_EQ(rec.closes, 4);
    EXPECT_EQ(rec.draws_outside, 0);
    EXPECT_EQ(rec.nested_opens, 0);
    EXPECT_EQ(rec.draws_beyond_script, 0);
    EXPECT_GE(r.steps, steps);
}

TEST(Restart, AcceptedHistoryHoldsInitialMovesThenPerturbationsThenTheNewClimb) {
    // The initial search stops early (thr -40 keeps only strong moves); the
    // restarts climb with thr 0, so a restart ends lower and is accepted.
    climb_fixture f(5, 300, 40, simulate(300, 5, kChain, 4));
    f.set_up();
    const int steps = f.climb(-40.0, 0);
    ASSERT_GE(steps, 2);
    expect_move(f.row(steps - 1), {0, 0, 0});
    // Taken before the restart, which is handed f.score to work on.
    const double initial_mean = f.total_score() / f.p;
    const std::vector<oper> edges = present_edges(f);
    ASSERT_GE(edges.size(), 2u);
    const oper first = edges[0], second = edges[1];
    std::vector<double> script = uniforms_for(first, f.p);
    const std::vector<double> more = uniforms_for(second, f.p);
    script.insert(script.end(), more.begin(), more.end());
    scripted_rng::reset(script);
    const restart_result r = restart(f, steps, 0.0, 1, 2);
    EXPECT_EQ(scripted_rng::record().draws, 6);

    // A rejected restart would return exactly `steps`. With steps = 4, an accepted one keeps moves
    // in rows 0 to 2, puts the perturbations in rows 3 and 4, the first of them over the old stop
    // row, and starts its climb at row 5.
    ASSERT_GT(r.steps, steps + 1);
    for (int k = 0; k < steps - 1; ++k) expect_move({r.history[k], r.history[40 + k], r.history[80 + k]}, f.row(k));
    expect_move({r.history[steps - 1], r.history[40 + steps - 1], r.history[80 + steps - 1]}, first);
    expect_move({r.history[steps], r.history[40 + steps], r.history[80 + steps]}, second);
    for (int k = steps + 1; k < r.steps - 1; ++k) EXPECT_GT(r.history[80 + k], 0);
    const int last = r.steps - 1;
    expect_move({r.history[last], r.history[40 + last], r.history[80 + last]}, {0, 0, 0});
    EXPECT_EQ(replay(f, r.history, r.steps, std::vector<int>(25, 0)), r.adj);
    EXPECT_TRUE(acyclic(f.p, r.adj));

    // The kept graph scores lower than the initial one.
    std::vector<int> parents(25, 0), count(5, 0);
    for (int j = 1; j <= 5; ++j)
        for (int i = 1; i <= 5; ++i)
            if (r.adj[cell(i, j, 5)] == 1) {
                // Parents fill row j from column 1 without gaps, because scoring reads just the
                // first count[j - 1] entries. The table is rebuilt from r.adj so that the check
                // does not rely on tables the restart has worked on.
                parents[cell(j, count[j - 1] + 1, 5)] = i;
                ++count[j - 1];
            }
    const std::vector<double> kept = fresh_scores(f, parents, count);
    double kept_total = 0;
    for (double x : kept) kept_total += x;
    EXPECT_LT(kept_total / f.p, initial_mean);
}

TEST(Restart, PerturbationCacheUpdatesMeasureDeltasAgainstCurrentNodeScores) {
    // Two perturbations delete edges into different nodes.  The restart's
    // climb must make the same moves, with the same recorded changes, as a
    // climb that starts from a full evaluation of the perturbed graph: the
    // first deletion's rescored deltas must not be taken against the node
    // score it had before the deletion.
    for (unsigned seed : {4u, 9u, 21u}) {
        SCOPED_TRACE(seed);
        climb_fixture f(5, 300, 40, simulate(300, 5, kChain, seed));
        f.set_up();
        const int steps = f.climb(0.0, 0);
        const std::vector<oper> edges = present_edges(f);
        ASSERT_GE(edges.size(), 2u);
        const oper first = edges[0];
        oper second{0, 0, 0};
        for (const oper& e : edges)
            if (e.to != first.to) second = e;
        ASSERT_GT(second.type, 0);

        // Copied before the restart, which changes the graph, cache and scores of `f`.
        climb_fixture reference = f;
        std::vector<double> script = uniforms_for(first, f.p);
        const std::vector<double> more = uniforms_for(second, f.p);
        script.insert(script.end(), more.begin(), more.end());
        scripted_rng::reset(script);
        // Clears the records of the initial climb. Otherwise a leftover would pass for a step of
        // the restart.
        std::fill(f.step_delta.begin(), f.step_delta.end(), kUntouched);
        restart(f, steps, 0.0, 1, 2);

        // Reference: same moves and cache updates, then a full evaluation.
        for (const oper& move : {first, second}) {
            // The graph and tables change first, because the cache update that follows works on
            // the graph after the move. best, best_delta and count are not used afterwards.
            quillet::oper_adj(reference.p, &move, reference.state.data(),
                              reference.blacklist.data(), reference.parents.data(),
                              reference.parent_count.data(), reference.children.data(),
                              reference.child_count.data(), reference.adj.data());
            oper best{0, 0, 0};
            double best_delta = 0;
            int count = 0;
            quillet::oper_del(&reference.n, &reference.p, reference.data.data(), &kScoreType,
                              reference.adj.data(), &move, reference.parents.data(),
                              reference.parent_count.data(), reference.children.data(),
                              reference.child_count.data(), reference.score.data(), &kTol,
                              reference.state.data(), reference.delta.data(), &best, &best_delta,
                              &count);
        }
        // Both target nodes are rescored before the climb, since deltas are measured against these
        // node scores. Resetting `last` then makes the climb begin with a full evaluation instead
        // of an update for an old move.
        reference.score = fresh_scores(reference, reference.parents, reference.parent_count);
        reference.last = {OPER_INITIAL, OPER_INITIAL, OPER_INITIAL};
        std::fill(reference.step_delta.begin(), reference.step_delta.end(), kUntouched);
        // The initial climb ended in a stop row, which the first perturbation replaces. With steps
        // = 6 the perturbations take rows 5 and 6, and the climb starts at row 7.
        const int start = steps - 1 + 2;
        reference.climb(0.0, start);

        // The re-addition of the first deleted edge must be among the moves.
        int written = 0;
        while (written < 40 && reference.step_delta[written] != kUntouched) ++written;
        // At least two moves and the stop record. With fewer, the comparison below would hardly
        // test the rescored deltas.
        ASSERT_GE(written, 3);
        for (int k = 0; k < 40; ++k) {
            // Unwritten records must agree too, so a restart that takes more steps than the
            // reference fails here.
            if (reference.step_delta[k] == kUntouched)
                EXPECT_EQ(f.step_delta[k], kUntouched) << "step " << k;
            else
                EXPECT_NEAR(f.step_delta[k], reference.step_delta[k], 1e-6) << "step " << k;
        }
    }
}

TEST(Restart, RestartsThatCannotMoveEndWithoutDrawing) {
    // Every edge blacklisted: the initial search stops at once and no
    // perturbation can be drawn.  With n_perturb = 0 the climb stops at once
    // on the restored cache.  A single node has no pair to draw.
    struct no_move_case {
        std::string name;
        int p, n_perturb;
        bool blacklist_all;
    };
    for (const no_move_case& c : {no_move_case{"all edges blacklisted", 3, 2, true},
                                  no_move_case{"no perturbation", 4, 0, false},
                                  no_move_case{"one node", 1, 1, false}}) {
        SCOPED_TRACE(c.name);
        climb_fixture f(c.p, 100, 10, simulate(100, c.p, {}, 6));
        // Has to come before set_up, which turns the blacklist into cell states. Filling it later
        // would leave the additions open.
        if (c.blacklist_all) std::fill(f.blacklist.begin(), f.blacklist.end(), 1);
        f.set_up();
        const int steps = f.climb(0.0, 0);
        // Wipes the stop record of the initial climb, so the zero checked at the end can only come
        // from a restart.
        std::fill(f.step_delta.begin(), f.step_delta.end(), kUntouched);
        scripted_rng::reset();
        const restart_result r = restart(f, steps, 0.0, 3, c.n_perturb);
        EXPECT_EQ(scripted_rng::record().draws, 0);
        // No bracket is opened either, so a restart that cannot move leaves the random stream as
        // it was.
        EXPECT_EQ(scripted_rng::record().opens, 0);
        EXPECT_EQ(r.steps, steps);
        EXPECT_EQ(r.history, f.history);
        EXPECT_EQ(r.adj, f.adj);
        if (c.n_perturb == 0) {
            EXPECT_EQ(f.step_delta[0], 0.0);  // the climb's stop record
        }
    }
}

}  // namespace
