// The operation cache of the search: the full evaluation and the three cache
// updates that follow an addition, a deletion and a reversal.  The property
// test drives searches by hand over random graphs and constraints and checks
// after every update that the cache agrees with a fresh evaluation of the
// current graph; the worked examples pin down which cells each update closes,
// reopens, rescores and reuses.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "graph/graph.h"
#include "graph/layout.h"
#include "quillet.h"
#include "score/score.h"
#include "search/search.h"
#include "scripted_rng.h"

namespace {

using quillet::cell;
using quillet::cube;

const int kScoreType = 1;
const double kTol = 1e-6;
const double kPoison = 4242.5;  // a delta no regression here produces

// Everything one search owns, set up the way the learning entry point does.
struct search_state {
    int p = 0;
    int n = 0;
    std::vector<double> data;
    std::vector<int> whitelist, blacklist, adj_ini;
    bool with_start = false;
    std::vector<int> adj, parent_table, parent_count, child_table, child_count, oper_state;
    std::vector<double> oper_delta, node_score;
    std::vector<int> history;
    int n_white = 0;
    double tol = kTol;
    oper best_oper{0, 0, 0};
    double best_delta = 0;
    int n_candidates = 0;

    search_state(int nodes, int rows) : p(nodes), n(rows) {
        const std::size_t pp = static_cast<std::size_t>(p) * p;
        data.assign(static_cast<std::size_t>(n) * p, 0.0);
        whitelist.assign(pp, 0);
        blacklist.assign(pp, 0);
        adj_ini.assign(pp, 0);
        adj.assign(pp, 0);
        parent_table.assign(pp, 0);
        child_table.assign(pp, 0);
        parent_count.assign(p, 0);
        child_count.assign(p, 0);
        oper_state.assign(3 * pp, 12345);  // every cell must be written by the set-up
        oper_delta.assign(3 * pp, kPoison);
        node_score.assign(p, 0.0);
    }

    int& state(int i, int j, int t) { return oper_state[cube(i, j, t, p)]; }
    double& delta(int i, int j, int t) { return oper_delta[cube(i, j, t, p)]; }

    void set_up() {
        int maxstep = 200;
        history.assign(3 * maxstep, 0);
        quillet::whitelist_blacklist(&p, &maxstep, adj.data(), history.data(), whitelist.data(),
                                     blacklist.data(), oper_state.data(), parent_table.data(),
                                     parent_count.data(), child_table.data(), child_count.data(),
                                     &n_white);
        if (with_start)
            quillet::adj_ini_fn(&p, adj.data(), adj_ini.data(), oper_state.data(),
                                parent_table.data(), parent_count.data(), child_table.data(),
                                child_count.data());
        quillet::bic_par(&n, &p, data.data(), &kScoreType, parent_table.data(),
                         parent_count.data(), node_score.data());
        const oper initial{OPER_INITIAL, OPER_INITIAL, OPER_INITIAL};
        evaluate(initial);
    }

    // One call of the dispatcher after `last` has been applied.
    void evaluate(const oper& last) {
        quillet::operation_list(&n, &p, data.data(), &kScoreType, &tol, adj.data(), &last,
                                oper_state.data(), oper_delta.data(), parent_table.data(),
                                parent_count.data(), child_table.data(), child_count.data(),
                                node_score.data(), &best_oper, &best_delta, &n_candidates, scripted_rng::hooks());
    }

    // The same update called directly, as the random restarts do.
    void update_directly(const oper& last) {
        auto update = last.type == OPER_ADD      ? &quillet::oper_add
                      : last.type == OPER_DELETE ? &quillet::oper_del
                                                 : &quillet::oper_rev;
        update(&n, &p, data.data(), &kScoreType, adj.data(), &last, parent_table.data(),
               parent_count.data(), child_table.data(), child_count.data(), node_score.data(),
               &tol, oper_state.data(), oper_delta.data(), &best_oper, &best_delta,
               &n_candidates);
    }

