// Draw contracts of sampling, SampleNoReplace and randforest, checked against
// a scripted generator: which item each uniform selects, how many uniforms a
// call consumes and how its GetRNGstate/PutRNGstate bracket is placed.
#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "quillet.h"
#include "graph/layout.h"
#include "scripted_rng.h"

namespace {

using quillet::cube;

// One call of sampling must open exactly one bracket, close it, and take
// `draws` uniforms, all inside it.
void expect_one_bracket(int draws) {
    const auto& rec = scripted_rng::record();
    EXPECT_EQ(rec.draws, draws);
    EXPECT_EQ(rec.opens, 1);
    EXPECT_EQ(rec.closes, 1);
    EXPECT_EQ(rec.draws_outside, 0);
    EXPECT_EQ(rec.nested_opens, 0);
    EXPECT_EQ(rec.draws_beyond_script, 0);
}

struct sampling_case {
    std::string name;
    std::vector<double> weights;  // weights[0] < 0: uniform
    std::vector<double> uniforms;
    std::vector<int> expected;  // drawn items
};

TEST(Sampling, EachUniformSelectsTheFirstIntervalThatHoldsIt) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const std::vector<sampling_case> cases = {
        {"uniform, boundary 1/4 goes to the lower item", {-1, 0, 0, 0}, {0.25, 0.2500001},
         {10, 20}},
        {"uniform, inner boundaries and the ends", {-1, 0, 0, 0}, {0.5, 0.75, 1e-12, 0.999999},
         {20, 30, 10, 40}},
        {"uniform flag ignores garbage in later weights", {-1, nan, -5, 1e300}, {0.3, 0.8},
         {20, 40}},
        {"weights (0, 1) always give the second item", {0, 1}, {1e-12, 0.5, 0.999999},
         {20, 20, 20}},
        {"weights (1, 0) always give the first item", {1, 0}, {1e-12, 0.5, 0.999999},
         {10, 10, 10}},
        {"a zero weight between others is never drawn", {0.5, 0, 0.5}, {0.5, 0.5000001},
         {10, 30}},
        {"weights summing short of u fall to the last item", {0.2, 0.3}, {0.9}, {20}},
    };
    const std::vector<int> items = {10, 20, 30, 40};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        scripted_rng::reset(c.uniforms);
        const int m = static_cast<int>(c.weights.size());
        const int k = static_cast<int>(c.uniforms.size());
        std::vector<int> drawn(k, -7);
        sampling(&m, items.data(), &k, c.weights.data(), drawn.data());
        EXPECT_EQ(drawn, c.expected);
        expect_one_bracket(k);
    }
}

// The item that the interval rule selects, by a plain scan from the first
// interval: the reference for any table, ordered or not.
int item_by_scan(const std::vector<double>& weights, const std::vector<int>& items, double u) {
    const int m = static_cast<int>(items.size());
    std::vector<double> cum(m + 1, 0.0);
    double running = 0.0;
    for (int j = 1; j <= m; ++j) {
        cum[j] = weights[0] < 0 ? j * (1.0 / m) : (running += weights[j - 1]);
    }
    for (int j = 1; j <= m; ++j)
        if (cum[j - 1] <= u && u <= cum[j]) return items[j - 1];
    return items[m - 1];
}

TEST(Sampling, EveryTableSelectsTheSameItemsAsAScanFromTheFirstInterval) {
    std::mt19937 rng(5);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    for (int trial = 0; trial < 300; ++trial) {
        const int m = 1 + static_cast<int>(rng() % 40);
        std::vector<int> items(m);
        for (int j = 0; j < m; ++j) items[j] = 100 + j;
        std::vector<double> weights(m);
        const int kind = trial % 4;  // uniform, normalised, with zeros, with a negative weight
        double total = 0.0;
        for (int j = 0; j < m; ++j) {
            weights[j] = (kind == 2 && rng() % 3 == 0) ? 0.0 : unit(rng);
            total += weights[j];
        }
        for (double& w : weights) w /= total;
        if (kind == 0) weights[0] = -1.0;
        if (kind == 3 && m > 2) weights[1] = -weights[1];
        // Draws at interval boundaries as well as inside them.
        std::vector<double> uniforms;
        double running = 0.0;
        for (int j = 0; j + 1 < m; ++j) {
            running = kind == 0 ? (j + 1) * (1.0 / m) : running + weights[j];
            if (running > 0 && running < 1) uniforms.push_back(running);
        }
        for (int d = 0; d < 20; ++d) uniforms.push_back(unit(rng) * 0.999999 + 1e-9);
        scripted_rng::reset(uniforms);
        const int k = static_cast<int>(uniforms.size());
        std::vector<int> drawn(k, -7);
        sampling(&m, items.data(), &k, weights.data(), drawn.data());
        for (int d = 0; d < k; ++d)
            ASSERT_EQ(drawn[d], item_by_scan(weights, items, uniforms[d]))
                << "trial " << trial << ", u = " << uniforms[d];
    }
}

