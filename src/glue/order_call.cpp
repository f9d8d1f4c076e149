// The .Call routines of the order search (order_dag() in R) on the prepared
// statistics of a learn, and of the order search's own generator, in the
// order of glue/call_support.h.  The search runs before the vectors sized by
// its results are allocated (start_scores: one per start it ran, which
// `patience` may end early), so a huge count of starts allocates nothing
// before the search begins.
#define R_NO_REMAP
#include <R.h>
#include <Rinternals.h>

#include <cfloat>
#include <chrono>
#include <climits>
#include <cstdint>
#include <limits>
#include <vector>

#include "glue/call_support.h"
#include "glue/calls.h"
#include "graph/arc_rules.h"
#include "host/guard.h"
#include "host/r_hooks.h"
#include "order/order_search.h"
#include "order/shuffle.h"
#include "score/cross_products.h"
#include "score/family.h"

namespace {

using namespace quillet;

// The counters of a search, after `best_start` (an integer) and before
// `seconds`: doubles, which hold counts beyond 2^31.
const char* const counter_names[] = {"moves",       "tucks",         "passes",       "lookups",
                                     "skipped",     "cache_hits",    "families",     "screened",
                                     "tree_nodes",  "pooled",        "pool_sets",    "widened",
                                     "memory_peak", "lists_evicted", "lists_remade", "trees_cleared",
                                     "rescreened",  "finish_score"};
// Taken from the table itself, so a new name changes the count and the static_assert in
// quillet_order_search then asks for its value.
constexpr int counter_count = sizeof counter_names / sizeof counter_names[0];

// Reads the list `limits` into `settings`: the candidate lists' `candidates`,
// `strongest` and `weakness`, the `finish` without them (and its optional
// `finish_strongest`), the trees' `budget` in bytes (NA or 0: none) and the
// candidates a tree node `kept` (0: all), and the starts' `perturb` and
// `patience`.
void read_limits(call_arguments& args, SEXP limits, order_settings& settings) {
    // Returns at once because the lookups below need a list; the settings keep their defaults, and
    // the caller refuses before using them.
    if (TYPEOF(limits) != VECSXP) {
        args.fail("`limits` must be a list of `candidates`, `strongest`, `weakness`, `finish`, "
                  "`budget`, `kept`, `perturb` and `patience`");
        return;
    }
    const auto element = [&](const char* name) { return list_element(limits, name); };
    settings.candidates.most = args.whole(element("candidates"), "limits$candidates", 0, INT_MAX);
    settings.candidates.strongest = args.whole(element("strongest"), "limits$strongest", 0, INT_MAX);
    settings.candidates.weakness = args.number(element("weakness"), "limits$weakness", 0.0, DBL_MAX);
    settings.unlisted_finish = args.flag(element("finish"), "limits$finish");
    const double budget = args.limit(element("budget"), "limits$budget", 0.0);
    // No budget becomes infinity, so the search can compare its memory with one number and needs
    // no separate case.
    settings.budget = budget > 0 ? budget : std::numeric_limits<double>::infinity();
    settings.kept = args.whole(element("kept"), "limits$kept", 0, INT_MAX);
    settings.perturb = args.whole(element("perturb"), "limits$perturb", 0, INT_MAX);
    settings.patience = args.whole(element("patience"), "limits$patience", 0, INT_MAX);
    // Optional: when the element is absent the default of order_settings stays.
    SEXP wide = element("finish_strongest");
    if (!Rf_isNull(wide)) settings.finish_strongest = args.whole(wide, "limits$finish_strongest", 0, INT_MAX);
}

}  // namespace

