// The order search: the cached grow-shrink trees against grow-shrink run
// plainly from scratch, the sweep's changes against rescoring whole orders,
// local optimality of the result, the constraints, reproducibility, and the
// optimum over all DAGs by brute force at small p.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "graph/arc_rules.h"
#include "order/order_search.h"
#include "order/pool.h"
#include "order/shuffle.h"
#include "score/cross_products.h"
#include "score/family.h"
#include "score/score.h"
#include "scripted_rng.h"
#include "simulate.h"

namespace {

using quillet::arc_rules;
using quillet::family_fit;
using quillet::family_scorer;
using quillet::order_result;
using quillet::order_settings;
using quillet::order_state;
using quillet::engine_status;

// A random DAG over nodes 1..p (arcs from lower to higher numbers with
// probability `density`, weights of size 0.5 to 1.5, either sign) and n
// observations of its linear Gaussian model.
std::vector<double> random_dag_data(int n, int p, double density, unsigned seed,
                                    std::vector<simulated::edge>* edges = nullptr) {
    std::mt19937 gen(seed);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    std::vector<simulated::edge> arcs;
    for (int j = 2; j <= p; ++j)
        for (int i = 1; i < j; ++i)
            if (unit(gen) < density) {
                const double w = (0.5 + unit(gen)) * (unit(gen) < 0.5 ? -1.0 : 1.0);
                arcs.push_back(simulated::edge{i, j, w});
            }
    if (edges != nullptr) *edges = arcs;
    return simulated::simulate(n, p, arcs, seed + 1000u);
}

// Statistics, scorer and rules of one data set, kept together.
struct problem {
    int n, p;
    std::vector<double> data;
    quillet::cross_products stats;
    quillet::penalty_table penalty;
    family_scorer scorer;
    std::vector<int> white, black;
    arc_rules rules;

