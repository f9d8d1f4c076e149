// The statistics scorer against the row scorer: the same regressions from the
// centred cross-products agree with the rows to rounding, and every regression
// the statistics cannot resolve (collinear, constant, exact, too few rows) is
// answered exactly as the rows answer it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "graph/dag.h"
#include "score/cross_products.h"
#include "score/family.h"
#include "score/penalty.h"
#include "score/scorers.h"
#include "quillet.h"
#include "scripted_rng.h"

namespace {

using quillet::cell;

struct Data {
    int n, p;
    std::vector<double> values;
    quillet::dataset view() const { return quillet::dataset{n, p, values.data()}; }
    double& at(int r, int j) { return values[static_cast<std::size_t>(r) + static_cast<std::size_t>(j - 1) * n]; }
};

// Each column a noisy mix of the previous two, shifted by `offset` and
// scaled by column, so the cross-products are neither centred nor unit.
Data chain_data(int n, int p, unsigned seed, double offset) {
    std::mt19937 draw(seed);
    std::normal_distribution<double> normal(0.0, 1.0);
    Data d{n, p, std::vector<double>(static_cast<std::size_t>(n) * p)};
    for (int j = 1; j <= p; ++j)
        for (int r = 0; r < n; ++r) {
            double v = normal(draw);
            if (j > 1) v += 0.7 * (d.at(r, j - 1) - offset) / j;
            if (j > 2) v -= 0.4 * (d.at(r, j - 2) - offset) / (j - 1);
            d.at(r, j) = offset + v * j;
        }
    return d;
}

struct Graph {
    explicit Graph(int nodes) : store(nodes), g(store.view()) {}
    void add(int from, int to) {
        g.parents[cell(to, ++g.parent_count[to - 1], g.p)] = from;
        g.adj[cell(from, to, g.p)] = 1;
    }
    quillet::dag_store store;
    quillet::dag g;
};

double relative(double a, double b) { return std::fabs(a - b) / std::max(1.0, std::fabs(b)); }

// Every regression a search can ask of `node` in graph `graph`: its current
// parents, each extra parent, each parent removed.
template <class Check>
void each_question(const quillet::dag& g, Check check) {
    for (int node = 1; node <= g.p; ++node) {
        check("current", node, 0, 0);
        for (int a = 1; a <= g.p; ++a)
            if (a != node && !g.has_edge(a, node)) check("add", node, a, 0);
        for (int c = 1; c <= g.n_parents(node); ++c) check("delete", node, 0, g.parent(node, c));
    }
}

quillet::fit ask(const std::string& what, int node, int add, int drop, const quillet::dag& g,
                 quillet::stat_scorer& s) {
    if (what == "current") return s.current(g, node);
    if (what == "add") return s.with_parent(g, node, add);
    return s.without_parent(g, node, drop);
}
quillet::fit ask(const std::string& what, int node, int add, int drop, const quillet::dag& g,
                 const quillet::row_scorer& s) {
    if (what == "current") return s.current(g, node);
    if (what == "add") return s.with_parent(g, node, add);
    return s.without_parent(g, node, drop);
}

struct AgreementCase {
    int n, p;
    double offset;
    int score_type;
};

TEST(StatScorer, AgreesWithTheRowsOnOrdinaryData) {
    const AgreementCase cases[] = {{30, 5, 0.0, 1}, {200, 8, 0.0, 2}, {1000, 10, 50.0, 1},
                                   {5000, 6, -3.0, 1}, {20000, 5, 1e3, 2}};
    unsigned seed = 3;
    for (const auto& c : cases) {
        const Data d = chain_data(c.n, c.p, seed++, c.offset);
        Graph graph(c.p);
        // A few parents per node, not in index order.
        for (int j = 3; j <= c.p; ++j) {
            graph.add(j - 1, j);
            graph.add(j - 2, j);
            if (j > 4) graph.add(1, j);
        }
        quillet::cross_products stats;
        stats.form(d.view(), scripted_rng::hooks());
        quillet::row_fallback rows(d.view());
        const quillet::score_settings settings{c.score_type};
        quillet::stat_scorer fast(stats, rows, settings);
        const quillet::row_scorer slow(d.view(), settings);
        each_question(graph.g, [&](const std::string& what, int node, int add, int drop) {
            const quillet::fit a = ask(what, node, add, drop, graph.g, fast);
            const quillet::fit b = ask(what, node, add, drop, graph.g, slow);
            EXPECT_LT(relative(a.score, b.score), 1e-11)
                << what << " node " << node << " n " << c.n << ": " << a.score << " vs " << b.score;
            EXPECT_EQ(a.info, b.info);
        });
        EXPECT_EQ(fast.row_fits(), 0) << "n " << c.n;
    }
}

// Data sets whose regressions the statistics must not answer themselves.
struct HardCase {
    std::string label;
    int n, p;
    void (*shape)(Data&);
};

TEST(StatScorer, HandsTheRegressionsItCannotResolveToTheRows) {
    const HardCase cases[] = {
        {"copied column", 80, 5, [](Data& d) { for (int r = 0; r < d.n; ++r) d.at(r, 4) = d.at(r, 2); }},
        {"collinear up to 1e-9", 80, 5,
         [](Data& d) { for (int r = 0; r < d.n; ++r) d.at(r, 4) = d.at(r, 2) + 1e-9 * d.at(r, 1); }},
        {"sum of two columns", 60, 5,
         [](Data& d) { for (int r = 0; r < d.n; ++r) d.at(r, 5) = d.at(r, 4) - 2 * d.at(r, 2); }},
        {"constant column", 50, 4, [](Data& d) { for (int r = 0; r < d.n; ++r) d.at(r, 2) = 3.25; }},
        {"constant up to rounding", 50, 4,
         [](Data& d) { for (int r = 0; r < d.n; ++r) d.at(r, 2) = 1e8 + 1e-6 * (r % 3); }},
        {"fewer rows than parents", 3, 5, [](Data&) {}},
        {"as many rows as columns", 4, 5, [](Data&) {}},
    };
    unsigned seed = 11;
    for (const auto& c : cases) {
        Data d = chain_data(c.n, c.p, seed++, 1.0);
        c.shape(d);
        Graph graph(c.p);
        for (int j = 2; j <= c.p; ++j) graph.add(j - 1, j);
        graph.add(2, 5 <= c.p ? 5 : c.p);
        quillet::cross_products stats;
        stats.form(d.view(), scripted_rng::hooks());
        quillet::row_fallback rows(d.view());
        quillet::stat_scorer fast(stats, rows, quillet::score_settings{1});
        const quillet::row_scorer slow(d.view(), quillet::score_settings{1});
        int exact = 0, agreeing = 0;
        each_question(graph.g, [&](const std::string& what, int node, int add, int drop) {
            const quillet::fit a = ask(what, node, add, drop, graph.g, fast);
            const quillet::fit b = ask(what, node, add, drop, graph.g, slow);
            if (a.score == b.score && a.info == b.info) {
                ++exact;
            } else {
                // An answer from the statistics must then be an ordinary
                // regression that the rows also solved.
                EXPECT_EQ(b.info, 0) << c.label << " " << what << " node " << node;
                EXPECT_LT(relative(a.score, b.score), 1e-10) << c.label << " " << what << " node " << node;
                ++agreeing;
            }
        });
        EXPECT_GT(fast.row_fits(), 0) << c.label;
        EXPECT_GT(exact, 0) << c.label;
    }
}

// On its own (not following the rows) the statistics scorer reads every fit
// as the family scorer of the exact and order searches does, from the
// statistics alone: the same kind (unsolvable, exact, ordinary) and, for an
// ordinary fit, the same score; a batch of additions gives what each
// addition gives; and no regression goes to the rows.  The data hold what
// the row path cannot resolve: a copy, a constant column, a column whose
// spread is a hundred-millionth of its mean, and one in units of 1e-100.
TEST(StatScorer, OnItsOwnReadsEveryFitAsTheFamilyScorer) {
    const int p = 8;
    Data d = chain_data(120, p, 23, 0.0);
    for (int r = 0; r < d.n; ++r) {
        d.at(r, 3) = 2.0 * d.at(r, 1);       // a copy up to scale
        d.at(r, 5) = 7.5;                     // constant
        d.at(r, 6) = 1e12 + 1e3 * d.at(r, 6);  // far from zero for its spread
        d.at(r, 8) *= 1e-100;                 // tiny units
    }
    quillet::cross_products stats;
    stats.form(d.view(), scripted_rng::hooks());
    quillet::row_fallback rows(d.view());
    const quillet::penalty_table table(quillet::penalty{quillet::penalty_kind::bic, 0.5, 1.0},
                                       static_cast<double>(d.n), p);
    const quillet::family_scorer family(stats, table);
    quillet::stat_scorer own(stats, rows, quillet::score_settings{1});
    own.follow_rows(false);
    EXPECT_FALSE(stats.degenerate(6));
    EXPECT_TRUE(stats.rounded_away(6));
    std::mt19937 gen(9);
    int kinds[3] = {0, 0, 0};
    for (int trial = 0; trial < 40; ++trial) {
        Graph graph(p);
        for (int j = 2; j <= p; ++j)
            for (int i = 1; i < j; ++i)
                if (gen() % 3 == 0) graph.add(i, j);
        // The family score of `node` on the parents the question leaves.
        const auto expected = [&](int node, int add, int drop) {
            std::vector<int> list;
            for (int c = 1; c <= graph.g.n_parents(node); ++c)
                if (graph.g.parent(node, c) != drop) list.push_back(graph.g.parent(node, c));
            if (add > 0) list.push_back(add);
            return family.score(node, list.data(), static_cast<int>(list.size()));
        };
        each_question(graph.g, [&](const std::string& what, int node, int add, int drop) {
            const double want = expected(node, add, drop);
            const double got = ask(what, node, add, drop, graph.g, own).score;
            const std::string where = what + " node " + std::to_string(node) + " trial " + std::to_string(trial);
            if (want == std::numeric_limits<double>::infinity()) {
                EXPECT_EQ(got, SCORE_UNSOLVABLE) << where;
                ++kinds[0];
            } else if (want == -std::numeric_limits<double>::infinity()) {
                EXPECT_EQ(got, SCORE_EXACT_FIT) << where;
                ++kinds[1];
            } else {
                EXPECT_LT(relative(got, want), 1e-12) << where << ": " << got << " vs " << want;
                ++kinds[2];
            }
        });
        for (int node = 1; node <= p; ++node) {
            std::vector<int> candidates;
            for (int a = 1; a <= p; ++a)
                if (a != node && !graph.g.has_edge(a, node)) candidates.push_back(a);
            std::vector<quillet::fit> batch(candidates.size());
            own.with_each_parent(graph.g, node, candidates.data(), static_cast<int>(candidates.size()),
                                 batch.data());
            for (std::size_t c = 0; c < candidates.size(); ++c)
                EXPECT_EQ(batch[c].score, own.with_parent(graph.g, node, candidates[c]).score)
                    << "node " << node << " candidate " << candidates[c];
        }
    }
    EXPECT_GT(kinds[0], 0);
    EXPECT_GT(kinds[1], 0);
    EXPECT_GT(kinds[2], 0);
    EXPECT_EQ(own.row_fits(), 0);
}

// A scorer kept through a long run of parent changes (parents appended,
// removed from any place, moved to the end), on data where some
// factorisations end early (a constant column, a near-copy), reuses the rows
// its factors share with the new lists: every fit it gives equals, bit for
// bit, that of a scorer that never saw an earlier graph.
TEST(StatScorer, FactorsKeptAcrossParentChangesGiveFreshFits) {
    struct Shape {
        const char* label;
        void (*apply)(Data&);
    };
    const Shape shapes[] = {
        {"plain", [](Data&) {}},
        {"constant column", [](Data& d) { for (int r = 0; r < d.n; ++r) d.at(r, 4) = 2.5; }},
        {"near-copy", [](Data& d) { for (int r = 0; r < d.n; ++r) d.at(r, 7) = d.at(r, 3) + 1e-9 * d.at(r, 1); }},
    };
    const int p = 12;
    for (const Shape& shape : shapes) {
        Data d = chain_data(150, p, 77, 3.0);
        shape.apply(d);
        quillet::cross_products stats;
        stats.form(d.view(), scripted_rng::hooks());
        quillet::row_fallback rows(d.view());
        quillet::stat_scorer kept(stats, rows, quillet::score_settings{1});
        std::vector<std::vector<int>> parents(static_cast<std::size_t>(p));
        std::mt19937 gen(5);
        int compared = 0;
        for (int step = 0; step < 300; ++step) {
            std::vector<int>& list = parents[static_cast<std::size_t>(gen() % p)];
            const int node = static_cast<int>(&list - parents.data()) + 1;
            const unsigned kind = gen() % 3;
            if (kind == 0 || list.size() < 2) {
                const int a = 1 + static_cast<int>(gen() % p);
                if (a != node && std::find(list.begin(), list.end(), a) == list.end() && list.size() < 8)
                    list.push_back(a);
            } else {
                const std::size_t at = gen() % list.size();
                const int a = list[at];
                list.erase(list.begin() + static_cast<std::ptrdiff_t>(at));
                if (kind == 2) list.push_back(a);
            }
            Graph graph(p);
            for (int j = 1; j <= p; ++j)
                for (const int i : parents[static_cast<std::size_t>(j - 1)]) graph.add(i, j);
            quillet::row_fallback fresh_rows(d.view());
            quillet::stat_scorer fresh(stats, fresh_rows, quillet::score_settings{1});
            each_question(graph.g, [&](const std::string& what, int q, int add, int drop) {
                const quillet::fit a = ask(what, q, add, drop, graph.g, kept);
                const quillet::fit b = ask(what, q, add, drop, graph.g, fresh);
                ASSERT_EQ(std::memcmp(&a.score, &b.score, sizeof a.score), 0)
                    << shape.label << " step " << step << " " << what << " node " << q << " add " << add
                    << " drop " << drop << ": " << a.score << " vs " << b.score;
                ASSERT_EQ(a.info, b.info) << shape.label << " step " << step;
                ++compared;
            });
        }
        EXPECT_GT(compared, 10000) << shape.label;
    }
}

// Data sets for the brackets: ordinary ones, where nearly every addition
// should get a narrow sure bracket, and hard ones (near-copies, large means,
// extreme scales, constant columns, few rows), where a bracket may be unsure
// but never wrong.
struct BracketCase {
    std::string label;
    int n, p;
    double offset;
    int score_type;  // 3: the extended BIC's table
    bool ordinary;
    void (*shape)(Data&);
};

// Every addition a search can ask of every node of a random graph: each
// bracket called sure holds the fit's exact score (and on ordinary data
// nearly all are sure, and narrower than a thousandth), and each fit that
// leaves_record calls harmless, asked before it is formed in the order a
// cache update forms them, leaves the rounding bound as it was, bit for bit.
TEST(StatScorer, BracketsHoldEveryFitTheyCallSure) {
    const auto none = [](Data&) {};
    const BracketCase cases[] = {
        {"small", 40, 12, 0.0, 1, true, none},
        {"plain", 2000, 70, 0.0, 1, true, none},
        {"long, unpenalised", 20000, 20, 0.0, 2, true, none},
        {"shifted", 1000, 30, 1e3, 1, true, none},
        {"extended BIC", 500, 40, 2.0, 3, true, none},
        {"scaled by 1e-3 and 1e3", 300, 20, 0.0, 1, true,
         [](Data& d) { for (int r = 0; r < d.n; ++r) { d.at(r, 3) *= 1e-3; d.at(r, 7) *= 1e3; } }},
        {"near-copy up to 1e-6", 400, 15, 5.0, 1, false,
         [](Data& d) { for (int r = 0; r < d.n; ++r) d.at(r, 9) = d.at(r, 4) + 1e-6 * d.at(r, 1); }},
        {"near-copy up to 1e-12", 400, 15, 0.0, 1, false,
         [](Data& d) { for (int r = 0; r < d.n; ++r) d.at(r, 9) = d.at(r, 4) + 1e-12 * d.at(r, 1); }},
        {"nearly exact fit", 300, 12, 0.0, 1, false,
         [](Data& d) { for (int r = 0; r < d.n; ++r) d.at(r, 6) = d.at(r, 2) - 3 * d.at(r, 5) + 1e-9 * d.at(r, 1); }},
        {"constant column", 200, 10, 1.0, 1, false, [](Data& d) { for (int r = 0; r < d.n; ++r) d.at(r, 3) = 7.5; }},
        {"means of 1e6 sd", 200, 10, 1e6, 1, false, none},
        {"few rows", 9, 12, 0.0, 1, false, none},
    };
    unsigned seed = 41;
    int hard_unsure = 0, hard_kept = 0;
    for (const auto& c : cases) {
        Data d = chain_data(c.n, c.p, seed, c.offset);
        c.shape(d);
        std::mt19937 gen(seed++);
        Graph graph(c.p);
        std::bernoulli_distribution arc(3.0 / c.p);
        for (int j = 2; j <= c.p; ++j)
            for (int i = 1; i < j; ++i)
                if (arc(gen)) graph.add(j - i, j);  // not in index order
        quillet::cross_products stats;
        stats.form(d.view(), scripted_rng::hooks());
        quillet::row_fallback rows(d.view());
        const quillet::penalty_table table(quillet::penalty{quillet::penalty_kind::ebic}, c.n, c.p);
        quillet::stat_scorer fast(stats, rows, quillet::score_settings{c.score_type == 3 ? 1 : c.score_type},
                                  c.score_type == 3 ? &table : nullptr);
        std::vector<double> node_score(static_cast<std::size_t>(c.p));
        fast.score_all(graph.g, node_score.data());
        std::vector<quillet::score_bracket> out(static_cast<std::size_t>(c.p));
        int asked = 0, sure = 0, harmless = 0, narrow = 0;
        for (int node = 1; node <= c.p; ++node) {
            if (!fast.bracket_each_parent(graph.g, node, 1, c.p, out.data())) continue;
            for (int a = 1; a <= c.p; ++a) {
                if (a == node || graph.g.has_edge(a, node)) continue;
                const quillet::score_bracket& b = out[static_cast<std::size_t>(a - 1)];
                const bool leaves = b.sure && fast.leaves_record(node, a, b);
                const double bound = fast.rounding_bound();
                const double score = fast.with_parent(graph.g, node, a).score;
                ++asked;
                if (!b.sure) continue;
                ++sure;
                ASSERT_LE(b.low, score) << c.label << " node " << node << " parent " << a;
                ASSERT_GE(b.high, score) << c.label << " node " << node << " parent " << a;
                narrow += b.high - b.low <= 1e-3 + 1e-9 * std::fabs(score);
                if (!leaves) continue;
                ++harmless;
                const double after = fast.rounding_bound();
                ASSERT_EQ(std::memcmp(&after, &bound, sizeof after), 0) << c.label << " node " << node << " parent " << a;
            }
        }
        if (c.ordinary) {
            EXPECT_GT(sure, 0.95 * asked) << c.label;
            EXPECT_GT(harmless, 0.8 * asked) << c.label;
            EXPECT_GT(narrow, 0.9 * sure) << c.label;
        } else {
            hard_unsure += asked - sure;
            hard_kept += sure - harmless;
        }
    }
    // The hard cases reached both refusals.
    EXPECT_GT(hard_unsure, 0);
    EXPECT_GT(hard_kept, 0);
}

TEST(CrossProducts, ResampleCountsGiveTheStatisticsOfTheCopiedRows) {
    const int n = 97, p = 6;
    const Data d = chain_data(n, p, 5, 10.0);
    std::mt19937 draw(9);
    std::uniform_int_distribution<int> row(0, n - 1);
    std::vector<int> drawn(n), count(n, 0);
    for (int& r : drawn) {
        r = row(draw);
        ++count[static_cast<std::size_t>(r)];
    }
    for (bool standardise : {false, true}) {
        Data copy{n, p, std::vector<double>(static_cast<std::size_t>(n) * p)};
        for (int j = 1; j <= p; ++j)
            for (int r = 0; r < n; ++r) copy.at(r, j) = d.values[drawn[r] + static_cast<std::size_t>(j - 1) * n];
        if (standardise) data_stdize(&copy.n, &copy.p, copy.values.data(), copy.values.data());
        quillet::cross_products from_counts, from_copy;
        from_counts.form_weighted(d.view(), count.data(), standardise, scripted_rng::hooks());
        from_copy.form(copy.view(), scripted_rng::hooks());
        ASSERT_TRUE(from_counts.finite());
        for (int i = 1; i <= p; ++i) {
            for (int j = 1; j <= p; ++j) {
                const double scale = std::sqrt(static_cast<double>(from_copy.at(i, i) * from_copy.at(j, j)));
                EXPECT_LT(std::fabs(static_cast<double>(from_counts.at(i, j) - from_copy.at(i, j))) / scale, 1e-14)
                    << i << "," << j << " standardise " << standardise;
            }
        }
        // The rows behind the counts are the copy itself, bit for bit.
        quillet::row_fallback lazy(d.view(), drawn.data(), standardise);
        EXPECT_EQ(std::vector<double>(lazy.rows().values, lazy.rows().values + copy.values.size()), copy.values);
    }
}

// The centred cross-products of long data against the two-pass sums in
// extended precision (means refined by the mean of the centred column, then
// the products of the centred values): columns with large means, a column whose spread is a millionth of
// its mean's rounding scale, and near-collinear columns, over several blocks
// of rows and a partial last block, unweighted and with row counts.
TEST(CrossProducts, LongDataMatchTheTwoPassSumsInExtendedPrecision) {
    using wide = quillet::wide;
    const int n = 20001, p = 7;
    std::mt19937 draw(21);
    std::normal_distribution<double> normal(0.0, 1.0);
    Data d{n, p, std::vector<double>(static_cast<std::size_t>(n) * p)};
    for (int r = 0; r < n; ++r) {
        const double a = normal(draw), b = normal(draw), c = normal(draw);
        d.at(r, 1) = a;
        d.at(r, 2) = 1e6 + b;
        d.at(r, 3) = 3e8 + 1e-2 * c;
        d.at(r, 4) = a + 2e-3 * normal(draw);  // condition number about 2e5 with column 1
        d.at(r, 5) = -4e4 + 10 * a - 3 * b;
        d.at(r, 6) = 1e-3 * (b + c);
        d.at(r, 7) = 7.5;
    }
    std::vector<int> count(static_cast<std::size_t>(n));
    std::uniform_int_distribution<int> times(0, 3);
    for (int& c : count) c = times(draw);
    for (bool weighted : {false, true}) {
        const int* w = weighted ? count.data() : nullptr;
        auto weight = [&](int r) -> wide { return w == nullptr ? 1 : w[r]; };
        std::vector<wide> mean(p + 1, 0.0L);
        wide total = 0;
        for (int r = 0; r < n; ++r) total += weight(r);
        for (int j = 1; j <= p; ++j) {
            for (int r = 0; r < n; ++r) mean[j] += weight(r) * d.at(r, j);
            mean[j] /= total;
            wide rest = 0;
            for (int r = 0; r < n; ++r) rest += weight(r) * (d.at(r, j) - mean[j]);
            mean[j] += rest / total;
        }
        auto reference = [&](int i, int j) {
            wide s = 0;
            for (int r = 0; r < n; ++r) s += weight(r) * (d.at(r, i) - mean[i]) * (d.at(r, j) - mean[j]);
            return s;
        };
        quillet::cross_products stats;
        stats.form_weighted(d.view(), w, false, scripted_rng::hooks());
        ASSERT_TRUE(stats.finite());
        EXPECT_EQ(static_cast<double>(stats.observations()), static_cast<double>(total));
        for (int i = 1; i <= p; ++i) {
            const wide sd = std::sqrt(reference(i, i) / total);
            EXPECT_LT(std::fabs(static_cast<double>((stats.mean(i) - mean[i]) / (std::fabs(mean[i]) + sd))), 1e-15)
                << "mean " << i << " weighted " << weighted;
            for (int j = i; j <= p; ++j) {
                const wide expected = reference(i, j);
                const wide scale = std::sqrt(reference(i, i) * reference(j, j));
                if (scale == 0) {
                    EXPECT_EQ(static_cast<double>(stats.at(i, j)), 0.0) << i << "," << j;
                    continue;
                }
                EXPECT_LT(std::fabs(static_cast<double>((stats.at(i, j) - expected) / scale)), 1e-15)
                    << i << "," << j << " weighted " << weighted;
            }
        }
        // Normal equations about zero lose the spread of columns 2 and 3,
        // which vary by less than 1e-5 of their size, and of the constant
        // column 7; only column 7 is constant.
        for (int j = 1; j <= p; ++j) {
            EXPECT_EQ(stats.rounded_away(j), j == 2 || j == 3 || j == 7) << j;
            EXPECT_EQ(stats.degenerate(j), j == 7) << j;
        }
    }
}

TEST(CrossProducts, AColumnWithoutSpreadCannotBeStandardised) {
    Data d = chain_data(20, 3, 2, 0.0);
    for (int r = 0; r < d.n; ++r) d.at(r, 2) = 7.0;
    std::vector<int> count(20, 1);
    quillet::cross_products stats;
    stats.form_weighted(d.view(), count.data(), true, scripted_rng::hooks());
    EXPECT_FALSE(stats.finite());
    stats.form_weighted(d.view(), count.data(), false, scripted_rng::hooks());
    EXPECT_TRUE(stats.finite());
    EXPECT_TRUE(stats.degenerate(2));
    EXPECT_FALSE(stats.degenerate(1));
}

}  // namespace