TEST(Sampling, SingleItemUniformAlwaysReturnsIt) {
    scripted_rng::reset({1e-9, 0.5, 0.999999999});
    const int m = 1, k = 3, item = 42;
    const double uniform = -1.0;
    std::vector<int> drawn(3, 0);
    sampling(&m, &item, &k, &uniform, drawn.data());
    EXPECT_EQ(drawn, std::vector<int>(3, 42));
    expect_one_bracket(3);
}

TEST(Sampling, ZeroOrNegativeDrawCountStillOpensOneBracketAndWritesNothing) {
    for (int k : {0, -3}) {
        SCOPED_TRACE(k);
        scripted_rng::reset();
        const int m = 3;
        const std::vector<int> items = {1, 2, 3};
        const double uniform = -1.0;
        int drawn = -7;
        sampling(&m, items.data(), &k, &uniform, &drawn);
        EXPECT_EQ(drawn, -7);
        expect_one_bracket(0);
    }
}

TEST(Sampling, ManyUniformDrawsConsumeOneUniformEach) {
    // The bootstrap call: n row numbers drawn from 0..n-1; u lands in item ceil(u n).
    const int n = 50;
    std::vector<double> uniforms(n);
    for (int i = 0; i < n; ++i) uniforms[i] = (i * 37 % n + 0.5) / n;
    scripted_rng::reset(uniforms);
    std::vector<int> population(n);
    for (int i = 0; i < n; ++i) population[i] = i;
    const double uniform = -1.0;
    std::vector<int> drawn(n, -1);
    sampling(&n, population.data(), &n, &uniform, drawn.data());
    for (int i = 0; i < n; ++i) EXPECT_EQ(drawn[i], i * 37 % n);
    expect_one_bracket(n);
}

TEST(Sampling, SampleNoReplaceDrawsWithoutReplacementByPartialShuffle) {
    // Hand-traced: pool 0..4; u=0.5 takes 2 (4 moves in), u=0.9 takes 3,
    // u=0.1 takes 0 (4 moves in), u=0.6 takes 1, u=0.3 takes the last, 4.
    scripted_rng::reset({0.5, 0.9, 0.1, 0.6, 0.3});
    std::vector<int> drawn(5, -1), pool(5, -1);
    SampleNoReplace(5, 5, drawn.data(), pool.data());
    EXPECT_EQ(drawn, (std::vector<int>{2, 3, 0, 1, 4}));
    expect_one_bracket(5);

    // k = 1 gives the integer part of u * m.
    scripted_rng::reset({0.73});
    std::vector<int> one(1, -1), pool10(10, -1);
    SampleNoReplace(1, 10, one.data(), pool10.data());
    EXPECT_EQ(one[0], 7);
    expect_one_bracket(1);

    // k = 0 fills the pool and draws nothing, inside one bracket.
    scripted_rng::reset();
    std::vector<int> pool4(4, -1);
    int untouched = -7;
    SampleNoReplace(0, 4, &untouched, pool4.data());
    EXPECT_EQ(untouched, -7);
    EXPECT_EQ(pool4, (std::vector<int>{0, 1, 2, 3}));
    expect_one_bracket(0);
}

TEST(Sampling, SampleNoReplaceWithAllItemsIsAPermutationForAnyStream) {
    for (std::uint64_t seed = 1; seed <= 20; ++seed) {
        scripted_rng::reset({}, seed);
        const int m = 9;
        std::vector<int> drawn(m, -1), pool(m);
        SampleNoReplace(m, m, drawn.data(), pool.data());
        std::sort(drawn.begin(), drawn.end());
        for (int i = 0; i < m; ++i) EXPECT_EQ(drawn[i], i);
        EXPECT_EQ(scripted_rng::record().draws, m);
    }
}

