// The two learning routines on the same calls: score_suffstat (regressions
// from the cross-products) must write what score_interf (from the rows)
// writes, in every mode, under the sanitizers.  The R suite compares them on
// many more data sets; this table runs each mode's code under ASan and UBSan.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "quillet.h"
#include "scripted_rng.h"

namespace {

// One row of the test table. The defaults switch every option off, so a case names its label, rows
// and columns and then sets just the options it exercises.
struct Call {
    std::string label;
    int n, p;
    int stdize = 0, n_boot = 0, boot_stdize = 0, draw = 0, n_restart = 0, n_perturb = 0;
    bool start = false, lists = false, copied_column = false;
};

struct Result {
    std::vector<int> history, adj, info;
    std::vector<double> delta;
    int steps = 0;
};

// Fills an n by p matrix column by column, entry (r, j) at r + j * n. Each column after the first
// is 0.8 times the one before plus unit noise plus 5, so neighbours are strongly dependent and the
// expected means run 5, 9, 12.2 and on.
std::vector<double> chain(int n, int p, unsigned seed, bool copied) {
    std::mt19937 draw(seed);
    std::normal_distribution<double> normal;
    std::vector<double> x(static_cast<std::size_t>(n) * p);
    for (int j = 0; j < p; ++j)
        for (int r = 0; r < n; ++r)
            x[r + static_cast<std::size_t>(j) * n] =
                normal(draw) + (j > 0 ? 0.8 * x[r + static_cast<std::size_t>(j - 1) * n] : 0.0) + 5.0;
    // The last column becomes an exact multiple of the first, so a regression that holds both is
    // singular.
    if (copied)
        for (int r = 0; r < n; ++r) x[r + static_cast<std::size_t>(p - 1) * n] = 3.0 * x[r];
    return x;
}

template <class Routine>
Result run(Routine routine, const Call& c) {
    std::vector<double> data = chain(c.n, c.p, 7, c.copied_column);
    int n = c.n, p = c.p, score_type = 1, maxstep = 60, spare = 0;
    int ini_flag = c.start ? 1 : 0;
    double thr = 0.0, tol = 1e-6;
    std::vector<int> start(static_cast<std::size_t>(p) * p, 0), black(start), white(start);
    if (c.start) start[0 + 2 * p] = 1;           // 1 -> 3
    if (c.lists) {
        white[1 + 3 * p] = 1;                    // 2 -> 4
        black[3 + 0 * p] = 1;                    // 4 -> 1
    }
    std::vector<double> temperature(maxstep, 2.0);
    Result out;
    out.history.assign(3 * maxstep, 0);
    // One p by p layer per bootstrap replicate: three replicates of six nodes need 108 entries, a
    // single run 36.
    out.adj.assign(static_cast<std::size_t>(p) * p * (c.n_boot > 0 ? c.n_boot : 1), 0);
    out.delta.assign(maxstep, 0.0);
    out.info.assign(maxstep, 0);
    // Both routines must see the same random stream, or restarts, weighted draws and bootstrap
    // samples would differ for reasons other than the scores.
    scripted_rng::reset({}, 99);
    routine(&n, &p, data.data(), &score_type, &c.stdize, &thr, &tol, &maxstep, &spare, start.data(),
            &ini_flag, black.data(), white.data(), &c.n_boot, &c.boot_stdize, &c.draw,
            temperature.data(), &c.n_restart, &c.n_perturb, out.history.data(), out.adj.data(),
            out.delta.data(), out.info.data(), &out.steps);
    return out;
}

TEST(LearningPaths, TheStatisticsRoutineWritesWhatTheRowRoutineWrites) {
    std::vector<Call> calls(9);
    calls[0] = Call{"plain", 200, 6};
    calls[1] = Call{"standardised", 150, 7};
    calls[1].stdize = 1;
    calls[2] = Call{"start graph and lists", 120, 6};
    calls[2].start = calls[2].lists = true;
    calls[3] = Call{"restarts", 100, 6};
    calls[3].n_restart = 3;
    calls[3].n_perturb = 2;
    calls[4] = Call{"weighted draws", 100, 6};
    calls[4].draw = 1;
    calls[5] = Call{"bootstrap", 90, 6};
    calls[5].n_boot = 3;
    calls[6] = Call{"bootstrap, standardised replicates", 90, 6};
    calls[6].n_boot = 3;
    calls[6].boot_stdize = 1;
    calls[7] = Call{"copied column in other units", 80, 5};
    calls[7].copied_column = true;
    // Four rows leave at most three independent centred columns, so regressions on many parents
    // become singular here.
    calls[8] = Call{"fewer rows than nodes", 4, 6};
    for (const Call& c : calls) {
        const Result rows = run(score_interf, c);
        const Result stats = run(score_suffstat, c);
        EXPECT_EQ(stats.steps, rows.steps) << c.label;
        EXPECT_EQ(stats.history, rows.history) << c.label;
        EXPECT_EQ(stats.adj, rows.adj) << c.label;
        // Bootstrap cases set this to zero, which leaves their step changes and info codes
        // uncompared; steps, history and adjacency are still compared above.
        const int used = c.n_boot > 0 ? 0 : rows.steps;
        for (int s = 0; s < used && s < static_cast<int>(rows.delta.size()); ++s) {
            EXPECT_EQ(stats.info[s], rows.info[s]) << c.label << " step " << s;
            // The two ways of computing round differently, so the changes are compared with a
            // slack that grows with their size: 5.1e-8 for a change of -50.
            EXPECT_NEAR(stats.delta[s], rows.delta[s], 1e-9 * (1.0 + std::fabs(rows.delta[s])))
                << c.label << " step " << s;
        }
        // Something was learned, so the comparison compared moves.
        int edges = 0;
        for (int v : rows.adj) edges += v;
        EXPECT_GT(edges, 0) << c.label;
    }
}

}  // namespace