    // The new scores of the changed nodes, fitted on the tables before the
    // move, as the hill-climbing loop stores them.
    void refresh_scores(const oper& move) {
        double score = 0;
        int info = 0;
        const int a = move.from, b = move.to;
        if (move.type == OPER_ADD) {
            quillet::bic_add(&n, &p, &a, &b, data.data(), &kScoreType, parent_table.data(),
                             parent_count.data(), &score, &info);
            node_score[b - 1] = score;
        } else if (move.type == OPER_DELETE) {
            quillet::bic_del(&n, &p, &a, &b, data.data(), &kScoreType, parent_table.data(),
                             parent_count.data(), &score, &info);
            node_score[b - 1] = score;
        } else {
            double score_a = 0;
            quillet::bic_del(&n, &p, &a, &b, data.data(), &kScoreType, parent_table.data(),
                             parent_count.data(), &score, &info);
            quillet::bic_add(&n, &p, &b, &a, data.data(), &kScoreType, parent_table.data(),
                             parent_count.data(), &score_a, &info);
            node_score[b - 1] = score;
            node_score[a - 1] = score_a;
        }
    }

    void apply(const oper& move) {
        quillet::oper_adj(p, &move, oper_state.data(), blacklist.data(), parent_table.data(),
                          parent_count.data(), child_table.data(), child_count.data(),
                          adj.data());
    }

    // A move as the hill-climbing loop makes it, followed by the update.
    void make_move(const oper& move) {
        refresh_scores(move);
        apply(move);
        evaluate(move);
    }

    bool legal(const oper& move) {
        int invalid = 0;
        quillet::check_acyclic(&p, adj.data(), child_table.data(), child_count.data(), &move,
                               &invalid);
        return invalid == 0;
    }