    problem(int n_, int p_, std::vector<double> values)
        : n(n_), p(p_), data(std::move(values)), stats(formed(n_, p_, data)),
          penalty(quillet::penalty{}, n_, p_), scorer(stats, penalty),
          white(static_cast<std::size_t>(p_) * p_, 0), black(static_cast<std::size_t>(p_) * p_, 0) {
        rules.p = p;
        rules.whitelist = white.data();
        rules.blacklist = black.data();
    }
    static quillet::cross_products formed(int n, int p, const std::vector<double>& data) {
        quillet::cross_products s;
        s.form(quillet::dataset{n, p, data.data()}, scripted_rng::hooks());
        return s;
    }
    void forbid(int from, int to) { black[static_cast<std::size_t>(quillet::cell(from, to, p))] = 1; }
    void force(int from, int to) { white[static_cast<std::size_t>(quillet::cell(from, to, p))] = 1; }
};

// Grow-shrink for `node` with predecessors `before` (1-based flags), written
// plainly: every step scores every allowed predecessor from a fit of the
// current set, in node order, under the tolerance rule.
struct plain_choice {
    std::vector<int> parents;  // ascending
    double score;
};
// Grow-shrink from the set `start` (the whitelisted parents first).
plain_choice plain_grow_shrink_from(const problem& pr, int node, const std::vector<char>& before,
                                    double tol, std::vector<int> set) {
    std::size_t forced = 0;
    for (int u = 1; u <= pr.p; ++u)
        if (u != node && pr.rules.forced(u, node)) ++forced;
    family_fit fit(pr.stats, node, pr.p);
    for (int u : set) fit.push(u);
    double current = pr.scorer.score(fit);
    while (static_cast<int>(set.size()) < pr.rules.parent_limit()) {
        double best = current;
        int pick = 0;
        for (int c = 1; c <= pr.p; ++c) {
            if (!before[static_cast<std::size_t>(c)] || c == node || pr.rules.forbidden(c, node) ||
                std::find(set.begin(), set.end(), c) != set.end())
                continue;
            quillet::wide rss = 0;
            const quillet::family_kind kind = fit.try_parent(c, &rss);
            const double s = pr.scorer.score_of(kind, rss, fit.size() + 1);
            if (quillet::beats(s, best, tol)) {
                best = s;
                pick = c;
            }
        }
        if (pick == 0) break;
        set.push_back(pick);
        fit.push(pick);
        current = best;
    }
    // Shrink: each removal's score by the downdate (a refit where that
    // declines), the kept set refitted.
    for (;;) {
        std::vector<double> without;
        std::vector<quillet::wide> factor, inverse;
        const bool downdated = quillet::drop_one_scores(pr.scorer, node, set, static_cast<int>(forced),
                                                        without, factor, inverse);
        std::vector<int> grown(set.begin() + static_cast<std::ptrdiff_t>(forced), set.end());
        std::sort(grown.begin(), grown.end());
        double best = current;
        int drop = 0;
        for (int g : grown) {
            std::vector<int> rest;
            for (int u : set)
                if (u != g) rest.push_back(u);
            const std::size_t at = static_cast<std::size_t>(std::find(set.begin(), set.end(), g) - set.begin());
            const double s = downdated ? without[at]
                                       : pr.scorer.score(node, rest.data(), static_cast<int>(rest.size()));
            if (quillet::beats(s, best, tol)) {
                best = s;
                drop = g;
            }
        }
        if (drop == 0) break;
        set.erase(std::find(set.begin(), set.end(), drop));
        current = pr.scorer.score(node, set.data(), static_cast<int>(set.size()));
    }
    std::sort(set.begin(), set.end());
    return plain_choice{set, current};
}

// Grow-shrink from the whitelisted parents, then (with `branches`) from each
// of the `branches` predecessors that beat the root's score most as the
// first parent (ties: lower node), visited in node order; a result replaces
// the best only when lower by tol.
plain_choice plain_grow_shrink(const problem& pr, int node, const std::vector<char>& before,
                               double tol, int branches = 0) {
    std::vector<int> root;
    for (int u = 1; u <= pr.p; ++u)
        if (u != node && pr.rules.forced(u, node)) root.push_back(u);
    plain_choice best = plain_grow_shrink_from(pr, node, before, tol, root);
    if (branches == 0 || static_cast<int>(root.size()) >= pr.rules.parent_limit()) return best;
    const double here = pr.scorer.score(node, root.data(), static_cast<int>(root.size()));
    std::vector<std::pair<double, int>> first;
    for (int c = 1; c <= pr.p; ++c) {
        if (!before[static_cast<std::size_t>(c)] || c == node || pr.rules.forbidden(c, node) ||
            std::find(root.begin(), root.end(), c) != root.end())
            continue;
        std::vector<int> one = root;
        one.push_back(c);
        const double s = pr.scorer.score(node, one.data(), static_cast<int>(one.size()));
        if (quillet::beats(s, here, tol)) first.emplace_back(s, c);
    }
    std::sort(first.begin(), first.end());
    if (static_cast<int>(first.size()) > branches) first.resize(static_cast<std::size_t>(branches));
    std::sort(first.begin(), first.end(), [](const auto& a, const auto& b) { return a.second < b.second; });
    for (const auto& f : first) {
        std::vector<int> one = root;
        one.push_back(f.second);
        const plain_choice other = plain_grow_shrink_from(pr, node, before, tol, one);
        if (quillet::beats(other.score, best.score, tol)) best = other;
    }
    return best;
}

// The plain grow-shrink DAG of an order: parents and scores of every node.
std::vector<plain_choice> plain_order_dag(const problem& pr, const std::vector<int>& order,
                                          double tol, int branches = 0) {
    std::vector<plain_choice> out(static_cast<std::size_t>(pr.p) + 1);
    std::vector<char> before(static_cast<std::size_t>(pr.p) + 1, 0);
    for (int v : order) {
        out[static_cast<std::size_t>(v)] = plain_grow_shrink(pr, v, before, tol, branches);
        before[static_cast<std::size_t>(v)] = 1;
    }
    return out;
}

double total_of(const std::vector<plain_choice>& dag) {
    quillet::wide sum = 0;
    for (std::size_t j = 1; j < dag.size(); ++j) sum += dag[j].score;
    return static_cast<double>(sum);
}

// `order` with `node` taken out and put back at position `to` (0-based).
std::vector<int> moved(std::vector<int> order, int node, int to) {
    order.erase(std::find(order.begin(), order.end(), node));
    order.insert(order.begin() + to, node);
    return order;
}

// `order` with the arc x -> y of `dag` tucked: y and its ancestors between
// x and y first, in their order, then x and the rest of the stretch.
std::vector<int> tucked(const std::vector<int>& order, const std::vector<plain_choice>& dag, int x,
                        int y) {
    const auto at = [&](int u) {
        return static_cast<int>(std::find(order.begin(), order.end(), u) - order.begin());
    };
    const int i = at(x), j = at(y);
    std::vector<char> ancestor(dag.size(), 0);
    ancestor[static_cast<std::size_t>(y)] = 1;
    for (int k = j; k > i; --k) {
        const int u = order[static_cast<std::size_t>(k)];
        if (ancestor[static_cast<std::size_t>(u)])
            for (int a : dag[static_cast<std::size_t>(u)].parents)
                if (at(a) > i) ancestor[static_cast<std::size_t>(a)] = 1;
    }
    std::vector<int> out(order.begin(), order.begin() + i);
    for (int k = i; k <= j; ++k)
        if (ancestor[static_cast<std::size_t>(order[static_cast<std::size_t>(k)])]) out.push_back(order[static_cast<std::size_t>(k)]);
    for (int k = i; k <= j; ++k)
        if (!ancestor[static_cast<std::size_t>(order[static_cast<std::size_t>(k)])]) out.push_back(order[static_cast<std::size_t>(k)]);
    out.insert(out.end(), order.begin() + j + 1, order.end());
    return out;
}

std::vector<int> shuffled(int p, unsigned seed) {
    std::vector<int> order(static_cast<std::size_t>(p));
    for (int i = 0; i < p; ++i) order[static_cast<std::size_t>(i)] = i + 1;
    std::mt19937 gen(seed);
    std::shuffle(order.begin(), order.end(), gen);
    return order;
}

void expect_same_dag(const order_state& state, const std::vector<plain_choice>& plain) {
    for (int j = 1; j <= state.nodes(); ++j) {
        SCOPED_TRACE(j);
        EXPECT_EQ(state.parents(j), plain[static_cast<std::size_t>(j)].parents);
        EXPECT_EQ(state.node_score(j), plain[static_cast<std::size_t>(j)].score);  // bit for bit
    }
}

const double tol = 1e-6;

TEST(OrderSearch, CachedGrowShrinkEqualsPlainGrowShrinkOnManyOrders) {
    // Weak and strong arcs, a blacklist, a parent limit: many grow steps,
    // shrinks that remove parents, and near-ties; with and without growing
    // from several first parents.
    for (int limit : {-1, 2})
        for (int branches : {0, 3}) {
            SCOPED_TRACE(testing::Message() << "limit " << limit << ", branches " << branches);
            problem pr(120, 9, random_dag_data(120, 9, 0.45, 7u));
            pr.forbid(2, 5);
            pr.forbid(7, 9);
            pr.force(4, 8);
            pr.rules.max_parents = limit;
            order_state state(pr.scorer, pr.rules, tol, scripted_rng::hooks(), branches);
            for (unsigned round = 0; round < 40; ++round) {
                const std::vector<int> order = quillet::respect_whitelist(shuffled(pr.p, 100u + round), pr.rules);
                state.set_order(order);  // the trees are kept and grow from round to round
                expect_same_dag(state, plain_order_dag(pr, order, tol, branches));
            }
            EXPECT_GT(state.counters().cache_hits, 0);
        }
}

TEST(OrderSearch, CandidateListsActAsABlacklistOfEveryOtherArc) {
    // A node with a candidate list takes its parents among the list and its
    // whitelisted parents, bit for bit as the unrestricted trees do with
    // every other arc into it blacklisted; the lists are symmetric and hold
    // no whitelisted or blacklisted parent.
    problem pr(150, 12, random_dag_data(150, 12, 0.4, 17u));
    pr.forbid(2, 5);
    pr.force(4, 8);
    quillet::candidate_settings lists;
    lists.most = 2;
    lists.widen = false;
    order_state listed(pr.scorer, pr.rules, tol, scripted_rng::hooks(), 0, 0, lists);
    const std::vector<std::vector<int>>& candidates = listed.candidate_lists();
    ASSERT_EQ(static_cast<int>(candidates.size()), pr.p);
    problem blacklisted(pr.n, pr.p, pr.data);
    blacklisted.white = pr.white;
    blacklisted.black = pr.black;
    std::size_t listed_arcs = 0;
    for (int v = 1; v <= pr.p; ++v) {
        const std::vector<int>& list = candidates[static_cast<std::size_t>(v - 1)];
        EXPECT_TRUE(std::is_sorted(list.begin(), list.end()));
        listed_arcs += list.size();
        for (int u : list) {
            EXPECT_FALSE(pr.rules.forbidden(u, v) || pr.rules.forced(u, v)) << u << " -> " << v;
            const std::vector<int>& back = candidates[static_cast<std::size_t>(u - 1)];
            EXPECT_TRUE(std::binary_search(back.begin(), back.end(), v) || pr.rules.forbidden(v, u) ||
                        pr.rules.forced(v, u))
                << u << " and " << v;
        }
        for (int u = 1; u <= pr.p; ++u)
            if (u != v && !pr.rules.forced(u, v) && !std::binary_search(list.begin(), list.end(), u))
                blacklisted.forbid(u, v);
    }
    EXPECT_GT(listed_arcs, 0u);
    EXPECT_LT(listed_arcs, static_cast<std::size_t>(pr.p * (pr.p - 1) - 2)) << "the lists should restrict";
    order_state plain(blacklisted.scorer, blacklisted.rules, tol, scripted_rng::hooks());
    // Moves and tucks too: the sweeps skip the lookups a list rules out.
    {
        order_settings with_lists;
        with_lists.host = &scripted_rng::hooks();
        with_lists.orders = 3;
        with_lists.candidates = lists;
        order_settings without = with_lists;
        without.candidates = quillet::candidate_settings{};
        order_result a, b;
        quillet::order_search(pr.scorer, pr.rules, with_lists, a);
        quillet::order_search(blacklisted.scorer, blacklisted.rules, without, b);
        ASSERT_EQ(a.status, engine_status::ok);
        EXPECT_EQ(a.adjacency, b.adjacency);
        EXPECT_EQ(a.node_score, b.node_score);
        EXPECT_EQ(a.order, b.order);
    }
    for (unsigned round = 0; round < 30; ++round) {
        const std::vector<int> order = quillet::respect_whitelist(shuffled(pr.p, 300u + round), pr.rules);
        listed.set_order(order);
        plain.set_order(order);
        for (int j = 1; j <= pr.p; ++j) {
            SCOPED_TRACE(j);
            EXPECT_EQ(listed.parents(j), plain.parents(j));
            EXPECT_EQ(listed.node_score(j), plain.node_score(j));  // bit for bit
        }
    }
}

TEST(OrderSearch, WidenedListsLeaveNoPredecessorOutsideThatWouldHelp) {
    // Lists of one pick a node are too short for these data; after the
    // widening rounds no node is helped, at its parents, by a predecessor
    // outside its list (refitted from scratch), and the lists stay
    // symmetric and the parents grow-shrink's over the widened lists.
    problem pr(200, 12, random_dag_data(200, 12, 0.45, 29u));
    pr.forbid(3, 6);
    quillet::candidate_settings lists;
    lists.most = 1;
    order_state state(pr.scorer, pr.rules, tol, scripted_rng::hooks(), 0, 0, lists);
    state.set_order(quillet::respect_whitelist(shuffled(pr.p, 5u), pr.rules));
    state.settle(true);
    int widened = 0, rounds = 0;
    for (int added; (added = state.widen_candidates()) > 0; ++rounds) {
        widened += added;
        state.settle(true);
    }
    EXPECT_GT(widened, 0) << "the fixture should need wider lists";
    const std::vector<std::vector<int>>& candidates = state.candidate_lists();
    problem blacklisted(pr.n, pr.p, pr.data);
    blacklisted.black = pr.black;
    for (int v = 1; v <= pr.p; ++v) {
        SCOPED_TRACE(v);
        const std::vector<int>& list = candidates[static_cast<std::size_t>(v - 1)];
        std::vector<int> set = state.parents(v);
        const double here = pr.scorer.score(v, set.data(), static_cast<int>(set.size()));
        const auto at = [&](int u) { return std::find(state.order().begin(), state.order().end(), u) - state.order().begin(); };
        for (int u = 1; u <= pr.p; ++u) {
            if (u == v || pr.rules.forbidden(u, v)) continue;
            const bool listed = std::binary_search(list.begin(), list.end(), u);
            if (!listed) blacklisted.forbid(u, v);
            if (listed) {
                const std::vector<int>& back = candidates[static_cast<std::size_t>(u - 1)];
                EXPECT_TRUE(std::binary_search(back.begin(), back.end(), v) || pr.rules.forbidden(v, u));
            }
            if (listed || at(u) > at(v) || std::find(set.begin(), set.end(), u) != set.end()) continue;
            std::vector<int> more = set;
            more.push_back(u);
            EXPECT_FALSE(quillet::beats(pr.scorer.score(v, more.data(), static_cast<int>(more.size())), here, tol))
                << u << " would help " << v;
        }
    }
    expect_same_dag(state, plain_order_dag(blacklisted, state.order(), tol));
}

TEST(OrderSearch, BudgetsAndCutListsChangeNoAnswer) {
    // The same search under no budget, under budgets that drop candidate
    // lists and whole trees, and with tree nodes keeping a few candidates:
    // the same moves, the same DAG and scores, bit for bit.
    problem pr(150, 16, random_dag_data(150, 16, 0.35, 33u));
    pr.forbid(3, 9);
    pr.force(2, 12);
    order_settings roomy;
    roomy.host = &scripted_rng::hooks();
    roomy.orders = 3;
    roomy.perturb = 3;
    order_result reference;
    quillet::order_search(pr.scorer, pr.rules, roomy, reference);
    ASSERT_EQ(reference.status, engine_status::ok);
    EXPECT_EQ(reference.memory.evicted, 0);
    for (double budget : {2e4, 2e3})
        for (int kept : {0, 2}) {
            SCOPED_TRACE(testing::Message() << "budget " << budget << ", kept " << kept);
            order_settings tight = roomy;
            tight.budget = budget;
            tight.kept = kept;
            order_result out;
            quillet::order_search(pr.scorer, pr.rules, tight, out);
            ASSERT_EQ(out.status, engine_status::ok);
            EXPECT_EQ(out.adjacency, reference.adjacency);
            EXPECT_EQ(out.node_score, reference.node_score);
            EXPECT_EQ(out.order, reference.order);
            EXPECT_EQ(out.start_score, reference.start_score);
            EXPECT_GT(out.memory.evicted, 0);
            EXPECT_GT(out.memory.remade, 0);
            if (budget < 1e4) {
                EXPECT_GT(out.memory.trees_cleared, 0);
            }
            if (kept > 0) {
                EXPECT_GT(out.count.rescreened, 0);
            }
        }
}

TEST(OrderSearch, DropOneScoresAreThoseOfRefits) {
    problem pr(150, 8, random_dag_data(150, 8, 0.5, 12u));
    std::mt19937 gen(3u);
    for (int round = 0; round < 50; ++round) {
        const int node = 1 + static_cast<int>(gen() % 8u);
        std::vector<int> set;
        for (int u = 1; u <= pr.p; ++u)
            if (u != node && gen() % 2u == 0u) set.push_back(u);
        std::shuffle(set.begin(), set.end(), gen);
        std::vector<double> without;
        std::vector<quillet::wide> factor, inverse;
        ASSERT_TRUE(quillet::drop_one_scores(pr.scorer, node, set, 0, without, factor, inverse));
        for (std::size_t i = 0; i < set.size(); ++i) {
            std::vector<int> rest = set;
            rest.erase(rest.begin() + static_cast<std::ptrdiff_t>(i));
            const double refit = pr.scorer.score(node, rest.data(), static_cast<int>(rest.size()));
            EXPECT_NEAR(without[i], refit, 1e-10 * std::fabs(refit));
        }
    }
    // A copied column: the downdate declines and leaves it to the fits.
    std::vector<double> data = pr.data;
    std::copy_n(data.begin(), pr.n, data.begin() + 2 * pr.n);
    problem copied(pr.n, pr.p, data);
    std::vector<double> without;
    std::vector<quillet::wide> factor, inverse;
    EXPECT_FALSE(quillet::drop_one_scores(copied.scorer, 5, {1, 3, 4}, 0, without, factor, inverse));
}

TEST(OrderSearch, NearTiesGoToTheLowerNodeLikeThePlainScan) {
    // Copies of a column differ by rounding only: every grow step among them
    // is a near-tie that the scan must settle by node number, cached or not.
    const int n = 80, p = 6;
    std::vector<double> data = simulated::chain_data(n, p, 5u, 0.9);
    for (int r = 1; r <= n; ++r) {
        const double x = data[static_cast<std::size_t>(quillet::cell(r, 1, n))];
        data[static_cast<std::size_t>(quillet::cell(r, 3, n))] = x * 3.0 + 1e-9 * r;
        data[static_cast<std::size_t>(quillet::cell(r, 5, n))] = x * 0.7 - 1e-9 * r;
    }
    problem pr(n, p, data);
    order_state state(pr.scorer, pr.rules, tol, scripted_rng::hooks());
    for (unsigned round = 0; round < 30; ++round) {
        const std::vector<int> order = shuffled(p, 300u + round);
        state.set_order(order);
        expect_same_dag(state, plain_order_dag(pr, order, tol));
    }
}

TEST(OrderSearch, AnAnswerStaysWhileOnlyNodesOutsideItsSensitivityJoinOrLeave) {
    // An answer's sensitivity names the nodes whose joining or leaving the
    // predecessors could change it: any number of changes of other nodes at
    // once leave grow-shrink run plainly from scratch on the same parents
    // and score.  With near ties (columns that are copies up to rounding,
    // and tolerances of a few score units, where many grow steps are
    // settled by the scan in node order) and without, under a blacklist, a
    // whitelisted parent and a limit.
    std::vector<double> tied = simulated::chain_data(150, 9, 11u, 0.8);
    for (int r = 1; r <= 150; ++r) {
        const double x = tied[static_cast<std::size_t>(quillet::cell(r, 2, 150))];
        tied[static_cast<std::size_t>(quillet::cell(r, 6, 150))] = 2.0 * x + 1e-9 * r;
    }
    const std::vector<std::vector<double>> sets = {random_dag_data(150, 9, 0.45, 41u), tied};
    int insensitive = 0;
    for (std::size_t which = 0; which < sets.size(); ++which)
        for (int limit : {-1, 3})
            for (double tolerance : {tol, 1.0, 4.0}) {
                SCOPED_TRACE(testing::Message() << "data " << which << ", limit " << limit << ", tol " << tolerance);
                problem pr(150, 9, sets[which]);
                pr.forbid(3, 7);
                pr.force(1, 4);
                pr.rules.max_parents = limit;
                const std::vector<double> cov = quillet::double_cross_products(pr.stats);
                quillet::grow_shrink_scratch scratch(pr.stats, cov, 10);
                quillet::order_counters count;
                std::vector<quillet::grow_shrink_tree> trees;
                for (int v = 1; v <= pr.p; ++v) trees.emplace_back(pr.scorer, pr.rules, v, tolerance);
                std::mt19937 gen(5u);
                for (unsigned round = 0; round < 60; ++round) {
                    const std::vector<int> order = quillet::respect_whitelist(shuffled(pr.p, 700u + round), pr.rules);
                    std::vector<int> position(static_cast<std::size_t>(pr.p) + 1);
                    for (int i = 0; i < pr.p; ++i) position[static_cast<std::size_t>(order[static_cast<std::size_t>(i)])] = i;
                    for (int v = 1; v <= pr.p; ++v) {
                        SCOPED_TRACE(v);
                        quillet::grow_shrink_tree& tree = trees[static_cast<std::size_t>(v - 1)];
                        const int before_v = position[static_cast<std::size_t>(v)];
                        const int at = tree.lookup(position.data(), before_v, scratch, count);
                        std::vector<int> gain, loss;
                        // Exact fits (a copy and its column) leave the tree
                        // unable to tell; the search reads relevant() then.
                        if (!tree.sensitivity(at, &gain, &loss)) {
                            EXPECT_FALSE(tree.score(at) > -1e300 && tree.score(at) < 1e300);
                            continue;
                        }
                        // A random share of the nodes outside the sets join
                        // or leave (the whitelisted parent stays).
                        std::vector<char> before(static_cast<std::size_t>(pr.p) + 1, 0);
                        for (int u = 1; u <= pr.p; ++u) {
                            const bool was = position[static_cast<std::size_t>(u)] < before_v;
                            before[static_cast<std::size_t>(u)] = was;
                            const std::vector<int>& sense = was ? loss : gain;
                            if (u == v || pr.rules.forced(u, v) ||
                                std::find(sense.begin(), sense.end(), u) != sense.end())
                                continue;
                            ++insensitive;
                            if (gen() % 2u == 0u) before[static_cast<std::size_t>(u)] = !was;
                        }
                        const plain_choice plain = plain_grow_shrink(pr, v, before, tolerance);
                        EXPECT_EQ(tree.parents(at), plain.parents);
                        EXPECT_EQ(tree.score(at), plain.score);  // bit for bit
                    }
                }
            }
    EXPECT_GT(insensitive, 1000) << "the sets should leave most nodes out";
}

TEST(OrderSearch, ANearTieMakesEveryCandidateOfItsStepCount) {
    // Node 4 on one parent among 1, 2, 3, whose scores fall by less than tol
    // from each to the next but by more over both steps: the scan in node
    // order takes 1, keeps it over 2 and takes 3.  Without 1 it would keep
    // 2, so 1 counts though it is no parent, and only because of the tie.
    const int n = 400, p = 4;
    std::vector<double> drawn = simulated::simulate(n, p, {{1, 4, 1.0}, {2, 4, 1.1}, {3, 4, 1.2}}, 61u);
    // The parents renumbered from the worst alone to the best.
    problem first(n, p, drawn);
    std::vector<int> by_score = {1, 2, 3};
    const auto alone = [&](const problem& pr, int u) { return pr.scorer.score(4, &u, 1); };
    std::sort(by_score.begin(), by_score.end(), [&](int a, int b) { return alone(first, a) > alone(first, b); });
    std::vector<double> data(drawn.size());
    for (int j = 1; j <= p; ++j) {
        const int from = j < 4 ? by_score[static_cast<std::size_t>(j - 1)] : 4;
        std::copy_n(drawn.begin() + static_cast<std::ptrdiff_t>((from - 1) * n), n,
                    data.begin() + static_cast<std::ptrdiff_t>((j - 1) * n));
    }
    problem pr(n, p, data);
    pr.rules.max_parents = 1;
    const double s1 = alone(pr, 1), s2 = alone(pr, 2), s3 = alone(pr, 3);
    const double tolerance = 1.01 * std::max(s1 - s2, s2 - s3);
    ASSERT_GE(s1 - s3, tolerance);
    ASSERT_GE(pr.scorer.score(4, nullptr, 0) - s1, tolerance) << "each parent alone should beat none";
    const std::vector<double> cov = quillet::double_cross_products(pr.stats);
    quillet::grow_shrink_scratch scratch(pr.stats, cov, 4);
    quillet::order_counters count;
    quillet::grow_shrink_tree tree(pr.scorer, pr.rules, 4, tolerance);
    const std::vector<int> position = {0, 0, 1, 2, 3};  // 1, 2, 3 before 4
    const int at = tree.lookup(position.data(), 3, scratch, count);
    ASSERT_EQ(tree.parents(at), std::vector<int>{3});
    const std::vector<char> without_1 = {0, 0, 1, 1, 0};
    ASSERT_EQ(plain_grow_shrink(pr, 4, without_1, tolerance).parents, std::vector<int>{2});
    std::vector<int> gain, loss;
    ASSERT_TRUE(tree.sensitivity(at, &gain, &loss));
    EXPECT_NE(std::find(loss.begin(), loss.end(), 1), loss.end());
}

TEST(OrderSearch, SkippingByTheAnswersSensitivityChangesNoMoveOnlyTheLookups) {
    // The same settled search with the lookups skipped by the answers'
    // sensitivity and with them skipped only where a node is irrelevant to
    // a whole tree: the same orders, parents and scores, fewer lookups.
    problem pr(300, 30, random_dag_data(300, 30, 0.15, 51u));
    pr.forbid(2, 9);
    pr.force(5, 11);
    order_state fine(pr.scorer, pr.rules, tol, scripted_rng::hooks());
    order_state coarse(pr.scorer, pr.rules, tol, scripted_rng::hooks());
    coarse.skip_by_answer(false);
    for (unsigned start = 0; start < 3; ++start) {
        const std::vector<int> order = quillet::respect_whitelist(shuffled(pr.p, 60u + start), pr.rules);
        fine.set_order(order);
        coarse.set_order(order);
        fine.settle(true);
        coarse.settle(true);
        EXPECT_EQ(fine.order(), coarse.order());
        for (int j = 1; j <= pr.p; ++j) {
            EXPECT_EQ(fine.parents(j), coarse.parents(j));
            EXPECT_EQ(fine.node_score(j), coarse.node_score(j));
        }
    }
    EXPECT_EQ(fine.counters().moves, coarse.counters().moves);
    EXPECT_EQ(fine.counters().tucks, coarse.counters().tucks);
    EXPECT_GT(fine.counters().moves, 10);
    EXPECT_LT(fine.counters().lookups, 0.5 * coarse.counters().lookups);
}

// Every change the sweep of `state` reports against `dag_of` run on the
// moved order, from a fixed start order of `pr`.
template <class DagOf>
void expect_position_changes_of_rescored_orders(const problem& pr, order_state& state, DagOf dag_of) {
    const std::vector<int> order = quillet::respect_whitelist(shuffled(pr.p, 5u), pr.rules);
    state.set_order(order);
    const double before = total_of(dag_of(order));
    EXPECT_NEAR(state.total(), before, 1e-9 * std::fabs(before));
    for (int v = 1; v <= pr.p; ++v)
        for (int to = 0; to < pr.p; ++to) {
            const std::vector<int> other = moved(order, v, to);
            const double change = state.change_at(v, to);
            if (quillet::respect_whitelist(other, pr.rules) != other) {
                EXPECT_TRUE(std::isnan(change)) << v << " to " << to << " breaks the whitelist";
                continue;
            }
            const double after = total_of(dag_of(other));
            EXPECT_NEAR(change, after - before, 1e-9 * std::fabs(before)) << v << " to " << to;
            EXPECT_EQ(state.order(), order) << "a sweep leaves the order as it was";
        }
}

TEST(OrderSearch, EveryPositionChangeEqualsRescoringTheMovedOrder) {
    problem pr(200, 8, random_dag_data(200, 8, 0.4, 21u));
    pr.force(3, 6);
    order_state state(pr.scorer, pr.rules, tol, scripted_rng::hooks());
    expect_position_changes_of_rescored_orders(
        pr, state, [&](const std::vector<int>& order) { return plain_order_dag(pr, order, tol); });
}

TEST(OrderSearch, AMoveLeavesTheScoresOfTheMovedOrderRescoredFromScratch) {
    problem pr(150, 10, random_dag_data(150, 10, 0.3, 33u));
    order_state state(pr.scorer, pr.rules, tol, scripted_rng::hooks());
    state.set_order(shuffled(pr.p, 9u));
    int moves = 0;
    for (int round = 0; round < 3; ++round)
        for (int v = 1; v <= pr.p; ++v) {
            const double before = state.total();
            double change = 0;
            if (!state.move(v, &change)) continue;
            ++moves;
            EXPECT_LE(change, -tol);
            expect_same_dag(state, plain_order_dag(pr, state.order(), tol));
            EXPECT_NEAR(state.total() - before, change, 1e-9 * std::fabs(before));
        }
    EXPECT_GT(moves, 3);
}

TEST(OrderSearch, ATuckRescoresAsTheTuckedOrderDoes) {
    problem pr(200, 9, random_dag_data(200, 9, 0.45, 17u));
    order_state state(pr.scorer, pr.rules, tol, scripted_rng::hooks());
    int made = 0;
    for (unsigned round = 0; round < 10; ++round) {
        state.set_order(shuffled(pr.p, 40u + round));
        const std::vector<plain_choice> dag = plain_order_dag(pr, state.order(), tol);
        const double before = total_of(dag);
        for (int y = 1; y <= pr.p; ++y)
            for (int x : dag[static_cast<std::size_t>(y)].parents) {
                const std::vector<int> other = tucked(state.order(), dag, x, y);
                const std::vector<plain_choice> after = plain_order_dag(pr, other, tol);
                const bool better = quillet::beats(total_of(after) - before, 0.0, tol);
                const std::vector<int> kept = state.order();
                EXPECT_EQ(state.tuck(x, y), better) << "tuck " << x << " -> " << y;
                if (better) {
                    ++made;
                    EXPECT_EQ(state.order(), other);
                    expect_same_dag(state, after);
                    goto next_round;  // the DAG changed: start over from another order
                }
                EXPECT_EQ(state.order(), kept);
            }
    next_round:;
    }
    EXPECT_GT(made, 2);
}

// The best parent set of `node` among the nodes flagged in `among`, by brute
// force: every subset the rules allow (the whitelisted parents in each, no
// more than the parent limit), scored from scratch with its parents
// ascending.  (The fixtures have no two sets within tol of each other.)
plain_choice brute_best_subset(const problem& pr, int node, const std::vector<char>& among) {
    std::vector<int> forced, free;
    for (int u = 1; u <= pr.p; ++u) {
        if (u == node) continue;
        if (pr.rules.forced(u, node))
            forced.push_back(u);
        else if (among[static_cast<std::size_t>(u)] && !pr.rules.forbidden(u, node))
            free.push_back(u);
    }
    plain_choice best{{}, std::numeric_limits<double>::infinity()};
    for (unsigned mask = 0; mask < (1u << free.size()); ++mask) {
        std::vector<int> set = forced;
        for (std::size_t b = 0; b < free.size(); ++b)
            if (mask & (1u << b)) set.push_back(free[b]);
        if (static_cast<int>(set.size()) > pr.rules.parent_limit()) continue;
        std::sort(set.begin(), set.end());
        const double s = pr.scorer.score(node, set.data(), static_cast<int>(set.size()));
        if (quillet::beats(s, best.score, tol)) best = plain_choice{set, s};
    }
    return best;
}

// What a node with a parent pool of `pool` free candidates takes: the best
// set within its predecessors in the pool when that beats grow-shrink's by
// tol, or outright when the pool holds every free candidate.
plain_choice plain_pooled_choice(const problem& pr, int node, const std::vector<char>& before,
                                 int pool) {
    int free = 0;
    for (int u = 1; u <= pr.p; ++u)
        if (u != node && !pr.rules.forbidden(u, node) && !pr.rules.forced(u, node)) ++free;
    if (free <= pool) return brute_best_subset(pr, node, before);
    std::vector<char> among(static_cast<std::size_t>(pr.p) + 1, 0);
    for (int u : quillet::pool_candidates(pr.scorer, pr.rules, node, pool, tol))
        among[static_cast<std::size_t>(u)] = before[static_cast<std::size_t>(u)];
    const plain_choice exact = brute_best_subset(pr, node, among);
    const plain_choice grown = plain_grow_shrink(pr, node, before, tol);
    return quillet::beats(exact.score, grown.score, tol) ? exact : grown;
}

std::vector<plain_choice> plain_pooled_dag(const problem& pr, const std::vector<int>& order, int pool) {
    std::vector<plain_choice> out(static_cast<std::size_t>(pr.p) + 1);
    std::vector<char> before(static_cast<std::size_t>(pr.p) + 1, 0);
    for (int v : order) {
        out[static_cast<std::size_t>(v)] = plain_pooled_choice(pr, v, before, pool);
        before[static_cast<std::size_t>(v)] = 1;
    }
    return out;
}

void expect_same_dag_near(const order_state& state, const std::vector<plain_choice>& plain) {
    for (int j = 1; j <= state.nodes(); ++j) {
        SCOPED_TRACE(j);
        EXPECT_EQ(state.parents(j), plain[static_cast<std::size_t>(j)].parents);
        EXPECT_NEAR(state.node_score(j), plain[static_cast<std::size_t>(j)].score,
                    1e-9 * std::fabs(plain[static_cast<std::size_t>(j)].score));
    }
}

TEST(OrderSearch, PoolsGiveTheBestSubsetOfThePredecessorsOrBeatGrowShrinkByTol) {
    // Few observations for many strong arcs: the score over parent sets is
    // flat and grow-shrink often stops short of the best set.  Pools of all
    // seven free candidates (complete: every lookup is the best subset) and
    // of five and three (the best within the pool, where it beats
    // grow-shrink).
    int beaten = 0;
    double pooled_over_grown = 0;  // pool sets that beat grow-shrink's
    for (int pool : {7, 5, 3})
        for (int limit : {-1, 3}) {
            SCOPED_TRACE(testing::Message() << "pool " << pool << ", limit " << limit);
            problem pr(30, 8, random_dag_data(30, 8, 0.6, 5u));
            pr.forbid(2, 5);
            pr.forbid(8, 1);
            pr.force(4, 7);
            pr.rules.max_parents = limit;
            order_state state(pr.scorer, pr.rules, tol, scripted_rng::hooks(), 0, pool);
            for (unsigned round = 0; round < 25; ++round) {
                const std::vector<int> order = quillet::respect_whitelist(shuffled(pr.p, 200u + round), pr.rules);
                state.set_order(order);
                const std::vector<plain_choice> pooled = plain_pooled_dag(pr, order, pool);
                expect_same_dag_near(state, pooled);
                const std::vector<plain_choice> grown = plain_order_dag(pr, order, tol);
                for (int j = 1; j <= pr.p; ++j)
                    if (quillet::beats(pooled[static_cast<std::size_t>(j)].score, grown[static_cast<std::size_t>(j)].score, tol))
                        ++beaten;
            }
            EXPECT_GT(state.counters().pool_sets, 0);
            if (pool < 7) pooled_over_grown += state.counters().pooled;
        }
    EXPECT_GT(pooled_over_grown, 0);
    EXPECT_GT(beaten, 10) << "the fixture should be one where grow-shrink falls short";
}

TEST(OrderSearch, PoolCandidatesAreFreeCandidatesUpToTheSize) {
    problem pr(60, 9, random_dag_data(60, 9, 0.5, 8u));
    pr.force(1, 5);
    pr.forbid(2, 5);
    pr.forbid(3, 5);
    for (int size : {0, 2, 6, 20}) {
        const std::vector<int> pool = quillet::pool_candidates(pr.scorer, pr.rules, 5, size, tol);
        EXPECT_EQ(static_cast<int>(pool.size()), std::min(size, 5));
        for (int u : pool) {
            EXPECT_NE(u, 5);
            EXPECT_FALSE(pr.rules.forbidden(u, 5) || pr.rules.forced(u, 5)) << u;
        }
        // A shorter pool is a prefix of a longer one.
        const std::vector<int> longer = quillet::pool_candidates(pr.scorer, pr.rules, 5, size + 1, tol);
        EXPECT_TRUE(std::equal(pool.begin(), pool.end(), longer.begin()));
    }
}

TEST(OrderSearch, EveryPositionChangeWithPoolsEqualsRescoringTheMovedOrder) {
    // Lookups skipped in a sweep must be those a pool cannot change either.
    problem pr(40, 8, random_dag_data(40, 8, 0.5, 23u));
    pr.force(3, 6);
    for (int pool : {7, 3}) {
        SCOPED_TRACE(testing::Message() << "pool " << pool);
        order_state state(pr.scorer, pr.rules, tol, scripted_rng::hooks(), 0, pool);
        expect_position_changes_of_rescored_orders(
            pr, state, [&](const std::vector<int>& order) { return plain_pooled_dag(pr, order, pool); });
    }
}

// Runs the whole search on `pr`.
order_result searched(const problem& pr, int orders, std::uint64_t seed = 1, int pool = 0) {
    order_settings settings;
    settings.host = &scripted_rng::hooks();
    settings.orders = orders;
    settings.seed = seed;
    settings.pool = pool;
    order_result out;
    quillet::order_search(pr.scorer, pr.rules, settings, out);
    return out;
}

TEST(OrderSearch, TheResultIsALocalOptimumOfSingleMovesAndItsOrdersDAG) {
    problem pr(300, 10, random_dag_data(300, 10, 0.35, 41u));
    const order_result out = searched(pr, 3);
    ASSERT_EQ(out.status, engine_status::ok);
    const std::vector<plain_choice> dag = plain_order_dag(pr, out.order, tol);
    const double total = total_of(dag);
    EXPECT_NEAR(out.score, total, 1e-9 * std::fabs(total));
    for (int j = 1; j <= pr.p; ++j) {
        EXPECT_EQ(out.node_score[static_cast<std::size_t>(j - 1)], dag[static_cast<std::size_t>(j)].score);
        for (int i = 1; i <= pr.p; ++i) {
            const bool arc = std::find(dag[static_cast<std::size_t>(j)].parents.begin(),
                                       dag[static_cast<std::size_t>(j)].parents.end(),
                                       i) != dag[static_cast<std::size_t>(j)].parents.end();
            EXPECT_EQ(out.adjacency[static_cast<std::size_t>(quillet::cell(i, j, pr.p))], arc ? 1 : 0);
        }
    }
    for (int v = 1; v <= pr.p; ++v)
        for (int to = 0; to < pr.p; ++to) {
            const double after = total_of(plain_order_dag(pr, moved(out.order, v, to), tol));
            EXPECT_FALSE(quillet::beats(after - total, 0.0, tol)) << v << " to " << to;
        }
    // No tuck helps either.
    for (int y = 1; y <= pr.p; ++y)
        for (int x : dag[static_cast<std::size_t>(y)].parents) {
            const double after = total_of(plain_order_dag(pr, tucked(out.order, dag, x, y), tol));
            EXPECT_FALSE(quillet::beats(after - total, 0.0, tol)) << "tuck " << x << " -> " << y;
        }
    EXPECT_EQ(static_cast<int>(out.start_score.size()), 3);
    // The best start is the lowest, earlier starts winning ties within tol.
    const double lowest = *std::min_element(out.start_score.begin(), out.start_score.end());
    EXPECT_EQ(out.score, out.start_score[static_cast<std::size_t>(out.best_start - 1)]);
    EXPECT_LT(out.score, lowest + tol);
    for (int s = 0; s < out.best_start - 1; ++s)
        EXPECT_GE(out.start_score[static_cast<std::size_t>(s)], out.score + tol);
    EXPECT_GT(out.count.passes, 3);
    EXPECT_GT(out.count.moves, 0);
}

TEST(OrderSearch, ConstraintsAndTheParentLimitHoldInTheResult) {
    problem pr(400, 9, random_dag_data(400, 9, 0.5, 52u));
    // A whitelisted arc against the data's own direction, a chain of two,
    // blacklisted arcs that the data want.
    pr.force(9, 1);
    pr.force(1, 4);
    pr.forbid(1, 2);
    pr.forbid(2, 3);
    pr.forbid(5, 8);
    pr.rules.max_parents = 2;
    for (int pool : {0, 3, 8})
    for (int orders : {1, 4}) {
        SCOPED_TRACE(testing::Message() << "pool " << pool << ", orders " << orders);
        const order_result out = searched(pr, orders, 1, pool);
        ASSERT_EQ(out.status, engine_status::ok);
        std::vector<int> position(static_cast<std::size_t>(pr.p) + 1);
        for (int i = 0; i < pr.p; ++i) position[static_cast<std::size_t>(out.order[static_cast<std::size_t>(i)])] = i;
        for (int j = 1; j <= pr.p; ++j) {
            int count = 0;
            for (int i = 1; i <= pr.p; ++i) {
                const int arc = out.adjacency[static_cast<std::size_t>(quillet::cell(i, j, pr.p))];
                count += arc;
                if (pr.rules.forced(i, j)) {
                    EXPECT_EQ(arc, 1) << i << " -> " << j;
                }
                if (pr.rules.forbidden(i, j)) {
                    EXPECT_EQ(arc, 0) << i << " -> " << j;
                }
                if (arc) {
                    EXPECT_LT(position[static_cast<std::size_t>(i)], position[static_cast<std::size_t>(j)]);
                }
            }
            EXPECT_LE(count, 2) << "parents of " << j;
        }
    }
}

TEST(OrderSearch, ACyclicWhitelistIsRefused) {
    problem pr(50, 4, random_dag_data(50, 4, 0.5, 3u));
    pr.force(1, 2);
    pr.force(2, 3);
    pr.force(3, 1);
    const order_result out = searched(pr, 2);
    EXPECT_EQ(out.status, engine_status::cyclic_whitelist);
    EXPECT_TRUE(out.adjacency.empty());
}

TEST(OrderSearch, TheSameSeedGivesTheSameSearchAndStartsAreNested) {
    problem pr(100, 12, random_dag_data(100, 12, 0.3, 61u));
    const order_result a = searched(pr, 5, 7), b = searched(pr, 5, 7), c = searched(pr, 3, 7);
    EXPECT_EQ(a.adjacency, b.adjacency);
    EXPECT_EQ(a.order, b.order);
    EXPECT_EQ(a.start_score, b.start_score);
    EXPECT_EQ(a.count.families, b.count.families);
    // The first three starts of five are the three starts of a search of three.
    for (int s = 0; s < 3; ++s) EXPECT_EQ(a.start_score[static_cast<std::size_t>(s)], c.start_score[static_cast<std::size_t>(s)]);
    // Starts draw distinct permutations; another seed draws other ones.
    EXPECT_NE(quillet::start_permutation(12, 7, 2), quillet::start_permutation(12, 7, 3));
    EXPECT_NE(quillet::start_permutation(12, 7, 2), quillet::start_permutation(12, 8, 2));
}

TEST(OrderSearch, EveryNumberOfThreadsGivesTheSameSearch) {
    // Sweeps, tucks and lookups of a new order run on the workers at once;
    // the moves are taken in the order one thread takes them.  Over
    // candidate lists with their widening and the finish over every
    // candidate, under a budget that drops lists and whole trees, and
    // without lists (with a whitelist and a blacklist): the same order,
    // DAG, scores and moves for 1, 2, 3 and 8 threads.
    problem pr(300, 80, random_dag_data(300, 80, 0.05, 71u));
    pr.forbid(3, 9);
    pr.force(2, 12);
    order_settings listed;
    listed.host = &scripted_rng::hooks();
    listed.orders = 3;
    listed.perturb = 4;
    listed.candidates.most = 4;
    listed.candidates.strongest = 2;
    listed.unlisted_finish = true;
    order_settings tight = listed;
    tight.budget = 3e5;
    order_settings plain;
    plain.host = &scripted_rng::hooks();
    plain.orders = 2;
    int index = 0;
    for (const order_settings& base : {listed, tight, plain}) {
        SCOPED_TRACE(testing::Message() << "settings " << index++);
        order_result one;
        quillet::order_search(pr.scorer, pr.rules, base, one);
        ASSERT_EQ(one.status, engine_status::ok);
        EXPECT_GT(one.count.moves, 10);
        if (base.budget < 1e9) {
            EXPECT_GT(one.memory.evicted, 0);
            EXPECT_GT(one.memory.trees_cleared, 0);
        }
        for (int threads : {2, 3, 8}) {
            SCOPED_TRACE(testing::Message() << threads << " threads");
            order_settings many = base;
            many.threads = threads;
            many.nodes_per_thread = 1;
            order_result out;
            quillet::order_search(pr.scorer, pr.rules, many, out);
            ASSERT_EQ(out.status, engine_status::ok);
            EXPECT_EQ(out.adjacency, one.adjacency);
            EXPECT_EQ(out.node_score, one.node_score);
            EXPECT_EQ(out.order, one.order);
            EXPECT_EQ(out.start_score, one.start_score);
            EXPECT_EQ(out.count.moves, one.count.moves);
            EXPECT_EQ(out.count.tucks, one.count.tucks);
            EXPECT_EQ(out.count.widened, one.count.widened);
        }
    }
}

// The least total score over all DAGs allowed by `pr`'s rules, by brute
// force: every order, each node on its best subset of its predecessors.
double brute_force_optimum(const problem& pr) {
    const int p = pr.p;
    std::vector<double> best_in(static_cast<std::size_t>(p) << p,
                                std::numeric_limits<double>::infinity());
    // best_in[v][mask]: node v's best score with parents inside `mask`.
    for (int v = 1; v <= p; ++v)
        for (unsigned mask = 0; mask < (1u << p); ++mask) {
            if (mask & (1u << (v - 1))) continue;
            std::vector<int> parents;
            bool allowed = true;
            for (int u = 1; u <= p; ++u)
                if (mask & (1u << (u - 1))) {
                    parents.push_back(u);
                    if (pr.rules.forbidden(u, v)) allowed = false;
                }
            double s = std::numeric_limits<double>::infinity();
            if (allowed && static_cast<int>(parents.size()) <= pr.rules.parent_limit())
                s = pr.scorer.score(v, parents.data(), static_cast<int>(parents.size()));
            for (int u = 1; u <= p; ++u)
                if (mask & (1u << (u - 1)))
                    s = std::min(s, best_in[(static_cast<std::size_t>(v - 1) << p) | (mask & ~(1u << (u - 1)))]);
            best_in[(static_cast<std::size_t>(v - 1) << p) | mask] = s;
        }
    std::vector<int> order(static_cast<std::size_t>(p));
    for (int i = 0; i < p; ++i) order[static_cast<std::size_t>(i)] = i + 1;
    double best = std::numeric_limits<double>::infinity();
    do {
        double total = 0;
        unsigned mask = 0;
        for (int v : order) {
            total += best_in[(static_cast<std::size_t>(v - 1) << p) | mask];
            mask |= 1u << (v - 1);
        }
        best = std::min(best, total);
    } while (std::next_permutation(order.begin(), order.end()));
    return best;
}

TEST(OrderSearch, ReachesTheBruteForceOptimumOnEasySmallProblems) {
    int reached = 0, cases = 0;
    for (int p : {4, 5, 6})
        for (unsigned seed = 1; seed <= 4; ++seed) {
            SCOPED_TRACE(testing::Message() << "p = " << p << ", seed " << seed);
            problem pr(2000, p, random_dag_data(2000, p, 0.5, 70u + 10u * seed + static_cast<unsigned>(p)));
            const double optimum = brute_force_optimum(pr);
            const order_result out = searched(pr, 4);
            ASSERT_EQ(out.status, engine_status::ok);
            EXPECT_GE(out.score, optimum - 1e-6) << "below the optimum: the brute force is wrong";
            ++cases;
            if (out.score <= optimum + 1e-6) ++reached;
            EXPECT_NEAR(out.score, optimum, 1e-6);
        }
    EXPECT_EQ(reached, cases);
}

TEST(OrderSearch, WithCompletePoolsItReachesTheOptimumOnFewObservations) {
    // Few observations for dense graphs: grow-shrink alone misses optimal
    // parent sets, with any number of starts; with every lookup the best
    // subset of the predecessors, 32 starts reach the optimum (16 do here;
    // one start does not always, the orders have local optima of their own).
    int missed_without = 0;
    for (int p : {5, 6, 7})
        for (unsigned seed = 1; seed <= 4; ++seed) {
            SCOPED_TRACE(testing::Message() << "p = " << p << ", seed " << seed);
            const int n = 12 + 2 * p;
            problem pr(n, p, random_dag_data(n, p, 0.7, 500u + 10u * seed + static_cast<unsigned>(p)));
            const double optimum = brute_force_optimum(pr);
            const order_result with = searched(pr, 32, 1, p - 1);
            ASSERT_EQ(with.status, engine_status::ok);
            EXPECT_NEAR(with.score, optimum, 1e-6 * std::fabs(optimum));
            if (searched(pr, 32, 1, 0).score > optimum + 1e-6 * std::fabs(optimum)) ++missed_without;
        }
    EXPECT_GT(missed_without, 0) << "the fixtures should be ones where grow-shrink falls short";
}

TEST(OrderSearch, RescaledColumnsGiveTheSameDAG) {
    // Units change the statistics by rounding only; the tolerance rule and
    // the regressions' order, fixed by the node numbers, keep every choice.
    // (Column positions reach the search only through the numbering, which
    // R's stable order fixes.)
    const int n = 300, p = 10;
    const std::vector<double> data = random_dag_data(n, p, 0.3, 81u);
    problem base(n, p, data);
    std::vector<double> other = data;
    for (int j = 0; j < p; ++j)
        for (int r = 0; r < n; ++r)
            other[static_cast<std::size_t>(j) * n + r] = 1e3 * (j % 3) + other[static_cast<std::size_t>(j) * n + r] * std::pow(10.0, j % 4 - 1);
    problem scaled(n, p, other);
    // Without pools, with pools of some candidates (the forward selection
    // decides near-ties by tol too) and with complete ones.
    for (int pool : {0, 4, 9}) {
        SCOPED_TRACE(testing::Message() << "pool " << pool);
        const order_result a = searched(base, 4, 1, pool);
        const order_result b = searched(scaled, 4, 1, pool);
        ASSERT_EQ(a.status, engine_status::ok);
        EXPECT_EQ(a.adjacency, b.adjacency);
        EXPECT_EQ(a.order, b.order);
    }
}

TEST(OrderSearch, AnInterruptStopsTheSearchAndIsReported) {
    problem pr(200, 30, random_dag_data(200, 30, 0.1, 91u));
    scripted_rng::reset();
    scripted_rng::interrupt_at(2);
    const order_result out = searched(pr, 3);
    scripted_rng::reset();
    EXPECT_EQ(out.status, engine_status::interrupted);
    EXPECT_TRUE(out.adjacency.empty());
    EXPECT_TRUE(out.node_score.empty());
}

TEST(OrderSearch, ChoosingCandidateListsAsksTheHostAndStopsWhenItSays) {
    // The forward selections of the lists, a second at thousands of nodes,
    // poll the host they are given; a stop at any poll ends the choice, and
    // the search over the lists reports it.
    problem pr(150, 130, random_dag_data(150, 130, 0.03, 7u));
    quillet::candidate_settings lists;
    lists.most = 3;
    scripted_rng::reset();
    { const order_state chosen(pr.scorer, pr.rules, tol, scripted_rng::hooks(), 0, 0, lists); }
    const int polls = scripted_rng::record().host_calls;
    ASSERT_GT(polls, 0);
    for (int k = 1; k <= polls; ++k) {
        scripted_rng::reset();
        scripted_rng::interrupt_at(k);
        EXPECT_THROW(order_state(pr.scorer, pr.rules, tol, scripted_rng::hooks(), 0, 0, lists),
                     quillet::interrupted)
            << "poll " << k;
    }
    order_settings settings;
    settings.host = &scripted_rng::hooks();
    settings.orders = 1;
    settings.candidates = lists;
    scripted_rng::reset();
    scripted_rng::interrupt_at(1);
    order_result out;
    quillet::order_search(pr.scorer, pr.rules, settings, out);
    scripted_rng::reset();
    EXPECT_EQ(out.status, engine_status::interrupted);
    EXPECT_TRUE(out.adjacency.empty());
}

}  // namespace
