// Fuzz target for the consensus graph score_gshd.  The bytes decode into a
// stack of DAGs, a weight, a threshold, a history length and constraints that
// keep to the routine's contract (an acyclic whitelist with zero diagonal and
// no edge beside its reverse, a blacklist that leaves it alone, adj zero on
// entry).  The result is checked against what a correct consensus must be;
// a violation aborts.
#include <cstdint>
#include <vector>

#include "fuzz_support.h"
#include "quillet.h"

namespace {

using fuzz::at;
using fuzz::exact_array;

// Frequency score of i -> j, as the consensus defines it.
double pair_score(int p, const exact_array<int>& stack, int n_dag, double gamma, int i, int j) {
    int with_edge = 0, with_reverse = 0;
    for (int b = 0; b < n_dag; ++b) {
        const std::size_t base = static_cast<std::size_t>(b) * p * p;
        with_edge += stack[base + at(i, j, p)] == 1;
        with_reverse += stack[base + at(j, i, p)] == 1;
    }
    return static_cast<double>(with_edge) / n_dag + (with_reverse * (1.0 - gamma * 0.5)) / n_dag;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
    FuzzedDataProvider in(bytes, size);
    const int p = in.ConsumeIntegralInRange<int>(1, 10);
    const int n_dag = in.ConsumeIntegralInRange<int>(1, 20);
    const int maxstep = in.ConsumeIntegralInRange<int>(0, 120);
    const double gamma = fuzz::pick_double(in);
    const double gshd_thr = fuzz::pick_double(in);
    const int gshd_spare = in.ConsumeIntegral<int>();
    const int closed_count = in.ConsumeIntegral<int>();  // any start, INT_MAX included
    const std::size_t cells = static_cast<std::size_t>(p) * p;

    exact_array<int> stack(cells * n_dag, 0);
    const int density = in.ConsumeIntegralInRange<int>(1, 4);
    for (int b = 0; b < n_dag; ++b) fuzz::pick_dag(in, p, density, stack.data() + b * cells);

    // Constraints: whitelisted edges forward in a random order, blacklisted
    // cells anywhere off the diagonal except on a whitelisted edge.
    exact_array<int> whitelist(cells, 0), blacklist(cells, 0);
    const std::vector<int> rank = fuzz::pick_ranks(in, p);
    const int white_density = in.ConsumeIntegralInRange<int>(0, 3);
    const int black_density = in.ConsumeIntegralInRange<int>(0, 4);
    for (int j = 1; j <= p; ++j)
        for (int i = 1; i <= p; ++i) {
            const std::size_t c = at(i, j, p);
            const bool white = i != j && rank[i - 1] < rank[j - 1] && white_density > 0 &&
                               in.ConsumeIntegralInRange<int>(0, 9) < white_density;
            whitelist[c] = white ? 1 : (i == j ? 0 : fuzz::pick_non_edge(in));
            const bool black = i != j && !white && black_density > 0 &&
                               in.ConsumeIntegralInRange<int>(0, 7) < black_density;
            blacklist[c] = black ? 1 : (i == j ? 0 : fuzz::pick_non_edge(in));
        }

    exact_array<int> oper_history(static_cast<std::size_t>(maxstep) * 3, -7), adj(cells, 0),
        n_edges(1, -4242);
    score_gshd(&p, stack.data(), &gamma, &n_dag, &maxstep, &gshd_spare, blacklist.data(),
               whitelist.data(), &gshd_thr, oper_history.data(), adj.data(), n_edges.data(),
               &closed_count);

    const int written = n_edges[0];
    FUZZ_REQUIRE(written >= 0 && written <= maxstep, "n_edges outside 0..maxstep");
    FUZZ_REQUIRE(fuzz::binary(cells, adj.data()), "adjacency cell other than 0/1");
    FUZZ_REQUIRE(fuzz::acyclic(p, adj.data()), "consensus graph has a cycle");
    for (std::size_t c = 0; c < cells; ++c) {
        if (whitelist[c] == 1) FUZZ_REQUIRE(adj[c] == 1, "whitelisted edge missing");
        if (blacklist[c] == 1) FUZZ_REQUIRE(adj[c] == 0, "blacklisted edge present");
    }

    // The whitelisted edges head the history in cell order while rows last;
    // every later row is a distinct greedy addition scoring above the
    // threshold, in descending score order.  The rows plus the whitelist are
    // exactly the edges of adj.
    std::vector<int> rebuilt(cells, 0);
    for (std::size_t c = 0; c < cells; ++c) rebuilt[c] = whitelist[c] == 1;
    int k = 0;
    for (int j = 1; j <= p && k < written; ++j)
        for (int i = 1; i <= p && k < written; ++i)
            if (whitelist[at(i, j, p)] == 1) {
                FUZZ_REQUIRE(oper_history[k] == i && oper_history[maxstep + k] == j &&
                                 oper_history[2 * maxstep + k] == OPER_ADD,
                             "whitelisted edges do not head the history in cell order");
                ++k;
            }
    double previous = std::numeric_limits<double>::infinity();
    for (; k < written; ++k) {
        const int f = oper_history[k], t = oper_history[maxstep + k];
        FUZZ_REQUIRE(oper_history[2 * maxstep + k] == OPER_ADD, "history row is not an addition");
        FUZZ_REQUIRE(f >= 1 && f <= p && t >= 1 && t <= p && f != t, "history row names invalid nodes");
        const std::size_t c = at(f, t, p);
        FUZZ_REQUIRE(whitelist[c] != 1 && rebuilt[c] == 0 && rebuilt[at(t, f, p)] == 0,
                     "greedy row repeats an edge or meets its reverse");
        rebuilt[c] = 1;
        const double score = pair_score(p, stack, n_dag, gamma, f, t);
        FUZZ_REQUIRE(score > gshd_thr, "added edge does not score above the threshold");
        FUZZ_REQUIRE(!(score > previous), "greedy additions not in descending score order");
        previous = score;
    }
    FUZZ_REQUIRE(std::equal(rebuilt.begin(), rebuilt.end(), adj.data()),
                 "history rows and whitelist differ from adj");
    for (int r = written; r < maxstep; ++r)
        FUZZ_REQUIRE(oper_history[r] == -7 && oper_history[maxstep + r] == -7 &&
                         oper_history[2 * maxstep + r] == -7,
                     "history row beyond n_edges written");
    return 0;
}
