// The compact search (search/compact.h) against the cube search of the
// .C routines (search/climb.h), both with the row scorer so that every
// delta is formed by the same regression: on random cases with lists, start
// graphs, short step limits, weighted draws and restarts they must write the
// same history, per-step records, graph, random stream and stop reason, bit
// for bit.  Then what only the compact search has: the parent limit kept by
// every kind of move, start arcs made reversible reaching a local optimum of
// every single-arc move (tried one by one here), and the statistics scorer
// making the row path's moves.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "driver/run_search.h"
#include "graph/dag.h"
#include "graph/paths.h"
#include "score/cross_products.h"
#include "score/scorers.h"
#include "scripted_rng.h"
#include "search/climb.h"
#include "search/compact.h"
#include "search/search.h"
#include "simulate.h"

namespace {

using quillet::cell;

bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

struct Case {
    int p = 6, n = 80;
    unsigned seed = 1;
    int maxstep = 60;
    double tol = 1e-6, thr = 0.0;
    bool draw = false;
    int n_restart = 0, n_perturb = 0;
    bool reversible = false;
    bool screen = true;
    int max_parents = -1;
    std::vector<int> whitelist, blacklist, start;  // p x p, or empty
    std::vector<double> data;
    std::vector<double> temperature;
};

struct Outcome {
    std::vector<int> history, adj, info;
    std::vector<double> delta;
    int steps = 0;
    quillet::stop_reason reason = quillet::stop_reason::local_optimum;
    int draws = 0;
};

// A random acyclic graph over a random node order.
std::vector<int> random_dag(int p, double density, std::mt19937& gen) {
    std::vector<int> order(static_cast<std::size_t>(p));
    for (int v = 0; v < p; ++v) order[static_cast<std::size_t>(v)] = v + 1;
    std::shuffle(order.begin(), order.end(), gen);
    std::bernoulli_distribution arc(density);
    std::vector<int> adj(static_cast<std::size_t>(p) * p, 0);
    for (int a = 0; a < p; ++a)
        for (int b = a + 1; b < p; ++b)
            if (arc(gen)) adj[cell(order[a], order[b], p)] = 1;
    return adj;
}

Case random_case(unsigned seed, int fewest = 3, int most = 11) {
    std::mt19937 gen(seed);
    Case c;
    c.seed = seed;
    c.p = std::uniform_int_distribution<int>(fewest, most)(gen);
    c.n = std::uniform_int_distribution<int>(0, 3)(gen) == 0 ? c.p + 3 : 40 + static_cast<int>(gen() % 200);
    if (most > 11) c.n = c.n == c.p + 3 ? c.n : 2 * c.p + static_cast<int>(gen() % 400);
    std::vector<simulated::edge> edges;
    std::uniform_real_distribution<double> weight(0.3, 1.2);
    const std::vector<int> truth = random_dag(c.p, 0.35, gen);
    for (int j = 1; j <= c.p; ++j)
        for (int i = 1; i <= c.p; ++i)
            if (truth[cell(i, j, c.p)]) edges.push_back(simulated::edge{std::min(i, j), std::max(i, j), weight(gen)});
    c.data = simulated::simulate(c.n, c.p, edges, seed);
    if (gen() % 5 == 0)  // a copied column: exact fits and collinear designs
        for (int r = 1; r <= c.n; ++r) c.data[cell(r, c.p, c.n)] = 2.0 * c.data[cell(r, 1, c.n)];
    const int p = c.p;
    const std::size_t cells = static_cast<std::size_t>(p) * p;
    if (gen() % 2 == 0) {
        c.blacklist.assign(cells, 0);
        for (int k = 0; k < p; ++k) {
            const int a = 1 + static_cast<int>(gen() % p), b = 1 + static_cast<int>(gen() % p);
            if (a != b) c.blacklist[cell(a, b, p)] = 1;
        }
    }
    if (gen() % 3 == 0) {
        c.whitelist.assign(cells, 0);
        const int a = 1 + static_cast<int>(gen() % p), b = 1 + static_cast<int>(gen() % p);
        if (a != b) {
            c.whitelist[cell(a, b, p)] = 1;
            if (!c.blacklist.empty()) c.blacklist[cell(a, b, p)] = 0;
        }
    }
    if (gen() % 2 == 0) c.start = random_dag(p, 0.3, gen);
    c.reversible = gen() % 2 == 0;
    c.maxstep = gen() % 4 == 0 ? 1 + static_cast<int>(gen() % 6) : 80;
    c.tol = gen() % 3 == 0 ? 0.0 : 1e-6;
    c.draw = gen() % 4 == 0;
    if (!c.draw && gen() % 2 == 0) {
        c.n_restart = 1 + static_cast<int>(gen() % 3);
        c.n_perturb = 1 + static_cast<int>(gen() % 4);
        c.maxstep += 40;
    }
    c.temperature.assign(static_cast<std::size_t>(c.maxstep), gen() % 2 == 0 ? 0.5 : 0.0);
    return c;
}

quillet::search_settings settings_of(const Case& c, const int* blacklist) {
    quillet::search_settings s;
    s.thr = c.thr;
    s.tol = c.tol;
    s.maxstep = c.maxstep;
    s.draw = c.draw;
    s.temperature = c.temperature.data();
    s.blacklist = blacklist;
    s.max_parents = c.max_parents;
    s.reversible_start = c.reversible;
    s.screen = c.screen;
    s.host = &scripted_rng::hooks();
    return s;
}

std::vector<int> or_zeros(const std::vector<int>& m, int p) {
    return m.empty() ? std::vector<int>(static_cast<std::size_t>(p) * p, 0) : m;
}

Outcome fresh_outcome(const Case& c) {
    Outcome out;
    out.history.assign(3 * static_cast<std::size_t>(c.maxstep), 0);
    out.adj.assign(static_cast<std::size_t>(c.p) * c.p, 0);
    out.delta.assign(static_cast<std::size_t>(c.maxstep), 0.0);
    out.info.assign(static_cast<std::size_t>(c.maxstep), 0);
    return out;
}

// One search of the driver (driver/run_search.h) with `Search`: set-up,
// climb and restarts.
template <class Search>
Outcome run_with(const Case& c, typename Search::scorer_type& scorer, const int* whitelist,
                 const int* blacklist) {
    Outcome out = fresh_outcome(c);
    const quillet::search_record record{out.history.data(), c.maxstep, out.delta.data(), out.info.data()};
    const quillet::search_settings settings = settings_of(c, blacklist);
    quillet::search_start start;
    start.p = c.p;
    start.whitelist = whitelist;
    start.graph = c.start.empty() ? nullptr : c.start.data();
    start.restarts = c.n_restart;
    start.perturb = c.n_perturb;
    scripted_rng::reset({}, c.seed);
    const quillet::search_outcome found = quillet::run_search<Search>(scorer, settings, start, record, out.adj.data());
    out.steps = found.steps;
    out.reason = found.stop;
    out.draws = scripted_rng::record().draws;
    return out;
}

// The search of the .C routines on the cubes (both lists given, as they
// need them).
Outcome run_cubes(const Case& c) {
    const std::vector<int> black = or_zeros(c.blacklist, c.p), white = or_zeros(c.whitelist, c.p);
    quillet::row_scorer scorer(quillet::dataset{c.n, c.p, c.data.data()}, quillet::score_settings{1});
    return run_with<quillet::cube_search<quillet::row_scorer>>(c, scorer, white.data(), black.data());
}

// The same call on the compact state, with any scorer.
template <class Scorer>
Outcome run_compact(const Case& c, Scorer& scorer) {
    return run_with<quillet::compact_search<Scorer>>(c, scorer,
                                                     c.whitelist.empty() ? nullptr : c.whitelist.data(),
                                                     c.blacklist.empty() ? nullptr : c.blacklist.data());
}

std::string describe(const Case& c) {
    return "seed " + std::to_string(c.seed) + " p " + std::to_string(c.p) + " n " +
           std::to_string(c.n) + (c.start.empty() ? "" : " start") +
           (c.reversible ? " reversible" : "") + (c.draw ? " draws" : "") +
           (c.n_restart > 0 ? " restarts" : "") + " maxstep " + std::to_string(c.maxstep);
}

TEST(CompactSearch, MakesTheCubeSearchsMovesBitForBitInEveryMode) {
    int moves = 0, restarts = 0, draws = 0, limits = 0;
    for (unsigned seed = 1; seed <= 400; ++seed) {
        const Case c = random_case(seed);
        const Outcome cubes = run_cubes(c);
        quillet::row_scorer scorer(quillet::dataset{c.n, c.p, c.data.data()}, quillet::score_settings{1});
        const Outcome compact = run_compact(c, scorer);
        ASSERT_EQ(compact.steps, cubes.steps) << describe(c);
        ASSERT_EQ(compact.history, cubes.history) << describe(c);
        ASSERT_EQ(compact.adj, cubes.adj) << describe(c);
        ASSERT_EQ(compact.info, cubes.info) << describe(c);
        for (std::size_t k = 0; k < cubes.delta.size(); ++k)
            ASSERT_TRUE(same_bits(compact.delta[k], cubes.delta[k])) << describe(c) << " step " << k;
        ASSERT_EQ(compact.draws, cubes.draws) << describe(c);
        ASSERT_EQ(static_cast<int>(compact.reason), static_cast<int>(cubes.reason)) << describe(c);
        moves += cubes.steps;
        restarts += c.n_restart > 0;
        draws += c.draw;
        limits += cubes.reason == quillet::stop_reason::step_limit;
    }
    // The cases exercised what they are meant to.
    EXPECT_GT(moves, 2000);
    EXPECT_GT(restarts, 50);
    EXPECT_GT(draws, 50);
    EXPECT_GT(limits, 20);
}

// Every open cell of the cubes is open in the compact state with the same
// delta, bit for bit, and every closed cell is not open; with `index`, the
// cells formed since the last rescoring of all nodes are the same too.
template <class Search>
void expect_same_cache(const quillet::search_state& cubes, Search& compact,
                       quillet::compact_state& state, const quillet::scan_index* index,
                       const std::string& label) {
    const int p = cubes.graph.p;
    for (int t = OPER_ADD; t <= OPER_REVERSE; ++t)
        for (int j = 1; j <= p; ++j)
            for (int i = 1; i <= p; ++i) {
                if (i == j) continue;
                const bool open = cubes.cache.state_at(i, j, t) == STATE_OPEN;
                ASSERT_EQ(compact.is_open(oper{i, j, t}), open)
                    << label << " cell " << i << " " << j << " " << t;
                if (!open) continue;
                const double kept = t == OPER_ADD ? state.add_delta(i, j)
                                  : t == OPER_DELETE ? state.arc(j, state.slot_of(i, j)).del
                                                     : state.arc(j, state.slot_of(i, j)).rev;
                ASSERT_TRUE(same_bits(kept, cubes.cache.delta_at(i, j, t))) << label << " cell " << i << " " << j << " " << t;
                if (index != nullptr) {
                    ASSERT_EQ(compact.scored_since(quillet::cube(i, j, t, p)),
                              index->scored_since(quillet::cube(i, j, t, p)))
                        << label << " cell " << i << " " << j << " " << t;
                }
            }
}

// A restart by hand on both states: the same perturbation moves, every node
// rescored while the cached deltas stay, a second climb; after each part the
// two caches hold the same open cells with the same deltas, and the compact
// search knows which of them the cubes formed since the rescoring.
TEST(CompactSearch, FollowsWhichDeltasARestartFormsAgain) {
    int compared = 0;
    for (unsigned seed = 1; seed <= 150; ++seed) {
        Case c = random_case(5000 + seed);
        std::mt19937 gen(seed);
        c.start = random_dag(c.p, 0.5, gen);
        c.draw = false;
        c.maxstep = 200;
        const int p = c.p;
        const std::vector<int> black = or_zeros(c.blacklist, p), white = or_zeros(c.whitelist, p);
        quillet::row_scorer scorer(quillet::dataset{c.n, p, c.data.data()}, quillet::score_settings{1});
        const quillet::search_settings settings = settings_of(c, black.data());
        Outcome a = fresh_outcome(c), b = fresh_outcome(c);
        const quillet::search_record ra{a.history.data(), c.maxstep, a.delta.data(), a.info.data()};
        const quillet::search_record rb{b.history.data(), c.maxstep, b.delta.data(), b.info.data()};

        quillet::dag_store store(p, a.adj.data());
        quillet::op_cache_store cache(p);
        std::vector<double> node_score(static_cast<std::size_t>(p));
        const quillet::dag g = store.view();
        const int n_white = quillet::set_up_constraints(g, cache.view(), white.data(), black.data(), ra);
        quillet::load_start_graph(g, cache.view(), c.start.data());
        if (c.reversible) quillet::open_start_reversals(g, cache.view(), c.start.data(), black.data());
        const quillet::search_state cubes{g, cache.view(), node_score.data()};
        scorer.score_all(g, node_score.data());

        quillet::compact_state state(p, b.adj.data());
        quillet::set_up_compact(state, white.data(), black.data(), c.start.data(), c.reversible, rb);
        scorer.score_all(state.graph(), state.node_score());
        quillet::compact_search<quillet::row_scorer> compact(scorer, settings, state);

        quillet::scan_index index(p);
        oper last_a{OPER_INITIAL, OPER_INITIAL, OPER_INITIAL}, last_b = last_a;
        int row = quillet::climb(scorer, settings, cubes, ra, last_a, n_white, index);
        ASSERT_EQ(compact.climb(rb, last_b, n_white, nullptr), row) << describe(c);
        expect_same_cache(cubes, compact, state, nullptr, describe(c) + " first climb");

        std::vector<oper> open;
        oper move{OPER_NONE, OPER_NONE, OPER_NONE};
        for (int k = 0; k < 1 + static_cast<int>(seed % 4); ++k) {
            open.clear();
            for (int t = OPER_ADD; t <= OPER_REVERSE; ++t)
                for (int j = 1; j <= p; ++j)
                    for (int i = 1; i <= p; ++i)
                        if (i != j && cubes.cache.state_at(i, j, t) == STATE_OPEN) open.push_back(oper{i, j, t});
            if (open.empty()) break;
            move = open[gen() % open.size()];
            int status = 0;
            quillet::refresh_node_scores(scorer, g, move, node_score.data(), &status);
            quillet::apply_move(cubes, black.data(), move);
            index.update(scorer, cubes, c.tol, move, false);
            quillet::refresh_node_scores(scorer, state.graph(), move, state.node_score(), &status);
            compact.apply(move);
            compact.follow(move);
            ASSERT_EQ(b.adj, a.adj) << describe(c);
        }
        if (move.type == OPER_NONE) continue;
        scorer.score_all(g, node_score.data());
        index.forget_scored();
        scorer.score_all(state.graph(), state.node_score());
        compact.rescored_all();
        last_a = last_b = move;
        const int start = row + 2;
        if (start >= c.maxstep) continue;
        row = quillet::climb(scorer, settings, cubes, ra, last_a, start, index);
        ASSERT_EQ(compact.climb(rb, last_b, start, nullptr), row) << describe(c);
        ASSERT_EQ(b.history, a.history) << describe(c);
        expect_same_cache(cubes, compact, state, &index, describe(c) + " after the rescoring");
        ++compared;
    }
    EXPECT_GT(compared, 100);
}


// The parents of every node after replaying `history` (rows 0..steps-1) on
// the empty graph, checking along the way that no addition went into a node
// at the limit and no reversal gave its tail one parent too many.
void expect_limit_kept(const std::vector<int>& history, int maxstep, int steps, int p, int limit,
                       const std::string& label) {
    std::vector<int> parents(static_cast<std::size_t>(p) + 1, 0);
    for (int r = 0; r < steps; ++r) {
        const int from = history[static_cast<std::size_t>(r)];
        const int to = history[static_cast<std::size_t>(maxstep + r)];
        const int type = history[static_cast<std::size_t>(2 * maxstep + r)];
        if (type == OPER_ADD) {
            EXPECT_LT(parents[static_cast<std::size_t>(to)], limit) << label << " row " << r;
            ++parents[static_cast<std::size_t>(to)];
        } else if (type == OPER_DELETE) {
            --parents[static_cast<std::size_t>(to)];
        } else if (type == OPER_REVERSE) {
            EXPECT_LT(parents[static_cast<std::size_t>(from)], limit) << label << " row " << r;
            --parents[static_cast<std::size_t>(to)];
            ++parents[static_cast<std::size_t>(from)];
        }
    }
}

// The best score change of any single-arc move the lists allow on the graph
// `adj`, every node scored afresh: additions and reversals that keep the
// graph acyclic (and, with a limit, within it), every deletion.
double best_single_move(const Case& c, const std::vector<int>& adj, bool* found) {
    const int p = c.p;
    quillet::dag_store store(p);
    const quillet::dag g = store.view();
    for (int j = 1; j <= p; ++j)
        for (int i = 1; i <= p; ++i)
            if (adj[cell(i, j, p)] == 1) {
                quillet::append_member(p, i, j, g.children, g.child_count);
                quillet::append_member(p, j, i, g.parents, g.parent_count);
                g.adj[cell(i, j, p)] = 1;
            }
    quillet::row_scorer scorer(quillet::dataset{c.n, p, c.data.data()}, quillet::score_settings{1});
    std::vector<double> score(static_cast<std::size_t>(p));
    scorer.score_all(g, score.data());
    quillet::path_search paths(p);
    const auto listed = [&](const std::vector<int>& m, int i, int j) { return !m.empty() && m[cell(i, j, p)] == 1; };
    const auto room = [&](int node) { return c.max_parents < 0 || g.n_parents(node) < c.max_parents; };
    double best = std::numeric_limits<double>::infinity();
    *found = false;
    for (int j = 1; j <= p; ++j)
        for (int i = 1; i <= p; ++i) {
            if (i == j) continue;
            int info = 0;
            oper move{i, j, 0};
            if (g.has_edge(i, j)) {
                if (listed(c.whitelist, i, j)) continue;
                move.type = OPER_DELETE;
                best = std::min(best, quillet::move_delta(scorer, g, score.data(), move, 0.0, &info));
                *found = true;
                if (listed(c.blacklist, j, i) || !room(i) || paths.second_path(g, i, j)) continue;
                move.type = OPER_REVERSE;
            } else {
                if (g.has_edge(j, i) || listed(c.blacklist, i, j) || listed(c.whitelist, j, i) ||
                    !room(j) || paths.reaches(g, j, i))
                    continue;
                move.type = OPER_ADD;
            }
            best = std::min(best, quillet::move_delta(scorer, g, score.data(), move, 0.0, &info));
            *found = true;
        }
    return best;
}

// A parent limit holds for every move the search makes, whether chosen as
// the best, drawn with weights or drawn as a restart's perturbation, and a
// search that stops at a local optimum has no allowed move left that lowers
// the score.
TEST(CompactSearch, TheParentLimitHoldsForEveryKindOfMove) {
    int limited = 0;
    for (unsigned seed = 1; seed <= 240; ++seed) {
        Case c = random_case(9000 + seed);
        c.start.clear();
        c.whitelist.clear();
        c.max_parents = static_cast<int>(seed % 3);
        c.draw = seed % 4 == 1;
        if (seed % 4 == 2) {
            c.n_restart = 3;
            c.n_perturb = 3;
            c.maxstep = 120;
        }
        c.temperature.assign(static_cast<std::size_t>(c.maxstep), 0.3);
        quillet::row_scorer scorer(quillet::dataset{c.n, c.p, c.data.data()}, quillet::score_settings{1});
        const Outcome out = run_compact(c, scorer);
        expect_limit_kept(out.history, c.maxstep, out.steps, c.p, c.max_parents, describe(c));
        if (out.reason == quillet::stop_reason::local_optimum && !c.draw) {
            bool found = false;
            const double best = best_single_move(c, out.adj, &found);
            if (found) {
                EXPECT_GE(best, -1e-6 * (1 + std::fabs(best))) << describe(c);
            }
        }
        int most = 0;
        for (int j = 1; j <= c.p; ++j) {
            int k = 0;
            for (int i = 1; i <= c.p; ++i) k += out.adj[cell(i, j, c.p)] == 1;
            most = std::max(most, k);
        }
        EXPECT_LE(most, c.max_parents) << describe(c);
        limited += most == c.max_parents && c.max_parents > 0;
    }
    EXPECT_GT(limited, 60);  // the limit was reached, not merely respected
}

// With reversible start arcs, a search from a start graph ends at a local
// optimum of every single-arc move: each addition, deletion and reversal
// tried on the result lowers the score by less than the tolerance.  Without
// them, some results still have a start arc whose reversal would improve.
TEST(CompactSearch, ReversibleStartArcsReachALocalOptimumOfEveryMove) {
    int improvable_without = 0;
    for (unsigned seed = 1; seed <= 200; ++seed) {
        Case c = random_case(12000 + seed);
        std::mt19937 gen(seed);
        c.start = random_dag(c.p, 0.5, gen);
        c.draw = false;
        c.n_restart = 0;
        c.maxstep = 300;
        c.temperature.assign(static_cast<std::size_t>(c.maxstep), 0.0);
        for (const bool reversible : {true, false}) {
            c.reversible = reversible;
            quillet::row_scorer scorer(quillet::dataset{c.n, c.p, c.data.data()}, quillet::score_settings{1});
            const Outcome out = run_compact(c, scorer);
            ASSERT_EQ(static_cast<int>(out.reason), static_cast<int>(quillet::stop_reason::local_optimum))
                << describe(c);
            bool found = false;
            const double best = best_single_move(c, out.adj, &found);
            if (!found) continue;
            if (reversible)
                EXPECT_GE(best, -c.tol - 1e-9 * (1 + std::fabs(best))) << describe(c);
            else
                improvable_without += best < -1.0;
        }
    }
    EXPECT_GT(improvable_without, 0);
}

// Why a search ended, in the four situations that decide it.
TEST(CompactSearch, ReportsWhyTheSearchEnded) {
    Case c;
    c.p = 5;
    c.n = 200;
    c.data = simulated::chain_data(c.n, c.p, 3, 0.9);
    quillet::row_scorer scorer(quillet::dataset{c.n, c.p, c.data.data()}, quillet::score_settings{1});
    c.temperature.assign(static_cast<std::size_t>(c.maxstep), 1.0);
    const Outcome free_search = run_compact(c, scorer);
    EXPECT_EQ(static_cast<int>(free_search.reason), static_cast<int>(quillet::stop_reason::local_optimum));
    const int moves = free_search.steps - 1;  // the last row is the stop record
    ASSERT_GT(moves, 2);

    Case cut = c;  // fewer rows than the search needs
    cut.maxstep = moves - 1;
    cut.temperature.resize(static_cast<std::size_t>(cut.maxstep));
    EXPECT_EQ(static_cast<int>(run_compact(cut, scorer).reason), static_cast<int>(quillet::stop_reason::step_limit));

    Case exact = c;  // just enough rows for the moves: nothing improves after them
    exact.maxstep = moves;
    exact.temperature.resize(static_cast<std::size_t>(exact.maxstep));
    const Outcome full_history = run_compact(exact, scorer);
    EXPECT_EQ(full_history.steps, moves);
    EXPECT_EQ(static_cast<int>(full_history.reason), static_cast<int>(quillet::stop_reason::local_optimum));

    Case drawn = c;  // the first draw takes the stay entry (the first of the table)
    drawn.draw = true;
    Outcome stay = fresh_outcome(drawn);
    {
        quillet::compact_state state(drawn.p, stay.adj.data());
        const quillet::search_record record{stay.history.data(), drawn.maxstep, stay.delta.data(), stay.info.data()};
        quillet::set_up_compact(state, nullptr, nullptr, nullptr, false, record);
        scorer.score_all(state.graph(), state.node_score());
        scripted_rng::reset({0.0});
        quillet::compact_search<quillet::row_scorer> search(scorer, settings_of(drawn, nullptr), state);
        oper last{OPER_INITIAL, OPER_INITIAL, OPER_INITIAL};
        stay.steps = search.climb(record, last, 0, &stay.reason);
    }
    EXPECT_EQ(stay.steps, 1);
    EXPECT_EQ(static_cast<int>(stay.reason), static_cast<int>(quillet::stop_reason::no_move_drawn));
}

// The statistics scorer on `c`'s data, its rows the fallback.
struct StatisticsOf {
    explicit StatisticsOf(const Case& c)
        : rows{c.n, c.p, c.data.data()}, fallback(rows), scorer((stats.form(rows, scripted_rng::hooks()), stats), fallback,
                                                                quillet::score_settings{1}) {}
    quillet::dataset rows;
    quillet::cross_products stats;
    quillet::row_fallback fallback;
    quillet::stat_scorer scorer;
};

// The first climb of `c` on the statistics, its state left in `state`.
template <class Check>
void first_climb(const Case& c, bool screen, Check check) {
    Case run = c;
    run.screen = screen;
    StatisticsOf on(run);
    Outcome out = fresh_outcome(run);
    quillet::compact_state state(run.p, out.adj.data());
    const quillet::search_record record{out.history.data(), run.maxstep, out.delta.data(), out.info.data()};
    const int n_white = quillet::set_up_compact(state, run.whitelist.empty() ? nullptr : run.whitelist.data(),
                                                run.blacklist.empty() ? nullptr : run.blacklist.data(),
                                                run.start.empty() ? nullptr : run.start.data(),
                                                run.reversible, record);
    const quillet::search_settings settings =
        settings_of(run, run.blacklist.empty() ? nullptr : run.blacklist.data());
    on.scorer.score_all(state.graph(), state.node_score());
    scripted_rng::reset({}, run.seed);
    quillet::compact_search<quillet::stat_scorer> search(on.scorer, settings, state);
    oper last{OPER_INITIAL, OPER_INITIAL, OPER_INITIAL};
    out.steps = search.climb(record, last, n_white, &out.reason);
    check(out, state, search, on.scorer);
}

// The screened search against the unscreened one on the statistics, in every
// mode, with more nodes than a block of the scan in one case of twelve:
// the same history, records, graph, random stream and stop reason bit for
// bit, the same regressions sent to the rows and the same rounding bound at
// the end; and after the first climb the same delta in every addition cell
// a search can read, once the screened ones are formed.
TEST(CompactSearch, TheScreenLeavesEveryMoveAndEveryCellAsItWas) {
    long long screened = 0, formed_later = 0;
    int large = 0;
    for (unsigned seed = 1; seed <= 240; ++seed) {
        const bool wide = seed % 12 == 0;
        Case c = random_case(30000 + seed, wide ? 65 : 3, wide ? 100 : 11);
        if (seed % 5 == 0) c.max_parents = 1 + static_cast<int>(seed % 3);
        if (seed % 7 == 0) c.tol = 1e-2;  // more changes near tol
        large += wide;
        Outcome plain_outcome, screened_outcome;
        double plain_bound = 0.0, screened_bound = 0.0;
        long long plain_rows = 0, screened_rows = 0;
        for (const bool screen : {false, true}) {
            Case run = c;
            run.screen = screen;
            StatisticsOf on(run);
            (screen ? screened_outcome : plain_outcome) = run_compact(run, on.scorer);
            (screen ? screened_bound : plain_bound) = on.scorer.rounding_bound();
            (screen ? screened_rows : plain_rows) = on.scorer.row_fits();
        }
        ASSERT_EQ(screened_outcome.steps, plain_outcome.steps) << describe(c);
        ASSERT_EQ(screened_outcome.history, plain_outcome.history) << describe(c);
        ASSERT_EQ(screened_outcome.adj, plain_outcome.adj) << describe(c);
        ASSERT_EQ(screened_outcome.info, plain_outcome.info) << describe(c);
        for (std::size_t k = 0; k < plain_outcome.delta.size(); ++k)
            ASSERT_TRUE(same_bits(screened_outcome.delta[k], plain_outcome.delta[k])) << describe(c) << " step " << k;
        ASSERT_EQ(screened_outcome.draws, plain_outcome.draws) << describe(c);
        ASSERT_EQ(static_cast<int>(screened_outcome.reason), static_cast<int>(plain_outcome.reason)) << describe(c);
        ASSERT_TRUE(same_bits(screened_bound, plain_bound)) << describe(c);
        ASSERT_EQ(screened_rows, plain_rows) << describe(c);

        std::vector<double> plain_delta;
        std::vector<std::uint8_t> plain_flags;
        first_climb(c, false, [&](const Outcome&, quillet::compact_state& state, auto&, quillet::stat_scorer&) {
            for (int j = 1; j <= c.p; ++j)
                for (int i = 1; i <= c.p; ++i) {
                    plain_delta.push_back(state.add_delta(i, j));
                    plain_flags.push_back(state.add_flags(i, j));
                }
        });
        first_climb(c, true, [&](const Outcome&, quillet::compact_state& state, auto& search, quillet::stat_scorer&) {
            screened += search.additions_screened();
            search.form_screened_deltas();
            formed_later += search.screened_formed();
            const quillet::dag g = state.graph();
            std::size_t at = 0;
            for (int j = 1; j <= c.p; ++j)
                for (int i = 1; i <= c.p; ++i, ++at) {
                    const std::uint8_t flags = state.add_flags(i, j);
                    ASSERT_EQ(flags & ~quillet::add_flag::screened, plain_flags[at]) << describe(c) << " cell " << i << " " << j;
                    // Cells no search reads: the diagonal, the lists' frozen
                    // cells, a parent's own addition, a node at its limit.
                    const bool full = c.max_parents >= 0 && g.n_parents(j) >= c.max_parents;
                    if (i == j || (flags & quillet::add_flag::frozen) || g.has_edge(i, j) || full) continue;
                    ASSERT_TRUE(same_bits(state.add_delta(i, j), plain_delta[at]))
                        << describe(c) << " cell " << i << " " << j << ": " << state.add_delta(i, j)
                        << " vs " << plain_delta[at];
                }
        });
    }
    // The screen kept most cells as bounds, and formed some of them later.
    EXPECT_GE(large, 20);
    EXPECT_GT(screened, 30000);
    EXPECT_GT(formed_later, 1000);
}

// On ordinary data the statistics scorer makes the row path's moves on the
// compact state, in every mode without draws.
TEST(CompactSearch, TheStatisticsScorerMakesTheRowPathsMoves) {
    for (unsigned seed = 1; seed <= 120; ++seed) {
        Case c = random_case(20000 + seed);
        if (c.n < 30) continue;
        c.draw = false;
        const Outcome cubes = run_cubes(c);
        quillet::cross_products stats;
        const quillet::dataset rows{c.n, c.p, c.data.data()};
        stats.form(rows, scripted_rng::hooks());
        quillet::row_fallback fallback(rows);
        quillet::stat_scorer scorer(stats, fallback, quillet::score_settings{1});
        const Outcome compact = run_compact(c, scorer);
        ASSERT_EQ(compact.history, cubes.history) << describe(c);
        ASSERT_EQ(compact.adj, cubes.adj) << describe(c);
        ASSERT_EQ(compact.steps, cubes.steps) << describe(c);
        ASSERT_EQ(static_cast<int>(compact.reason), static_cast<int>(cubes.reason)) << describe(c);
    }
}

}  // namespace
