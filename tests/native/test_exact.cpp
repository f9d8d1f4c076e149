// The exact search against oracles written here: the enumeration of every
// DAG at p = 3 to 5 and a plain subset programme over every parent set at
// p = 8 to 12, with and without arc rules and parent limits; the estimate's
// refusals; infeasible rules; and the interrupt checks.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "exact/exact.h"
#include "score/parent_sets.h"
#include "graph/layout.h"
#include "score/cross_products.h"
#include "score/family.h"
#include "score/score.h"
#include "scripted_rng.h"
#include "simulate.h"

namespace {

using quillet::arc_rules;
using quillet::cell;
using quillet::exact_result;
using quillet::exact_settings;
using quillet::engine_status;
using quillet::family_scorer;
using quillet::penalty;
using quillet::penalty_kind;
using quillet::penalty_table;

// Marks a family that is disallowed or cannot be solved, and serves as "no limit" for budgets. One
// infinite term makes a whole total infinite, so a single comparison with it rejects a graph.
constexpr double infinity = std::numeric_limits<double>::infinity();

// Data from a random DAG over p nodes (arcs from lower to higher numbers
// with probability `density`), its columns then shuffled.
std::vector<double> random_dag_data(int n, int p, double density, unsigned seed) {
    std::mt19937 gen(seed);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    std::vector<simulated::edge> edges;
    // Coefficients have size 0.5 to 1.5 with either sign, which keeps every drawn arc's effect
    // away from zero.
    for (int to = 2; to <= p; ++to)
        for (int from = 1; from < to; ++from)
            if (unit(gen) < density)
                edges.push_back({from, to, (0.5 + unit(gen)) * (unit(gen) < 0.5 ? -1 : 1)});
    const std::vector<double> ordered = simulated::simulate(n, p, edges, seed + 101);
    std::vector<int> column(static_cast<std::size_t>(p));
    for (int j = 0; j < p; ++j) column[static_cast<std::size_t>(j)] = j + 1;
    // Before the shuffle every arc runs from a lower to a higher number. Mixing the columns keeps
    // the node numbers from giving away an order that a search could follow by luck.
    std::shuffle(column.begin(), column.end(), gen);
    std::vector<double> data(ordered.size());
    for (int j = 1; j <= p; ++j)
        for (int r = 1; r <= n; ++r)
            data[cell(r, j, n)] = ordered[cell(r, column[static_cast<std::size_t>(j) - 1], n)];
    return data;
}

// A problem: data, its statistics, a penalty and arc rules.
struct problem {
    int n, p;
    std::vector<double> data;
    quillet::cross_products stats;
    penalty_table table;
    std::vector<int> whitelist, blacklist;
    // Holds pointers into the two vectors above. Arcs are therefore set by writing cells in place;
    // resizing the vectors, or copying the problem, would leave these pointers aimed at other
    // storage.
    arc_rules rules;