// Checks all arguments, runs the search into an order_result held by an external pointer, and only
// then allocates and fills R's vectors. After a failure the list holds the status, the fault text
// and `seconds`, while the graph, scores and counters stay unset.
extern "C" SEXP quillet_order_search(SEXP prepared, SEXP node_order, SEXP whitelist,
                                     SEXP blacklist, SEXP max_parents, SEXP penalty, SEXP tol,
                                     SEXP orders, SEXP seed, SEXP branches, SEXP tucks,
                                     SEXP pool, SEXP limits, SEXP run) {
    call_arguments args;
    const prepared_search on =
        args.search_on(prepared, node_order, whitelist, blacklist, max_parents, penalty, tol);
    const int p = on.p;
    order_settings settings;
    settings.tol = on.tol;
    settings.orders = args.whole(orders, "orders", 1, INT_MAX);
    // Goes through 32 unsigned bits so that a negative seed is not sign-extended: -1 becomes
    // 4294967295 and not 2^64 - 1. quillet_node_orders widens its seed the same way, and the two
    // must stay alike for one seed to mean the same in both.
    settings.seed = static_cast<std::uint64_t>(
        static_cast<std::uint32_t>(args.whole(seed, "seed", INT_MIN + 1, INT_MAX)));
    settings.branches = args.whole(branches, "branches", 0, INT_MAX);
    settings.tucks = args.flag(tucks, "tucks");
    settings.pool = args.whole(pool, "pool", 0, INT_MAX);
    read_limits(args, limits, settings);
    const run_settings how = args.run_of(run, "run");
    settings.threads = how.threads;
    if (!args.ok()) return refusal(args);
    // Built after the refusal and outside the barrier, because `settings.host` points into it and
    // it is still needed for finish() once the search has ended or failed.
    console_hooks console(how.progress, how.every, how.lines);
    settings.host = &console.hooks();

    // Started before the allocations, so `seconds` covers the search and the packing of its
    // results, but not the checks.
    const auto began = std::chrono::steady_clock::now();
    result_list out({"adjacency", "score", "node_score", "order", "start_scores", "best_start",
                     "moves", "tucks", "passes", "lookups", "skipped", "cache_hits", "families",
                     "screened", "tree_nodes", "pooled", "pool_sets", "widened", "memory_peak",
                     "lists_evicted", "lists_remade", "trees_cleared", "rescreened", "finish_score",
                     "seconds"});
    SEXP owner = PROTECT(new_owner<order_result>());
    order_result* result = nullptr;
    fault_text fault;
    engine_status status = run_guarded(
        [&] {
            result = own_new<order_result>(owner);
            // Room for a reordered copy of the statistics. It is declared first because `stats`
            // may refer to it, and it has to outlive the scorer built on `stats`.
            cross_products permuted;
            const cross_products& stats = on.holder->data.statistics_in_order(on.order, permuted);
            const penalty_table table(on.rule, static_cast<double>(stats.observations()), p);
            const family_scorer scorer(stats, table);
            order_search(scorer, on.rules, settings, *result);
        },
        &fault);
    console.finish();
    // A failure can arrive in two ways: caught by the barrier, or recorded by the search in its
    // own result. The second is looked at only when the first is absent, since `result` may still
    // be null otherwise. The status is then tested again, so that results are packed only when
    // both are ok.
    if (status == engine_status::ok) {
        status = result->status;
        fault = result->fault;
    }
    if (status == engine_status::ok) {
        int* adjacency = out.integer_matrix("adjacency", p, p);
        std::copy(result->adjacency.begin(), result->adjacency.end(), adjacency);
        *out.doubles("score", 1) = result->score;
        double* node_score = out.doubles("node_score", p);
        std::copy(result->node_score.begin(), result->node_score.end(), node_score);
        int* best_order = out.integers("order", p);
        std::copy(result->order.begin(), result->order.end(), best_order);
        // The number of starts that ran, which can be below `orders` when `patience` ends the
        // search early.
        const R_xlen_t starts = static_cast<R_xlen_t>(result->start_score.size());
        double* start_scores = out.doubles("start_scores", starts);
        std::copy(result->start_score.begin(), result->start_score.end(), start_scores);
        out.set("best_start", Rf_ScalarInteger(result->best_start));
        const order_counters& c = result->count;
        const tree_memory_figures& m = result->memory;
        const double values[] = {c.moves,      c.tucks,    c.passes,   c.lookups,    c.skipped,
                                 c.cache_hits, c.families, c.screened, c.tree_nodes, c.pooled,
                                 c.pool_sets,  c.widened,  m.peak,     m.evicted,    m.remade,
                                 m.trees_cleared, c.rescreened, result->finish_score};
        // The assertion compares only the number of values. Their order must be kept equal to that
        // of counter_names by hand, or a figure is returned under the wrong name.
        static_assert(sizeof values / sizeof values[0] == counter_count, "one value per counter");
        for (int i = 0; i < counter_count; ++i) out.set(counter_names[i], Rf_ScalarReal(values[i]));
    }
    out.set("seconds", Rf_ScalarReal(
                           std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count()));
    out.status(status, fault.text);
    UNPROTECT(1);
    return out.finish();
}

// Gives the node orders of starts 1 to k as the columns of a p x k matrix. p or k may be 0, which
// gives an empty matrix.
extern "C" SEXP quillet_node_orders(SEXP p_nodes, SEXP k_orders, SEXP seed) {
    call_arguments args;
    const int p = args.whole(p_nodes, "p", 0, INT_MAX);
    const int k = args.whole(k_orders, "k", 0, INT_MAX);
    const int mixed_seed = args.whole(seed, "seed", INT_MIN + 1, INT_MAX);
    // Multiplied in double because the product of two ints can overflow: 2,000,000,000 nodes and
    // as many orders make 4e18 cells, above the limit of 2^52 on 64-bit R.
    if (args.ok() && static_cast<double>(p) * k > static_cast<double>(R_XLEN_T_MAX))
        args.fail("%d orders of %d nodes are more cells than an R matrix holds", k, p);
    if (!args.ok()) return refusal(args);
    const auto mixed = static_cast<std::uint64_t>(static_cast<std::uint32_t>(mixed_seed));
    result_list out({"orders"});
    int* cells = out.integer_matrix("orders", p, k);
    fault_text fault;
    const engine_status status = run_guarded(
        [&] {
            for (int start = 1; start <= k; ++start) {
                const std::vector<int> perm = start_permutation(p, mixed, start);
                // Starts count from 1 and columns from 0. The cast comes before the
                // multiplication, so the offset is computed in size_t: with p = 4, start 3 begins
                // at cell 8.
                std::copy(perm.begin(), perm.end(), cells + static_cast<std::size_t>(start - 1) * p);
            }
        },
        &fault);
    out.status(status, fault.text);
    return out.finish();
}
