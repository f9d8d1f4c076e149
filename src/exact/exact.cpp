// The entry point of the exact search (see exact.h).
#include "exact/exact.h"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "score/parent_sets.h"
#include "exact/subsets.h"
#include "host/guard.h"
#include "graph/layout.h"
#include "parallel/workers.h"

namespace quillet {

namespace {

// Within the limits, and within the nodes the tables can index whatever the
// limits (an infinite estimate is within infinite limits).
bool within_limits(int p, const exact_estimate& estimate, const exact_settings& settings) {
    return p <= exact_most_nodes && estimate.bytes <= settings.memory_limit &&
           estimate.seconds <= settings.time_limit;
}

// The parent sets of every node, a node a piece of a worker pool of
// `threads` threads: each node's list depends on the node alone, and the
// counts are added in node order, so they are the same for every count.
// The nodes under way at once hold their tables of the budget together.
void collect_all(const family_scorer& scorer, const arc_rules& rules, double tol, int threads,
                 memory_budget& budget, std::vector<parent_set_list>& lists, exact_result& result,
                 const host_hooks& host) {
    const int p = scorer.nodes();
    lists.assign(static_cast<std::size_t>(p), parent_set_list{});
    std::vector<parent_set_counts> counts(static_cast<std::size_t>(p));
    worker_pool pool(std::min(threads, p));
    int done = 0;
    pool.run(
        p, host, nullptr,
        [&](int k, const host_hooks& hooks) {
            collect_parent_sets(scorer, rules, k + 1, tol, budget, lists[static_cast<std::size_t>(k)],
                                counts[static_cast<std::size_t>(k)], hooks);
        },
        [&](int) {
            progress_note note;
            note.stage = "exact search: parent sets of";
            note.index = ++done;
            note.count = p;
            note.unit = "nodes";
            report_progress(host, note);
        });
    for (const parent_set_counts& c : counts) {
        result.families_scored += c.visited;
        result.parent_sets_kept += c.kept;
    }
}

void run(const family_scorer& scorer, const arc_rules& rules, double tol, int threads,
         memory_budget& budget, exact_result& result, const host_hooks& host) {
    const int p = scorer.nodes();
    const auto start = std::chrono::steady_clock::now();
    std::vector<parent_set_list> lists;
    collect_all(scorer, rules, tol, threads, budget, lists, result, host);
    const auto collected = std::chrono::steady_clock::now();
    result.seconds_parent_sets = std::chrono::duration<double>(collected - start).count();
    std::vector<node_set> parents;
    const double least = best_dag(lists, tol, budget, parents, host);
    result.seconds_subsets =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - collected).count();
    if (!(least < std::numeric_limits<double>::infinity())) {
        result.status = engine_status::infeasible;
        return;
    }
    result.adjacency.assign(static_cast<std::size_t>(matrix_size(p)), 0);
    result.node_score.assign(static_cast<std::size_t>(p), 0.0);
    result.score = 0.0;
    for (int node = 1; node <= p; ++node) {
        const parent_set_list& list = lists[static_cast<std::size_t>(node) - 1];
        const node_set set = parents[static_cast<std::size_t>(node) - 1];
        for (int from = 1; from <= p; ++from)
            if ((set & node_bit(from)) != 0) result.adjacency[static_cast<std::size_t>(cell(from, node, p))] = 1;
        // The list holds the set: it was read back from there.
        for (std::size_t i = 0; i < list.sets.size(); ++i)
            if (list.sets[i] == set) {
                result.node_score[static_cast<std::size_t>(node) - 1] = list.scores[i];
                break;
            }
        result.score += result.node_score[static_cast<std::size_t>(node) - 1];
    }
    progress_note done;
    done.stage = "exact search";
    done.score = result.score;
    done.final = true;
    report_progress(host, done);
}

}  // namespace

void exact_search(const family_scorer& scorer, const arc_rules& rules,
                  const exact_settings& settings, exact_result& result) noexcept {
    const auto start = std::chrono::steady_clock::now();
    result = exact_result{};
    const int p = scorer.nodes();
    const double tol = settings.tol >= 0 ? settings.tol : 0.0;
    if (rules.p != p) {
        result.status = engine_status::infeasible;
        return;
    }
    memory_budget budget(settings.memory_limit);
    // The body sets the statuses of the search itself; the barrier's are
    // those of what it threw.
    const engine_status thrown = run_guarded(
        [&] {
            result.estimate = estimate_exact(rules, static_cast<double>(scorer.observations()));
            if (!within_limits(p, result.estimate, settings)) {
                result.status = engine_status::refused;
                return;
            }
            try {
                run(scorer, rules, tol, settings.threads, budget, result, host_of(settings));
            } catch (const over_memory_limit&) {
                result.status = engine_status::over_limit;
            }
        },
        &result.fault);
    if (thrown != engine_status::ok) result.status = thrown;
    if (result.status != engine_status::ok) {
        std::vector<int>().swap(result.adjacency);
        std::vector<double>().swap(result.node_score);
        result.score = 0;
    }
    result.bytes_used = budget.peak();
    result.seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace quillet