TEST(Sampling, BootstrapReplicateTakesNUniformsThenOnePerWeightedStep) {
    // Two replicates of n = 20 rows, weighted steps at temperature 0 with a
    // threshold no delta reaches: each replicate draws its n row numbers in
    // one bracket, then its first step draws the stay entry (the smallest u)
    // and the search ends there.  Every uniform comes from the script.
    const int n = 20, p = 3, maxstep = 4, n_boot = 2;
    std::vector<double> data(n * p);
    for (int i = 0; i < n * p; ++i) data[i] = std::sin(1.7 * i + 0.3 * (i % 7)) + 0.1 * i;
    std::vector<double> script;
    for (int b = 0; b < n_boot; ++b) {
        for (int r = 0; r < n; ++r) script.push_back((r * 7 % n + 0.5) / n);
        script.push_back(1e-9);
    }
    scripted_rng::reset(script);
    const int score_type = 1, off = 0, on = 1, spare = 0, zero_restarts = 0;
    const double thr = 1e9, tol = 1e-9;
    const std::vector<int> none(p * p, 0);
    const std::vector<double> heat(maxstep, 0.0);
    std::vector<int> history(3 * maxstep, -9), adj_out(p * p * n_boot, -9), info(maxstep, -9);
    std::vector<double> step_delta(maxstep, -9);
    int steps = -77;
    score_interf(&n, &p, data.data(), &score_type, &off, &thr, &tol, &maxstep, &spare,
                 none.data(), &off, none.data(), none.data(), &n_boot, &off, &on, heat.data(),
                 &zero_restarts, &zero_restarts, history.data(), adj_out.data(),
                 step_delta.data(), info.data(), &steps);
    const auto& rec = scripted_rng::record();
    EXPECT_EQ(rec.draws, n_boot * (n + 1));
    EXPECT_EQ(rec.opens, 2 * n_boot);
    EXPECT_EQ(rec.closes, 2 * n_boot);
    EXPECT_EQ(rec.draws_outside, 0);
    EXPECT_EQ(rec.draws_beyond_script, 0);
    EXPECT_EQ(adj_out, std::vector<int>(p * p * n_boot, 0));  // staying adds no edge
    EXPECT_EQ(steps, -77);                                     // not written in bootstrap mode
    EXPECT_EQ(history[0], 0);
    EXPECT_EQ(history[2 * maxstep], OPER_NONE);
}

// ---- randforest ----

// A p x p x 3 cube pair with every cell closed; tests open the cells they need.
struct cubes {
    int p;
    std::vector<int> state;
    std::vector<double> delta;
    explicit cubes(int nodes)
        : p(nodes), state(quillet::cube_size(nodes), STATE_CLOSED),
          delta(quillet::cube_size(nodes), 12345.0) {}
    void open(int from, int to, int type, double d) {
        state[cube(from, to, type, p)] = STATE_OPEN;
        delta[cube(from, to, type, p)] = d;
    }
};

struct draw_result {
    oper move;
    double delta;
};

draw_result draw_once(const cubes& c, int n_candidates, double best, double temperature,
                      double tol, double u) {
    scripted_rng::reset({u});
    oper move{-5, -5, -5};
    double best_delta = best;
    const int step = 0, cells = static_cast<int>(quillet::cube_size(c.p));
    const double spare = 0.0;
    randforest(&c.p, &n_candidates, &best_delta, &temperature, c.state.data(), c.delta.data(),
               &tol, &step, &cells, &spare, &move);
    return {move, best_delta};
}

void expect_move(const oper& got, const oper& want) {
    EXPECT_EQ(got.from, want.from);
    EXPECT_EQ(got.to, want.to);
    EXPECT_EQ(got.type, want.type);
}