    problem(int n_, int p_, unsigned seed, penalty rule = penalty{}, double density = 0.5)
        : n(n_), p(p_), data(random_dag_data(n_, p_, density, seed)) {
        // The statistics are formed once, from the data as it stands here. A test that edits
        // `data` afterwards has to call form again before it searches.
        stats.form(quillet::dataset{n, p, data.data()}, scripted_rng::hooks());
        table = penalty_table(rule, n, p);
        // Both lists are p by p, indexed by cell(from, to, p), where 1 puts the arc on the list
        // and 0 leaves it off.
        whitelist.assign(static_cast<std::size_t>(p * p), 0);
        blacklist.assign(static_cast<std::size_t>(p * p), 0);
        rules.p = p;
        rules.whitelist = whitelist.data();
        rules.blacklist = blacklist.data();
    }
    family_scorer scorer() const { return family_scorer(stats, table); }
    // Score of node `node` on the parent set `set` (bit j - 1 for node j),
    // parents in increasing node number.
    double family(int node, unsigned set) const {
        // Set 5, binary 101, gives parents 1 and 3. The fixed order matters because rounding
        // depends on it, and the enumeration test compares node scores for exact equality.
        std::vector<int> parents;
        for (int j = 1; j <= p; ++j)
            if (set & (1u << (j - 1))) parents.push_back(j);
        return scorer().score(node, parents.data(), static_cast<int>(parents.size()));
    }
    // Tells whether the rules let `node` have exactly the parents in `set`: none forbidden, none
    // of the forced ones absent, and no more than the limit, where a negative limit means none.
    // With 1 -> 3 and 2 -> 3 forced and a limit of 2, node 3 is left with the single set {1, 2}.
    // Callers leave the node's own bit out of `set`.
    bool allowed(int node, unsigned set) const {
        int count = 0;
        for (int j = 1; j <= p; ++j) {
            const bool in = (set >> (j - 1)) & 1u;
            if (in && rules.forbidden(j, node)) return false;
            if (!in && j != node && rules.forced(j, node)) return false;
            count += in;
        }
        return rules.max_parents < 0 || count <= rules.max_parents;
    }
    exact_result run(double tol = 1e-6) const {
        exact_settings settings;
        settings.host = &scripted_rng::hooks();
        settings.tol = tol;
        exact_result result;
        quillet::exact_search(scorer(), rules, settings, result);
        return result;
    }
};

// A DAG as the parent set of every node.
using parent_sets = std::vector<unsigned>;

// Turns an adjacency matrix into bit masks, so that an arc 2 -> 3 sets bit 1 of entry 2. The
// matrix must be p by p; callers first assert that the search ended ok, since other outcomes can
// leave it empty.
parent_sets parents_of(const std::vector<int>& adjacency, int p) {
    parent_sets out(static_cast<std::size_t>(p), 0);
    for (int to = 1; to <= p; ++to)
        for (int from = 1; from <= p; ++from)
            if (adjacency[static_cast<std::size_t>(cell(from, to, p))] == 1)
                out[static_cast<std::size_t>(to) - 1] |= 1u << (from - 1);
    return out;
}

// Peels off, pass by pass, the nodes with no parent among those left. If a pass finds none, every
// remaining node has a parent in the remainder, which means a cycle. For 1 -> 2 -> 3, `left` goes
// 7, 6, 4, 0.
bool acyclic(const parent_sets& parents) {
    const int p = static_cast<int>(parents.size());
    unsigned left = (1u << p) - 1;
    while (left != 0) {
        unsigned sinkless = left;
        for (int v = 1; v <= p; ++v)
            if ((left >> (v - 1)) & 1u)
                if (parents[static_cast<std::size_t>(v) - 1] & left) sinkless &= ~(1u << (v - 1));
        // `sinkless` now holds the nodes of `left` without parents in it.
        if (sinkless == 0) return false;
        left &= ~sinkless;
    }
    return true;
}

// The nodes in the order the tie rule removes them: the lowest-numbered sink
// of what is left, again and again.
std::vector<int> sink_sequence(const parent_sets& parents) {
    // Needs an acyclic graph: a cycle would at some point leave no sink, `left` would stop
    // shrinking and the loop would not end. Over three nodes, the single arc 1 -> 2 gives 2, 1, 3
    // while 2 -> 1 gives 1, 2, 3, so of these two equivalent graphs the tie rule takes the second.
    const int p = static_cast<int>(parents.size());
    unsigned left = (1u << p) - 1;
    std::vector<int> out;
    while (left != 0) {
        for (int v = 1; v <= p; ++v) {
            if (!((left >> (v - 1)) & 1u)) continue;
            bool sink = true;
            for (int c = 1; c <= p; ++c)
                if (((left >> (c - 1)) & 1u) && (parents[static_cast<std::size_t>(c) - 1] >> (v - 1) & 1u))
                    sink = false;
            if (sink) {
                out.push_back(v);
                left &= ~(1u << (v - 1));
                // The scan restarts from node 1, because removing a sink can turn a lower-numbered
                // node into one.
                break;
            }
        }
    }
    return out;
}

// Every DAG the rules allow, scored; the least score, and of the DAGs within
// tol of it the one whose sink sequence comes first.
struct enumerated {
    double least = infinity;
    parent_sets chosen;
    int ties = 0;  // DAGs within tol of the least
};

enumerated enumerate_all(const problem& pb, double tol) {
    const int p = pb.p;
    // Each family is scored once here, p tables of 2^p entries, so a graph's total is just p
    // lookups. Disallowed sets keep infinity and so rule out every graph that uses them.
    std::vector<std::vector<double>> score(static_cast<std::size_t>(p),
                                           std::vector<double>(1u << p, infinity));
    for (int v = 1; v <= p; ++v)
        for (unsigned set = 0; set < (1u << p); ++set)
            if (!(set & (1u << (v - 1))) && pb.allowed(v, set))
                score[static_cast<std::size_t>(v) - 1][set] = pb.family(v, set);
    // Every off-diagonal cell on or off.
    std::vector<std::pair<int, int>> cells;
    // The number of graphs to try is 2 to the number of cells: 64 at p = 3 but 2^20, over a
    // million, at p = 5. That growth is why the enumeration stops at five nodes.
    for (int to = 1; to <= p; ++to)
        for (int from = 1; from <= p; ++from)
            if (from != to) cells.push_back({from, to});
    std::vector<std::pair<double, parent_sets>> dags;
    double least = infinity;
    for (unsigned long code = 0; code < (1ul << cells.size()); ++code) {
        parent_sets parents(static_cast<std::size_t>(p), 0);
        for (std::size_t c = 0; c < cells.size(); ++c)
            if ((code >> c) & 1ul)
                parents[static_cast<std::size_t>(cells[c].second) - 1] |= 1u << (cells[c].first - 1);
        double total = 0;
        for (int v = 1; v <= p; ++v) total += score[static_cast<std::size_t>(v) - 1][parents[static_cast<std::size_t>(v) - 1]];
        // Written as a negated comparison so that a total that is not a number is dropped along
        // with the infinite ones. It also spares those graphs the cycle check.
        if (!(total < infinity) || !acyclic(parents)) continue;
        least = std::min(least, total);
        dags.push_back({total, parents});
    }
    enumerated out;
    out.least = least;
    std::vector<int> first;
    // Ties are judged in a second pass, since the least score is known only once every graph has
    // been seen. Measuring against a running minimum would let in graphs that a later one puts out
    // of reach.
    for (const auto& dag : dags) {
        if (!(std::fabs(dag.first - least) < tol)) continue;
        ++out.ties;
        const std::vector<int> order = sink_sequence(dag.second);
        // Vectors compare element by element, so the first differing sink decides. Where two
        // graphs share a sequence, the one enumerated first stays.
        if (first.empty() || order < first) {
            first = order;
            out.chosen = dag.second;
        }
    }
    return out;
}

// Adds the families up again from the graph itself, which checks that the score a search reports
// belongs to the graph it returns.
double total_of(const problem& pb, const parent_sets& parents) {
    double total = 0;
    for (int v = 1; v <= pb.p; ++v) total += pb.family(v, parents[static_cast<std::size_t>(v) - 1]);
    return total;
}

struct rule_case {
    const char* name;
    int max_parents;
    // Arcs are written {from, to}.
    std::vector<std::pair<int, int>> white, black;
};

// The arcs name only nodes 1 to 3, so each case fits every p the tests use, from 3 upwards.
const std::vector<rule_case> rule_cases = {
    {"no rules", -1, {}, {}},
    {"one parent at most", 1, {}, {}},
    {"two parents at most", 2, {}, {}},
    {"a forced arc", -1, {{3, 1}}, {}},
    {"forbidden arcs", -1, {}, {{1, 2}, {2, 1}, {3, 2}}},
    {"both lists and a limit", 2, {{1, 3}, {2, 3}}, {{3, 1}, {1, 2}}},
};

// Writes through the problem's vectors, where its rules read them. Cells are set but not cleared,
// so each case needs a fresh problem.
void apply(problem& pb, const rule_case& rc) {
    pb.rules.max_parents = rc.max_parents;
    for (const auto& arc : rc.white) pb.whitelist[static_cast<std::size_t>(cell(arc.first, arc.second, pb.p))] = 1;
    for (const auto& arc : rc.black) pb.blacklist[static_cast<std::size_t>(cell(arc.first, arc.second, pb.p))] = 1;
}

TEST(ExactSearch, EqualsTheEnumerationOfEveryDagWithTiesToTheFirstSinkSequence) {
    penalty ebic;
    ebic.kind = penalty_kind::ebic;
    ebic.gamma = 1.0;
    penalty doubled;
    doubled.kind = penalty_kind::multiplier;
    doubled.multiplier = 2.0;
    const std::vector<std::pair<const char*, penalty>> penalties = {
        {"bic", penalty{}}, {"ebic", ebic}, {"multiplier", doubled},
        {"log-likelihood", penalty::of_score_type(2)}};
    // The loops below run 168 cases: 3 seeds, 4 penalties and 6 rule sets make 72 at p = 3 and
    // again at p = 4, and the single seed at p = 5 adds 24.
    int tied_cases = 0;
    for (int p = 3; p <= 5; ++p)
        for (unsigned seed = 1; seed <= (p < 5 ? 3u : 1u); ++seed)
            for (const auto& pen : penalties)
                for (const rule_case& rc : rule_cases) {
                    SCOPED_TRACE(testing::Message() << "p " << p << " seed " << seed << " "
                                                    << pen.first << ", " << rc.name);
                    problem pb(60 + 40 * static_cast<int>(seed), p, seed * 7 + static_cast<unsigned>(p), pen.second);
                    apply(pb, rc);
                    const enumerated all = enumerate_all(pb, 1e-6);
                    const exact_result found = pb.run(1e-6);
                    // Asserted rather than expected, so the test stops before parents_of reads a
                    // matrix that may be empty.
                    ASSERT_EQ(found.status, engine_status::ok);
                    const parent_sets parents = parents_of(found.adjacency, p);
                    EXPECT_NEAR(found.score, all.least, 1e-9 * std::fabs(all.least));
                    EXPECT_EQ(parents, all.chosen);
                    EXPECT_NEAR(total_of(pb, parents), found.score, 1e-9 * std::fabs(found.score));
                    for (int v = 1; v <= p; ++v)
                        EXPECT_EQ(found.node_score[static_cast<std::size_t>(v) - 1],
                                  pb.family(v, parents[static_cast<std::size_t>(v) - 1]));
                    tied_cases += all.ties > 1;
                }
    // Equivalent DAGs score the same: most cases had ties to resolve.
    EXPECT_GT(tied_cases, 60);
}

// The best parent set of every node within every set of other nodes, by the
// subset recurrence over every allowed parent set's score.
struct plain_best {
    std::vector<std::vector<double>> score;  // [node - 1][set]
    // The subset of u that attains the score. A 0 beside an infinite score means that nothing
    // usable lies within u, not that the empty set won.
    std::vector<std::vector<unsigned>> set;
};

// Takes sets in increasing order, so every set with one member removed is already finished when it
// is needed: 6 (nodes 2 and 3) looks back at 4 and 2. The best within u is then u itself, if
// allowed, or the best within one of those smaller sets. A nonzero `only` fills that node's tables
// and leaves the others empty.
plain_best best_within_every_set(const problem& pb, int only = 0) {
    const int p = pb.p;
    const unsigned all = (1u << p) - 1;
    plain_best out;
    out.score.resize(static_cast<std::size_t>(p));
    out.set.resize(static_cast<std::size_t>(p));
    for (int v = 1; v <= p; ++v) {
        if (only != 0 && v != only) continue;
        std::vector<double>& best = out.score[static_cast<std::size_t>(v) - 1];
        std::vector<unsigned>& set_of = out.set[static_cast<std::size_t>(v) - 1];
        best.assign(1u << p, infinity);
        set_of.assign(1u << p, 0);
        for (unsigned u = 0; u <= all; ++u) {
            if (u & (1u << (v - 1))) continue;
            // A set that breaks the rules is not scored but can still pass on the best of its
            // subsets. Where a forced parent is outside u no subset qualifies, and the entry stays
            // infinite.
            if (pb.allowed(v, u)) {
                best[u] = pb.family(v, u);
                set_of[u] = u;
            }
            for (int x = 1; x <= p; ++x) {
                if (!(u & (1u << (x - 1)))) continue;
                const unsigned smaller = u & ~(1u << (x - 1));
                // Scores are compared exactly, without a tolerance; at equal scores the set with
                // fewer parents wins.
                if (best[smaller] <= best[u] && (best[smaller] < best[u] ||
                                                 __builtin_popcount(set_of[smaller]) < __builtin_popcount(set_of[u]))) {
                    best[u] = best[smaller];
                    set_of[u] = set_of[smaller];
                }
            }
        }
    }
    return out;
}

// The plain programme: every allowed parent set scored, the best within each
// set by the subset recurrence, the sinks in increasing node number.
parent_sets plain_programme(const problem& pb, double tol, double* least) {
    const int p = pb.p;
    const unsigned all = (1u << p) - 1;
    const plain_best bps = best_within_every_set(pb);
    const std::vector<std::vector<double>>& bps_score = bps.score;
    const std::vector<std::vector<unsigned>>& bps_set = bps.set;
    // f[w] is the least total for the nodes of w among themselves, and sink[w] the node removed
    // last to reach it. For w = {1, 2} the candidates are f[{2}] plus node 1's best within {2},
    // and f[{1}] plus node 2's best within {1}.
    std::vector<double> f(1u << p, infinity);
    std::vector<int> sink(1u << p, 0);
    f[0] = 0;
    for (unsigned w = 1; w <= all; ++w)
        for (int v = 1; v <= p; ++v) {
            if (!(w & (1u << (v - 1)))) continue;
            const unsigned u = w & ~(1u << (v - 1));
            const double total = f[u] + bps_score[static_cast<std::size_t>(v) - 1][u];
            // Nodes are tried from 1 up, and a later one replaces the recorded sink only if
            // `beats` accepts its total under tol. The order of this loop is thus part of the tie
            // rule that sink_sequence expresses.
            if (quillet::beats(total, f[w], tol)) {
                f[w] = total;
                sink[w] = v;
            }
        }
    *least = f[all];
    parent_sets out(static_cast<std::size_t>(p), 0);
    // Walks back from the full set: the recorded sink takes its best parents from the nodes still
    // left, then drops out. This needs feasible rules, since sink[w] stays 0 where no total was
    // found and 0 is no node.
    for (unsigned w = all; w != 0;) {
        const int v = sink[w];
        const unsigned u = w & ~(1u << (v - 1));
        out[static_cast<std::size_t>(v) - 1] = bps_set[static_cast<std::size_t>(v) - 1][u];
        w = u;
    }
    return out;
}

// Enumerating graphs is out of reach at these sizes, but the plain programme fits only p times
// 2^(p - 1) families, 24,576 at p = 12.
TEST(ExactSearch, EqualsAPlainSubsetProgrammeOverEveryParentSet) {
    for (int p = 8; p <= 12; ++p)
        for (const rule_case& rc : rule_cases) {
            SCOPED_TRACE(testing::Message() << "p " << p << ", " << rc.name);
            const int n = p % 2 == 0 ? 500 : 2000;
            problem pb(n, p, 40u + static_cast<unsigned>(p), penalty{}, 0.35);
            apply(pb, rc);
            double least = 0;
            const parent_sets plain = plain_programme(pb, 1e-6, &least);
            const exact_result found = pb.run(1e-6);
            ASSERT_EQ(found.status, engine_status::ok);
            EXPECT_NEAR(found.score, least, 1e-9 * std::fabs(least));
            EXPECT_EQ(parents_of(found.adjacency, p), plain);
        }
}

TEST(ExactParentSets, TheFirstKeptSetWithinEverySetIsTheBestOfAllSets) {
    // Strong dependences and many rows: the bound skips branches.
    for (int p = 8; p <= 12; p += 2)
        for (const rule_case& rc : rule_cases) {
            SCOPED_TRACE(testing::Message() << "p " << p << ", " << rc.name);
            problem pb(3000, p, 70u + static_cast<unsigned>(p), penalty{}, 0.5);
            apply(pb, rc);
            const plain_best plain = best_within_every_set(pb);
            quillet::memory_budget budget(infinity);
            quillet::parent_set_counts counts;
            // Counts allowed pairs of node and set over all nodes, as a yardstick for the counts.
            // At p = 8 that is 8 x 128 = 1,024 without rules and 8 x 8 = 64 with one parent at
            // most.
            double sets = 0;
            for (int v = 1; v <= p; ++v) {
                quillet::parent_set_list list;
                quillet::collect_parent_sets(pb.scorer(), pb.rules, v, 1e-6, budget, list, counts, scripted_rng::hooks());
                for (unsigned u = 0; u < (1u << p); ++u) {
                    if (u & (1u << (v - 1))) continue;
                    sets += pb.allowed(v, u);
                    // A position in the node's list, or -1 when no kept set lies within u. The
                    // assertion below must therefore come before the position is used as an index.
                    const long at = list.best_within(u);
                    const double expected = plain.score[static_cast<std::size_t>(v) - 1][u];
                    if (!(expected < infinity)) {
                        EXPECT_EQ(at, -1) << "node " << v << " within " << u;
                        continue;
                    }
                    ASSERT_GE(at, 0) << "node " << v << " within " << u;
                    EXPECT_NEAR(list.scores[static_cast<std::size_t>(at)], expected, 1e-9 * std::fabs(expected))
                        << "node " << v << " within " << u;
                    EXPECT_EQ(list.sets[static_cast<std::size_t>(at)],
                              plain.set[static_cast<std::size_t>(v) - 1][u]);
                }
            }
            // Fewer sets kept than allowed, and fewer scored too.
            EXPECT_LT(counts.kept, sets);
            if (rc.max_parents < 0) {
                EXPECT_LT(counts.visited, sets);
            }
        }
}

TEST(ExactSearch, ImpossibleRulesAreReportedNotSolved) {
    struct impossible {
        const char* name;
        int max_parents;
        std::vector<std::pair<int, int>> white, black;
    };
    // Each case fails for its own reason: the first forces 1 -> 2 -> 3 -> 1, the second needs two
    // parents at node 3 under a limit of one, and the third leaves node 4 without any allowed set.
    const std::vector<impossible> cases = {
        {"a forced cycle", -1, {{1, 2}, {2, 3}, {3, 1}}, {}},
        {"more forced parents than allowed", 1, {{1, 3}, {2, 3}}, {}},
        {"an arc both forced and forbidden", -1, {{2, 4}}, {{2, 4}}},
    };
    for (const impossible& c : cases) {
        SCOPED_TRACE(c.name);
        problem pb(100, 5, 3u);
        pb.rules.max_parents = c.max_parents;
        for (const auto& arc : c.white) pb.whitelist[static_cast<std::size_t>(cell(arc.first, arc.second, 5))] = 1;
        for (const auto& arc : c.black) pb.blacklist[static_cast<std::size_t>(cell(arc.first, arc.second, 5))] = 1;
        const exact_result found = pb.run();
        EXPECT_EQ(found.status, engine_status::infeasible);
        EXPECT_TRUE(found.adjacency.empty());
    }
}

TEST(ExactSearch, CollinearAndConstantColumnsGiveAnOptimumOfSolvableFits) {
    // Node 4 = node 1 + node 2 exactly, node 5 constant: every set holding 1,
    // 2 and 4 together cannot be solved, and node 5 fits exactly on nothing,
    // which the search counts at its finite stand-in for an exact fit.
    problem pb(80, 6, 9u);
    for (int r = 1; r <= pb.n; ++r) {
        pb.data[cell(r, 4, pb.n)] = pb.data[cell(r, 1, pb.n)] + pb.data[cell(r, 2, pb.n)];
        pb.data[cell(r, 5, pb.n)] = 3.0;
    }
    // The constructor formed the statistics from the old columns, so without this call the search
    // would not see the edits to nodes 4 and 5.
    pb.stats.form(quillet::dataset{pb.n, pb.p, pb.data.data()}, scripted_rng::hooks());
    pb.blacklist[static_cast<std::size_t>(cell(4, 3, 6))] = 1;
    const exact_result found = pb.run();
    ASSERT_EQ(found.status, engine_status::ok);
    const parent_sets parents = parents_of(found.adjacency, 6);
    EXPECT_TRUE(acyclic(parents));
    for (int v = 1; v <= 6; ++v)
        EXPECT_LT(found.node_score[static_cast<std::size_t>(v) - 1], infinity);
    // Index 4 is node 5. The scorer's own value for an exact fit can be minus infinity, which
    // would swamp every total and make all graphs look equal; a finite value keeps the other
    // nodes' choices comparable.
    EXPECT_EQ(found.node_score[4], pb.scorer().exact_fit_score(5, 0));
}

TEST(ExactParentSets, AListTooLongForTwoByteTablesKeepsFourBytes) {
    // Unpenalised, every larger set fits better: with no tolerance all 2^16
    // sets of a node's 16 candidates are kept, one more than two bytes can
    // number.
    problem pb(200, 17, 5u, penalty::of_score_type(2), 0.3);
    // Only node 1 is worked out, which means 65,536 fits instead of 17 times as many.
    const plain_best plain = best_within_every_set(pb, 1);
    quillet::memory_budget budget(infinity);
    quillet::parent_set_counts counts;
    quillet::parent_set_list list;
    quillet::collect_parent_sets(pb.scorer(), pb.rules, 1, 0.0, budget, list, counts, scripted_rng::hooks());
    EXPECT_EQ(list.sets.size(), 1u << 16);
    EXPECT_TRUE(list.first_short.empty());
    // Bit 0 is node 1 itself, so stepping by two visits exactly the sets that leave it out.
    for (unsigned u = 0; u < (1u << 17); u += 2) {
        const long at = list.best_within(u);
        ASSERT_GE(at, 0);
        EXPECT_EQ(list.sets[static_cast<std::size_t>(at)], plain.set[0][u]) << "within " << u;
    }
}

TEST(ExactEstimate, RefusesBeyondTheLimitsBeforeAllocating) {
    // 40 nodes: the subset tables alone would take terabytes.
    problem big(50, 40, 5u);
    exact_settings settings;
    settings.host = &scripted_rng::hooks();
    settings.memory_limit = 64e9;
    exact_result result;
    const auto start = std::chrono::steady_clock::now();
    quillet::exact_search(big.scorer(), big.rules, settings, result);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(result.status, engine_status::refused);
    EXPECT_GT(result.estimate.bytes, 1e12);
    // No family scored and no bytes used show that the refusal came from the estimate alone,
    // before any work began.
    EXPECT_EQ(result.families_scored, 0);
    EXPECT_EQ(result.bytes_used, 0);
    EXPECT_LT(seconds, 0.5);

    // 18 nodes: within a generous memory limit, beyond a small one or a
    // short time.
    problem mid(200, 18, 6u);
    const quillet::exact_estimate estimate = quillet::estimate_exact(mid.rules, mid.n);
    EXPECT_GT(estimate.bytes, 1e6);
    EXPECT_GT(estimate.seconds, 0);
    // Half of the estimate, not a fixed figure, so the limit stays too small if the estimate's
    // formula changes.
    settings.memory_limit = estimate.bytes / 2;
    quillet::exact_search(mid.scorer(), mid.rules, settings, result);
    EXPECT_EQ(result.status, engine_status::refused);
    EXPECT_EQ(result.bytes_used, 0);
    // Lifting the memory limit leaves time as the only limit that can refuse this run.
    settings.memory_limit = infinity;
    settings.time_limit = estimate.seconds / 2;
    quillet::exact_search(mid.scorer(), mid.rules, settings, result);
    EXPECT_EQ(result.status, engine_status::refused);

    // Forbidden arcs and a parent limit make a problem cheaper.
    mid.rules.max_parents = 3;
    // With 17 candidates, a limit of three cuts the possible sets per node from 131,072 to 1 + 17
    // + 136 + 680 = 834.
    const quillet::exact_estimate limited = quillet::estimate_exact(mid.rules, mid.n);
    EXPECT_LT(limited.seconds, estimate.seconds);
    EXPECT_LT(limited.parent_sets, estimate.parent_sets);
    // Bars node 1 as a parent of every other node, which leaves each of those with 16 candidates
    // instead of 17.
    for (int j = 2; j <= 18; ++j) mid.blacklist[static_cast<std::size_t>(cell(1, j, 18))] = 1;
    const quillet::exact_estimate fewer = quillet::estimate_exact(mid.rules, mid.n);
    EXPECT_LT(fewer.bytes, limited.bytes);
}

TEST(ExactSearch, StopsAtEveryInterruptCheck) {
    problem pb(300, 13, 12u);
    // Building the problem also went through the hooks, so the record is cleared to count this
    // run's checks alone.
    scripted_rng::reset();
    const exact_result clean = pb.run();
    ASSERT_EQ(clean.status, engine_status::ok);
    // The uninterrupted run gives the number of checks, and the loop then interrupts at each in
    // turn.
    const int checks = scripted_rng::record().host_calls;
    EXPECT_GT(checks, 3);
    for (int k = 1; k <= checks; ++k) {
        SCOPED_TRACE(testing::Message() << "interrupt at check " << k << " of " << checks);
        scripted_rng::reset();
        scripted_rng::interrupt_at(k);
        const exact_result stopped = pb.run();
        EXPECT_EQ(stopped.status, engine_status::interrupted);
        EXPECT_TRUE(stopped.adjacency.empty());
        // Exactly k calls means the search made no further check once it was told to stop.
        EXPECT_EQ(scripted_rng::record().host_calls, k);
    }
    scripted_rng::reset();
    // One past the last check is not reached, so the run must finish and match the clean one
    // exactly, without a tolerance.
    scripted_rng::interrupt_at(checks + 1);
    const exact_result late = pb.run();
    EXPECT_EQ(late.adjacency, clean.adjacency);
    EXPECT_EQ(late.score, clean.score);
    // The script and its record outlive this test, so they are cleared for whichever test runs
    // next.
    scripted_rng::reset();
}

}  // namespace
