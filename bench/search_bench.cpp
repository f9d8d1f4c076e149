// Times the hill climb of the statistics path apart from everything around
// it: simulated data (a random DAG of in-degree 2 over a random node order,
// arc weights uniform on +-[0.5, 1], unit normal noise, standardised
// columns, as bench/simulate.R draws them but from C++'s generator), the
// cross-products formed once (timed on their own), then one search from the
// empty graph with the R function's defaults (threshold 0, tol 1e-6, at most
// max(200, 10 p) moves).  Built and run by bench/search.sh.
//   search_bench P N [compact|cubes] [MAX_PARENTS] [SEED] [MAX_STEPS]
// `cubes` runs the cube search of the .C routines with the same
// statistics scorer (the search before the compact state); MAX_STEPS cuts the
// search short (for the time per move of a very large case).  Prints one line
// of tab-separated figures; memory is the peak resident size above the
// resident size once data and statistics exist, per p^2.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "score/cross_products.h"
#include "score/scorers.h"
#include "search/climb.h"
#include "search/compact.h"
#include "search/search.h"
#include "scripted_rng.h"

namespace {

long status_kb(const char* field) {
    FILE* f = std::fopen("/proc/self/status", "r");
    char line[256];
    long value = -1;
    const std::size_t length = std::strlen(field);
    while (f != nullptr && std::fgets(line, sizeof line, f) != nullptr)
        if (std::strncmp(line, field, length) == 0) value = std::atol(line + length + 1);
    if (f != nullptr) std::fclose(f);
    return value;
}

void reset_peak() {
    FILE* f = std::fopen("/proc/self/clear_refs", "w");
    if (f != nullptr) {
        std::fputs("5", f);
        std::fclose(f);
    }
}

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

std::vector<double> simulate(int p, int n, unsigned seed) {
    std::mt19937_64 gen(seed);
    std::vector<int> order(static_cast<std::size_t>(p));
    for (int v = 0; v < p; ++v) order[static_cast<std::size_t>(v)] = v;
    std::shuffle(order.begin(), order.end(), gen);
    const double prob = std::min(1.0, 4.0 / (p - 1));
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    std::normal_distribution<double> noise(0.0, 1.0);
    std::vector<double> data(static_cast<std::size_t>(n) * p);
    std::vector<double> x(static_cast<std::size_t>(n));
    for (int k = 0; k < p; ++k) {
        const int j = order[static_cast<std::size_t>(k)];
        for (double& v : x) v = noise(gen);
        for (int e = 0; e < k; ++e) {
            if (unit(gen) >= prob) continue;
            const double w = (0.5 + 0.5 * unit(gen)) * (unit(gen) < 0.5 ? -1.0 : 1.0);
            const double* parent = &data[static_cast<std::size_t>(order[static_cast<std::size_t>(e)]) * n];
            for (int r = 0; r < n; ++r) x[static_cast<std::size_t>(r)] += w * parent[r];
        }
        double mean = 0.0, ss = 0.0;
        for (double v : x) mean += v;
        mean /= n;
        for (double v : x) ss += (v - mean) * (v - mean);
        const double sd = std::sqrt(ss / (n - 1));
        double* column = &data[static_cast<std::size_t>(j) * n];
        for (int r = 0; r < n; ++r) column[r] = (x[static_cast<std::size_t>(r)] - mean) / sd;
    }
    return data;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: search_bench P N [compact|cubes] [MAX_PARENTS] [SEED] [MAX_STEPS]\n");
        return 2;
    }
    const int p = std::atoi(argv[1]);
    const int n = std::atoi(argv[2]);
    const std::string mode = argc > 3 ? argv[3] : "compact";
    const int max_parents = argc > 4 ? std::atoi(argv[4]) : -1;
    const unsigned seed = argc > 5 ? static_cast<unsigned>(std::atoi(argv[5])) : 1u;