TEST(Draw, ZeroTemperatureDrawsEveryEntryInScanOrderWithEqualChance) {
    // Open cells given out of scan order; a tempting open diagonal cell must be skipped.
    cubes c(3);
    c.open(1, 3, OPER_REVERSE, -1.0);
    c.open(2, 1, OPER_ADD, -4.0);
    c.open(1, 2, OPER_DELETE, 3.0);
    c.open(3, 2, OPER_ADD, 0.5);
    c.open(2, 2, OPER_ADD, -100.0);  // diagonal: never a candidate
    // Scan order: layer, then to, then from; the stay entry first.
    const std::vector<oper> table = {{0, 0, 0}, {2, 1, 1}, {3, 2, 1}, {1, 2, 2}, {1, 3, 3}};
    const std::vector<double> deltas = {0.0, -4.0, 0.5, 3.0, -1.0};
    const int K = static_cast<int>(table.size());
    for (int j = 0; j < K; ++j) {
        SCOPED_TRACE(j);
        // Equal weights 1/K: the middle of interval j and just inside its upper end.
        for (double u : {(j + 0.5) / K, (j + 1.0) / K - 1e-9}) {
            const draw_result r = draw_once(c, 4, -4.0, 0.0, 1e-9, u);
            expect_move(r.move, table[j]);
            EXPECT_EQ(r.delta, deltas[j]);
            expect_one_bracket(1);
        }
    }
}

TEST(Draw, WeightsAreExponentialsOfTheGapToTheBestDelta) {
    // b = -3, T = 2, tol = 0.5.  Entries in scan order:
    //   stay: exp(b T) = exp(-6)
    //   {2,1,1} delta -3   : gap 0            -> 1
    //   {3,1,1} delta -2.5 : gap 0.5 = tol -> 0 -> 1   (a gap equal to tol counts as 0)
    //   {1,2,1} delta -1   : gap 2            -> exp(-4)
    cubes c(3);
    c.open(2, 1, OPER_ADD, -3.0);
    c.open(3, 1, OPER_ADD, -2.5);
    c.open(1, 2, OPER_ADD, -1.0);
    const double w[] = {std::exp(-6.0), 1.0, 1.0, std::exp(-4.0)};
    const double total = w[0] + w[1] + w[2] + w[3];
    double upper[4];
    double running = 0.0;
    for (int e = 0; e < 4; ++e) upper[e] = (running += w[e] / total);
    const std::vector<oper> table = {{0, 0, 0}, {2, 1, 1}, {3, 1, 1}, {1, 2, 1}};
    const std::vector<double> deltas = {0.0, -3.0, -2.5, -1.0};
    for (int e = 0; e < 4; ++e) {
        SCOPED_TRACE(e);
        const double lower = e == 0 ? 0.0 : upper[e - 1];
        for (double u : {lower + 1e-12, std::min(upper[e], 1.0 - 1e-12) - 1e-12}) {
            const draw_result r = draw_once(c, 3, -3.0, 2.0, 0.5, u);
            expect_move(r.move, table[e]);
            // The cached change comes back, not the tolerance-adjusted gap.
            EXPECT_EQ(r.delta, deltas[e]);
        }
    }
}

TEST(Draw, OverflowingWeightsStillGiveValidProbabilities) {
    // b = 1, T = -400: the op with delta 3 (gap 2) has exponent 800, which
    // overflows exp.  After the shift it carries almost all the weight, so
    // any u picks it; unshifted weights would be NaN and fall to the last entry.
    cubes c(3);
    c.open(2, 1, OPER_ADD, 3.0);   // first in scan order, the overflowing one
    c.open(1, 2, OPER_ADD, 1.0);   // the best, weight exp(0) before the shift
    for (double u : {1e-9, 0.5, 0.999999}) {
        const draw_result r = draw_once(c, 2, 1.0, -400.0, 1e-9, u);
        expect_move(r.move, {2, 1, 1});
        EXPECT_EQ(r.delta, 3.0);
        expect_one_bracket(1);
    }
    // A positive best delta with a large temperature overflows the stay weight:
    // staying then takes the whole probability.
    cubes s(3);
    s.open(2, 1, OPER_ADD, 400.0);
    s.open(1, 3, OPER_ADD, 401.0);
    for (double u : {1e-9, 0.999999}) {
        const draw_result r = draw_once(s, 2, 400.0, 2.0, 1e-9, u);
        expect_move(r.move, {0, 0, 0});
        EXPECT_EQ(r.delta, 0.0);
    }
}

TEST(Draw, WithNoOpenOperationOnlyTheStayEntryRemains) {
    cubes c(2);
    const draw_result r = draw_once(c, 0, -1.0, 1.0, 1e-9, 0.7);
    expect_move(r.move, {0, 0, 0});
    EXPECT_EQ(r.delta, 0.0);
    expect_one_bracket(1);
}

}  // namespace