    double fresh_delta(const oper& move) {
        double new_score[2];
        double d = 0;
        int info = 0;
        quillet::bic_score(&n, &p, data.data(), &kScoreType, &move, node_score.data(),
                           parent_table.data(), parent_count.data(), new_score, &d, &tol, &info);
        return d;
    }
};

std::string name(const oper& o) {
    std::ostringstream out;
    out << "{" << o.from << ", " << o.to << ", " << o.type << "}";
    return out.str();
}

bool close_to(double cached, double fresh) {
    return std::fabs(cached - fresh) <= 1e-9 * std::max(1.0, std::fabs(fresh));
}

// Data with some linear structure, so that the deltas differ and improving
// moves exist.
void fill_data(search_state& s, std::mt19937& rng) {
    std::normal_distribution<double> noise(0.0, 1.0);
    std::uniform_real_distribution<double> weight(-1.5, 1.5);
    std::bernoulli_distribution linked(0.4);
    for (int j = 1; j <= s.p; ++j) {
        for (int r = 0; r < s.n; ++r) s.data[cell(r + 1, j, s.n)] = noise(rng);
        for (int k = 1; k < j; ++k) {
            if (!linked(rng)) continue;
            const double w = weight(rng);
            for (int r = 0; r < s.n; ++r)
                s.data[cell(r + 1, j, s.n)] += w * s.data[cell(r + 1, k, s.n)];
        }
    }
}

// Edges i -> j that go forward in a random node order, so the result is acyclic.
std::vector<int> random_dag(int p, double density, std::mt19937& rng) {
    std::vector<int> order(p);
    for (int k = 0; k < p; ++k) order[k] = k + 1;
    std::shuffle(order.begin(), order.end(), rng);
    std::bernoulli_distribution edge(density);
    std::vector<int> g(static_cast<std::size_t>(p) * p, 0);
    for (int x = 0; x < p; ++x)
        for (int y = x + 1; y < p; ++y)
            if (edge(rng)) g[cell(order[x], order[y], p)] = 1;
    return g;
}

// Kahn's algorithm on adj.
bool acyclic(const search_state& s) {
    std::vector<int> indegree(s.p, 0);
    for (int j = 1; j <= s.p; ++j)
        for (int i = 1; i <= s.p; ++i) indegree[j - 1] += s.adj[cell(i, j, s.p)];
    std::vector<int> ready;
    for (int v = 1; v <= s.p; ++v)
        if (indegree[v - 1] == 0) ready.push_back(v);
    int done = 0;
    while (!ready.empty()) {
        const int v = ready.back();
        ready.pop_back();
        ++done;
        for (int w = 1; w <= s.p; ++w)
            if (s.adj[cell(v, w, s.p)] == 1 && --indegree[w - 1] == 0) ready.push_back(w);
    }
    return done == s.p;
}

bool row_holds(const std::vector<int>& table, const std::vector<int>& count, int p, int row,
               int member) {
    for (int c = 1; c <= count[row - 1]; ++c)
        if (table[cell(row, c, p)] == member) return true;
    return false;
}

testing::AssertionResult tables_match_adj(const search_state& s) {
    for (int v = 1; v <= s.p; ++v) {
        for (int c = s.parent_count[v - 1] + 1; c <= s.p; ++c)
            if (s.parent_table[cell(v, c, s.p)] != 0)
                return testing::AssertionFailure() << "parent row " << v << " not zero-padded";
        for (int c = s.child_count[v - 1] + 1; c <= s.p; ++c)
            if (s.child_table[cell(v, c, s.p)] != 0)
                return testing::AssertionFailure() << "child row " << v << " not zero-padded";
    }
    for (int j = 1; j <= s.p; ++j) {
        for (int i = 1; i <= s.p; ++i) {
            const bool edge = s.adj[cell(i, j, s.p)] == 1;
            if (edge != row_holds(s.parent_table, s.parent_count, s.p, j, i) ||
                edge != row_holds(s.child_table, s.child_count, s.p, i, j))
                return testing::AssertionFailure() << "tables disagree with adj at " << i << " -> "
                                                   << j;
        }
    }
    if (!acyclic(s)) return testing::AssertionFailure() << "graph has a cycle";
    return testing::AssertionSuccess();
}

// Whether the whitelist and blacklist permit the operation at all.
bool constraints_allow(const search_state& s, int i, int j, int t) {
    const int p = s.p;
    if (s.whitelist[cell(i, j, p)] == 1 || s.whitelist[cell(j, i, p)] == 1) return false;
    if (t == OPER_ADD) return s.blacklist[cell(i, j, p)] != 1;
    if (t == OPER_REVERSE) return s.blacklist[cell(j, i, p)] != 1;
    return true;
}

struct check_options {
    bool every_legal_open = true;   // (d)
    std::vector<int> untested_start_reversals;  // p x p: reversals exempt from (d)
};

// The cache invariant after one call of the dispatcher or an update.
testing::AssertionResult cache_consistent(search_state& s, const check_options& options) {
    const int p = s.p;
    if (auto tables = tables_match_adj(s); !tables) return tables;
    std::vector<double> scores(p);
    quillet::bic_par(&s.n, &p, s.data.data(), &kScoreType, s.parent_table.data(),
                     s.parent_count.data(), scores.data());
    for (int v = 0; v < p; ++v)
        if (!close_to(s.node_score[v], scores[v]))
            return testing::AssertionFailure() << "node score " << v + 1 << " stale";

    int open_moves = 0;
    double best = NO_BEST_DELTA;
    oper best_oper{0, 0, 0};
    bool found = false;
    for (int t = 1; t <= 3; ++t) {
        for (int j = 1; j <= p; ++j) {
            for (int i = 1; i <= p; ++i) {
                if (i == j) continue;
                const oper o{i, j, t};
                const int state = s.state(i, j, t);
                if (state != STATE_OPEN && state != STATE_CLOSED && state != STATE_VOID &&
                    state != STATE_FROZEN)
                    return testing::AssertionFailure() << name(o) << " holds code " << state;
                const bool legal = s.legal(o);
                if (state != STATE_OPEN) {
                    const bool exempt = !options.untested_start_reversals.empty() &&
                                        t == OPER_REVERSE &&
                                        options.untested_start_reversals[cell(i, j, p)] == 1;
                    if (options.every_legal_open && !exempt && legal &&
                        constraints_allow(s, i, j, t))
                        return testing::AssertionFailure()
                               << name(o) << " is legal and allowed but holds " << state;
                    continue;
                }
                if (!legal) return testing::AssertionFailure() << name(o) << " open but illegal";
                if (!constraints_allow(s, i, j, t))
                    return testing::AssertionFailure() << name(o) << " open but constrained";
                const double fresh = s.fresh_delta(o);
                if (!close_to(s.delta(i, j, t), fresh))
                    return testing::AssertionFailure() << name(o) << " caches " << s.delta(i, j, t)
                                                       << ", fresh " << fresh;
                ++open_moves;
                const double d = s.delta(i, j, t);
                if (d - best < 0 && std::fabs(d - best) >= s.tol) {
                    best = d;
                    best_oper = o;
                    found = true;
                }
            }
        }
    }
    if (s.n_candidates != open_moves)
        return testing::AssertionFailure() << "n_candidates " << s.n_candidates << ", open "
                                           << open_moves;
    if (s.best_delta != best)
        return testing::AssertionFailure() << "best_delta " << s.best_delta << ", scan " << best;
    if (found && (s.best_oper.from != best_oper.from || s.best_oper.to != best_oper.to ||
                  s.best_oper.type != best_oper.type))
        return testing::AssertionFailure() << "best_oper " << name(s.best_oper) << ", scan "
                                           << name(best_oper);
    return testing::AssertionSuccess();
}

std::vector<oper> open_operations(search_state& s) {
    std::vector<oper> open;
    for (int t = 1; t <= 3; ++t)
        for (int j = 1; j <= s.p; ++j)
            for (int i = 1; i <= s.p; ++i)
                if (i != j && s.state(i, j, t) == STATE_OPEN) open.push_back({i, j, t});
    return open;
}

// One random case: p nodes, random data, white and black lists, maybe a start
// graph; the set-up is checked and then up to `steps` moves are made.
void run_random_search(unsigned seed, int steps) {
    std::mt19937 rng(seed);
    const int p = std::uniform_int_distribution<int>(2, 12)(rng);
    search_state s(p, std::uniform_int_distribution<int>(p + 15, p + 40)(rng));
    fill_data(s, rng);
    // A coarse tolerance zeroes many deltas, so ties are common and the scan
    // order decides the best operation.
    const double tolerances[] = {1e-6, 1e-6, 2.0, 50.0};
    s.tol = tolerances[std::uniform_int_distribution<int>(0, 3)(rng)];
    std::bernoulli_distribution coin(0.5);
    if (coin(rng)) s.whitelist = random_dag(p, 1.5 / p, rng);
    if (coin(rng)) {
        std::bernoulli_distribution banned(0.12);
        for (int j = 1; j <= p; ++j)
            for (int i = 1; i <= p; ++i)
                if (i != j && s.whitelist[cell(i, j, p)] == 0 && banned(rng))
                    s.blacklist[cell(i, j, p)] = 1;
    }
    s.with_start = coin(rng);
    check_options options;
    if (s.with_start) {
        // A start graph may repeat whitelisted edges or conflict with them, and
        // may hold edges whose reverse is blacklisted.  It avoids blacklisted
        // edges themselves: a blacklisted start edge may be re-added once
        // deleted, which the set-up rules allow on purpose (pinned down by the
        // CacheStartGraph tests below).
        s.adj_ini = random_dag(p, 0.3, rng);
        for (int j = 1; j <= p; ++j)
            for (int i = 1; i <= p; ++i)
                if (s.blacklist[cell(i, j, p)] == 1) s.adj_ini[cell(i, j, p)] = 0;
        // Reversals of loaded start edges stay void until some move re-tests
        // them, so they are exempt from (d) until their edge changes.
        options.untested_start_reversals = s.adj_ini;
    }
    SCOPED_TRACE("seed " + std::to_string(seed) + ", p " + std::to_string(p) + ", tol " +
                 std::to_string(s.tol) +
                 (s.with_start ? ", start graph" : ""));
    s.set_up();
    ASSERT_TRUE(cache_consistent(s, options)) << "after the full evaluation";

    for (int step = 0; step < steps; ++step) {
        const std::vector<oper> open = open_operations(s);
        if (open.empty()) break;
        oper move;
        if (s.best_delta < 0 && coin(rng))
            move = s.best_oper;
        else
            move = open[std::uniform_int_distribution<std::size_t>(0, open.size() - 1)(rng)];
        if (move.type != OPER_ADD && !options.untested_start_reversals.empty())
            options.untested_start_reversals[cell(move.from, move.to, p)] = 0;
        s.refresh_scores(move);
        s.apply(move);
        if (coin(rng))
            s.evaluate(move);
        else
            s.update_directly(move);
        ASSERT_TRUE(cache_consistent(s, options)) << "step " << step << " after " << name(move);
    }
}

TEST(CacheInvariant, RandomSearchesKeepEveryOpenDeltaFreshAndEveryLegalMoveOpen) {
    for (unsigned seed = 1; seed <= 400; ++seed) {
        run_random_search(seed, 30);
        if (HasFatalFailure()) return;
    }
}

// ---- worked three-node examples -----------------------------------------

search_state three_nodes() {
    search_state s(3, 30);
    std::mt19937 rng(7);
    fill_data(s, rng);
    s.set_up();
    return s;
}

// Cells whose cached delta must survive the update get a poisoned delta; cells
// that must be rescored get one too, and must come back fresh.
struct reuse_expectation {
    std::vector<oper> reused;
    std::vector<oper> rescored;
};

void poison(search_state& s, const reuse_expectation& e) {
    for (const oper& o : e.reused) s.delta(o.from, o.to, o.type) = kPoison;
    for (const oper& o : e.rescored) s.delta(o.from, o.to, o.type) = kPoison;
}

void expect_reuse(search_state& s, const reuse_expectation& e) {
    for (const oper& o : e.reused)
        EXPECT_EQ(s.delta(o.from, o.to, o.type), kPoison) << name(o) << " was recomputed";
    for (const oper& o : e.rescored)
        EXPECT_TRUE(close_to(s.delta(o.from, o.to, o.type), s.fresh_delta(o)))
            << name(o) << " was not recomputed";
}

void expect_open_set(search_state& s, std::vector<oper> expected) {
    std::vector<oper> open = open_operations(s);
    auto key = [](const oper& o) { return std::make_tuple(o.type, o.to, o.from); };
    auto less = [&](const oper& x, const oper& y) { return key(x) < key(y); };
    std::sort(open.begin(), open.end(), less);
    std::sort(expected.begin(), expected.end(), less);
    ASSERT_EQ(open.size(), expected.size());
    for (std::size_t k = 0; k < open.size(); ++k)
        EXPECT_EQ(key(open[k]), key(expected[k])) << "open cell " << name(open[k]);
    EXPECT_EQ(s.n_candidates, static_cast<int>(expected.size()));
}

TEST(CacheWorkedExample, AddingTwoToThreeClosesTheBlockedMovesAndRescoresOnlyNodeThree) {
    search_state s = three_nodes();
    s.make_move({1, 3, OPER_ADD});
    s.make_move({1, 2, OPER_ADD});
    const oper move{2, 3, OPER_ADD};
    const reuse_expectation e{{{1, 2, 2}, {1, 2, 3}}, {{1, 3, 2}, {2, 3, 2}, {2, 3, 3}}};
    poison(s, e);
    s.refresh_scores(move);
    s.apply(move);
    s.evaluate(move);
    EXPECT_EQ(s.state(3, 2, 1), STATE_CLOSED);
    EXPECT_EQ(s.state(3, 1, 1), STATE_CLOSED);
    EXPECT_EQ(s.state(1, 3, 3), STATE_CLOSED) << "1 -> 2 -> 3 remains after reversing 1 -> 3";
    expect_open_set(s, {{1, 2, 2}, {1, 3, 2}, {2, 3, 2}, {1, 2, 3}, {2, 3, 3}});
    expect_reuse(s, e);
}

TEST(CacheWorkedExample, DeletingTwoToThreeReopensWhatItsPathsBlocked) {
    search_state s = three_nodes();
    s.make_move({1, 2, OPER_ADD});
    s.make_move({2, 3, OPER_ADD});
    s.make_move({1, 3, OPER_ADD});
    ASSERT_EQ(s.state(1, 3, 3), STATE_CLOSED);
    const oper move{2, 3, OPER_DELETE};
    const reuse_expectation e{{{1, 2, 2}, {1, 2, 3}}, {{2, 3, 1}, {1, 3, 2}}};
    poison(s, e);
    // {2, 1, 1} lies outside the re-test sets (2 is not in Desc(3)): a void
    // code written into it must survive, a re-test would turn it into 99.
    s.state(2, 1, 1) = STATE_VOID;
    s.refresh_scores(move);
    s.apply(move);
    s.evaluate(move);
    EXPECT_EQ(s.state(2, 1, 1), STATE_VOID) << "re-tested although 2 is not in Desc(3)";
    EXPECT_EQ(s.state(3, 1, 1), STATE_CLOSED) << "1 -> 3 is still present";
    EXPECT_EQ(s.state(2, 3, 3), STATE_CLOSED) << "the void reversal of the deleted edge";
    expect_open_set(s, {{2, 3, 1}, {3, 2, 1}, {1, 2, 2}, {1, 3, 2}, {1, 2, 3}, {1, 3, 3}});
    expect_reuse(s, e);
    // The reopened cells were closed, so their deltas were never cached.
    for (const oper& o : {oper{3, 2, 1}, oper{1, 3, 3}})
        EXPECT_TRUE(close_to(s.delta(o.from, o.to, o.type), s.fresh_delta(o))) << name(o);
}

TEST(CacheWorkedExample, ReversingOneToTwoClosesNewCyclesAndReopensTheFreedReversal) {
    search_state s = three_nodes();
    s.make_move({1, 2, OPER_ADD});
    s.make_move({2, 3, OPER_ADD});
    s.make_move({1, 3, OPER_ADD});
    const oper move{1, 2, OPER_REVERSE};
    const reuse_expectation e{{{1, 3, 2}, {2, 3, 2}}, {{2, 1, 2}}};
    poison(s, e);
    s.refresh_scores(move);
    s.apply(move);
    s.evaluate(move);
    expect_open_set(s, {{2, 1, 2}, {1, 3, 2}, {2, 3, 2}, {2, 1, 3}, {1, 3, 3}});
    // Every pair lies in the re-test sets, so every cell that is not open ends
    // closed, void ones included.
    for (int t = 1; t <= 3; ++t) {
        for (int j = 1; j <= 3; ++j) {
            for (int i = 1; i <= 3; ++i) {
                if (i != j && s.state(i, j, t) != STATE_OPEN) {
                    EXPECT_EQ(s.state(i, j, t), STATE_CLOSED) << name({i, j, t});
                }
            }
        }
    }
    expect_reuse(s, e);
    for (const oper& o : {oper{2, 1, 3}, oper{1, 3, 3}})
        EXPECT_TRUE(close_to(s.delta(o.from, o.to, o.type), s.fresh_delta(o))) << name(o);
}

// ---- the dispatcher and the full evaluation ------------------------------

search_state three_empty_nodes(double tol) {
    search_state s(3, 30);
    std::mt19937 rng(11);
    fill_data(s, rng);
    s.tol = tol;
    int maxstep = 5;
    s.history.assign(3 * maxstep, 0);
    quillet::whitelist_blacklist(&s.p, &maxstep, s.adj.data(), s.history.data(),
                                 s.whitelist.data(), s.blacklist.data(), s.oper_state.data(),
                                 s.parent_table.data(), s.parent_count.data(),
                                 s.child_table.data(), s.child_count.data(), &s.n_white);
    quillet::bic_par(&s.n, &s.p, s.data.data(), &kScoreType, s.parent_table.data(),
                     s.parent_count.data(), s.node_score.data());
    return s;
}

// With a tolerance far above every delta all deltas are stored as 0 and tie,
// so the best operation is the first open one in scan order.  Freezing the
// first k additions walks that order; frozen cells are neither scored (their
// poisoned delta survives) nor counted.
TEST(CacheFullEvaluation, ScoresOpenAdditionsColumnByColumnAndTheFirstOfATieWins) {
    const std::vector<oper> order = {{2, 1, 1}, {3, 1, 1}, {1, 2, 1},
                                     {3, 2, 1}, {1, 3, 1}, {2, 3, 1}};
    const oper initial{OPER_INITIAL, OPER_INITIAL, OPER_INITIAL};
    for (std::size_t k = 0; k < order.size(); ++k) {
        SCOPED_TRACE("first " + std::to_string(k) + " additions frozen");
        search_state s = three_empty_nodes(1e3);
        for (std::size_t f = 0; f < k; ++f) s.state(order[f].from, order[f].to, 1) = STATE_FROZEN;
        s.evaluate(initial);
        EXPECT_EQ(name(s.best_oper), name(order[k]));
        EXPECT_EQ(s.best_delta, 0.0);
        EXPECT_EQ(s.n_candidates, static_cast<int>(order.size() - k));
        for (std::size_t f = 0; f < order.size(); ++f)
            EXPECT_EQ(s.delta(order[f].from, order[f].to, 1), f < k ? kPoison : 0.0)
                << name(order[f]);
    }
}

TEST(CacheFullEvaluation, DeletionsOfAStartGraphAreScoredCountedAndMayWin) {
    search_state s(3, 30);
    std::mt19937 rng(5);
    fill_data(s, rng);
    s.with_start = true;
    s.adj_ini[cell(1, 2, 3)] = 1;
    s.set_up();
    // Open: the four additions that 1 -> 2 leaves legal, and its deletion.
    EXPECT_EQ(s.n_candidates, 5);
    EXPECT_TRUE(close_to(s.delta(1, 2, 2), s.fresh_delta({1, 2, 2})));
    // With every addition frozen and ties forced, the deletion is the best.
    for (int j = 1; j <= 3; ++j)
        for (int i = 1; i <= 3; ++i) s.state(i, j, 1) = STATE_FROZEN;
    s.tol = 1e3;
    s.evaluate({OPER_INITIAL, OPER_INITIAL, OPER_INITIAL});
    EXPECT_EQ(name(s.best_oper), name({1, 2, 2}));
    EXPECT_EQ(s.n_candidates, 1);
}

TEST(CacheDispatch, NoMoveOrAnUnknownTypeChangesNothingAndFindsNoCandidate) {
    for (int type : {int{OPER_NONE}, 4, -2}) {
        SCOPED_TRACE("type " + std::to_string(type));
        search_state s = three_empty_nodes(kTol);
        s.evaluate({OPER_INITIAL, OPER_INITIAL, OPER_INITIAL});
        const std::vector<int> states = s.oper_state;
        const std::vector<double> deltas = s.oper_delta;
        s.best_oper = {7, 8, 9};
        s.evaluate({1, 2, type});
        EXPECT_EQ(s.oper_state, states);
        EXPECT_EQ(s.oper_delta, deltas);
        EXPECT_EQ(name(s.best_oper), name({7, 8, 9}));
        EXPECT_EQ(s.best_delta, NO_BEST_DELTA);
        EXPECT_EQ(s.n_candidates, 0);
    }
}

TEST(CacheDispatch, OneNodeHasNoCandidate) {
    search_state s(1, 10);
    std::mt19937 rng(3);
    fill_data(s, rng);
    s.best_oper = {7, 8, 9};
    s.set_up();
    EXPECT_EQ(s.best_delta, NO_BEST_DELTA);
    EXPECT_EQ(s.n_candidates, 0);
    EXPECT_EQ(name(s.best_oper), name({7, 8, 9}));
}

TEST(CacheDispatch, NanDeltasAreCountedButNeverBecomeTheBest) {
    search_state s = three_empty_nodes(kTol);
    for (int r = 1; r <= s.n; ++r) s.data[cell(r, 3, s.n)] = std::nan("");
    quillet::bic_par(&s.n, &s.p, s.data.data(), &kScoreType, s.parent_table.data(),
                     s.parent_count.data(), s.node_score.data());
    s.evaluate({OPER_INITIAL, OPER_INITIAL, OPER_INITIAL});
    EXPECT_EQ(s.n_candidates, 6);
    EXPECT_FALSE(std::isnan(s.best_delta));
    EXPECT_NE(s.best_oper.from, 3);
    EXPECT_NE(s.best_oper.to, 3);
}

// ---- start graphs --------------------------------------------------------

search_state with_start_graph(int p, const std::vector<oper>& edges,
                              const std::vector<oper>& banned = {}) {
    search_state s(p, 30);
    std::mt19937 rng(13);
    fill_data(s, rng);
    s.with_start = true;
    for (const oper& e : edges) s.adj_ini[cell(e.from, e.to, p)] = 1;
    for (const oper& e : banned) s.blacklist[cell(e.from, e.to, p)] = 1;
    s.set_up();
    return s;
}

// The reversals of start edges are left void by the set-up, legal or not; an
// addition never re-tests them, a deletion whose removed paths could have
// blocked them does.
TEST(CacheStartGraph, StartEdgeReversalStaysVoidUntilAMoveReTestsIt) {
    search_state s = with_start_graph(3, {{1, 2, 1}, {1, 3, 1}});
    EXPECT_EQ(s.state(1, 2, 3), STATE_VOID);
    s.make_move({3, 2, OPER_ADD});  // now 1 -> 3 -> 2 blocks reversing 1 -> 2
    EXPECT_EQ(s.state(1, 2, 3), STATE_VOID);
    s.make_move({3, 2, OPER_DELETE});  // Anc(3) = {1, 3}, Desc(2) = {2}
    EXPECT_EQ(s.state(1, 2, 3), STATE_OPEN);
    EXPECT_TRUE(close_to(s.delta(1, 2, 3), s.fresh_delta({1, 2, 3})));
    EXPECT_EQ(s.state(1, 3, 3), STATE_VOID) << "3 is not in Desc(2): never re-tested";
    EXPECT_TRUE(cache_consistent(s, {false, {}}));
}

// Consequences of the set-up rules that let a search break its blacklist;
// they are pinned here so that a change to them is deliberate.
// A blacklisted start edge is loaded with an open deletion; once deleted, its
// addition is opened like that of any deleted edge and can be chosen.
TEST(CacheStartGraph, BlacklistedStartEdgeCanBeAddedAgainAfterItsDeletion) {
    search_state s = with_start_graph(3, {{1, 2, 1}}, {{1, 2, 1}});
    EXPECT_EQ(s.state(1, 2, 1), STATE_CLOSED);
    EXPECT_EQ(s.state(1, 2, 2), STATE_OPEN);
    s.make_move({1, 2, OPER_DELETE});
    EXPECT_EQ(s.state(1, 2, 1), STATE_OPEN);
    EXPECT_TRUE(close_to(s.delta(1, 2, 1), s.fresh_delta({1, 2, 1})));
}

// Reversing a blacklisted start edge 1 -> 2 must not open the reversal of the
// new edge 2 -> 1 (it would recreate 1 -> 2); otherwise deleting 2 -> 1 left
// that reversal open on an absent edge, and a draw among the open cells then
// "reversed" an edge that is not in the graph.
TEST(CacheStartGraph, ReversedBlacklistedStartEdgeLeavesNoOpenCellOnAnAbsentEdge) {
    search_state s = with_start_graph(2, {{1, 2, 1}}, {{1, 2, 1}});
    s.make_move({1, 2, OPER_REVERSE});
    EXPECT_EQ(s.state(2, 1, 3), STATE_FROZEN);
    s.make_move({2, 1, OPER_DELETE});
    EXPECT_EQ(s.state(2, 1, 3), STATE_FROZEN);
    for (int t = OPER_DELETE; t <= OPER_REVERSE; ++t) {
        EXPECT_NE(s.state(1, 2, t), STATE_OPEN);
        EXPECT_NE(s.state(2, 1, t), STATE_OPEN);
    }
}

// A start edge 1 -> 3 whose reverse is blacklisted keeps its frozen reversal
// even where the start graph makes the reversal cyclic, so the deletion that
// frees the path cannot turn the blacklisted 3 -> 1 into a candidate.
TEST(CacheStartGraph, ReversalIntoABlacklistedEdgeStaysFrozenAfterThePathIsFreed) {
    search_state s = with_start_graph(3, {{1, 2, 1}, {2, 3, 1}, {1, 3, 1}}, {{3, 1, 1}});
    EXPECT_EQ(s.state(1, 3, 3), STATE_FROZEN);
    s.make_move({2, 3, OPER_DELETE});
    EXPECT_EQ(s.state(1, 3, 3), STATE_FROZEN);
    EXPECT_TRUE(cache_consistent(s, {false, {}}));
}

}  // namespace