    const std::vector<double> data = simulate(p, n, seed);
    const quillet::dataset rows{n, p, data.data()};
    const auto formed = std::chrono::steady_clock::now();
    quillet::cross_products stats;
    stats.form(rows, scripted_rng::hooks());
    const double stats_time = seconds_since(formed);
    quillet::row_fallback fallback(rows);
    quillet::stat_scorer scorer(stats, fallback, quillet::score_settings{1});

    const int maxstep = argc > 6 ? std::atoi(argv[6]) : std::max(200, 10 * p);
    std::vector<int> history(3 * static_cast<std::size_t>(maxstep)), adj(static_cast<std::size_t>(p) * p);
    std::vector<double> step_delta(static_cast<std::size_t>(maxstep));
    std::vector<int> step_info(static_cast<std::size_t>(maxstep));
    const quillet::search_record record{history.data(), maxstep, step_delta.data(), step_info.data()};
    quillet::search_settings settings;
    settings.host = &scripted_rng::hooks();
    settings.thr = -0.0;
    settings.tol = 1e-6;
    settings.maxstep = maxstep;
    settings.max_parents = max_parents;
    // Blacklist and whitelist as the R function passes them: p x p zeros.
    std::vector<int> none(static_cast<std::size_t>(p) * p, 0);
    settings.blacklist = none.data();

    const long before_kb = status_kb("VmRSS");
    reset_peak();
    const auto started = std::chrono::steady_clock::now();
    oper last{OPER_INITIAL, OPER_INITIAL, OPER_INITIAL};
    int rows_used = 0;
    long long screened = 0, screened_formed = 0, formed_at_once = 0;
    quillet::stop_reason reason = quillet::stop_reason::local_optimum;
    if (mode == "cubes") {
        quillet::dag_store graph(p, adj.data());
        quillet::op_cache_store cache(p);
        std::vector<double> node_score(static_cast<std::size_t>(p));
        const quillet::dag g = graph.view();
        const int n_white = quillet::set_up_constraints(g, cache.view(), none.data(), none.data(), record);
        scorer.score_all(g, node_score.data());
        const quillet::search_state s{g, cache.view(), node_score.data()};
        rows_used = quillet::climb(scorer, settings, s, record, last, n_white, &reason);
    } else {
        quillet::compact_state state(p, adj.data());
        const int n_white = quillet::set_up_compact(state, nullptr, nullptr, nullptr, false, record);
        scorer.score_all(state.graph(), state.node_score());
        quillet::compact_search<quillet::stat_scorer> search(scorer, settings, state);
        rows_used = search.climb(record, last, n_white, &reason);
        screened = search.additions_screened();
        screened_formed = search.screened_formed();
        formed_at_once = search.additions_formed();
    }
    const double search_time = seconds_since(started);
    const long peak_kb = status_kb("VmHWM");
    int moves = 0, arcs = 0;
    for (int r = 0; r < rows_used; ++r) moves += history[static_cast<std::size_t>(2 * maxstep + r)] > 0;
    for (int v : adj) arcs += v == 1;
    const double p2 = static_cast<double>(p) * p;
    const char* why = reason == quillet::stop_reason::local_optimum ? "local optimum"
                      : reason == quillet::stop_reason::step_limit  ? "step limit"
                                                                    : "no move drawn";
    std::printf("p\tn\tmode\tmax_parents\tstats_s\tsearch_s\tmoves\tarcs\tms_per_move\tsearch_bytes_per_p2\trow_fits\tformed\tscreened\tscreened_formed\tstop\n");
    std::printf("%d\t%d\t%s\t%d\t%.3f\t%.3f\t%d\t%d\t%.4f\t%.2f\t%lld\t%lld\t%lld\t%lld\t%s\n", p, n, mode.c_str(),
                max_parents, stats_time, search_time, moves, arcs,
                moves > 0 ? 1000.0 * search_time / moves : 0.0,
                1024.0 * static_cast<double>(peak_kb - before_kb) / p2, scorer.row_fits(), formed_at_once, screened,
                screened_formed, why);
    return 0;
}
