// Grow-shrink trees of the order search (see grow_shrink.h).
#include "order/grow_shrink.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "score/local_score.h"
#include "score/score.h"

namespace quillet {

namespace {

// The screen trusts its double-precision arithmetic only where little
// cancels: every pivot of the parents' factor and of the candidate keeps at
// least this share of the column's sum of squares, and the candidate's fit
// leaves at least this share of the response's.  Elsewhere the candidate is
// scored in extended precision.
constexpr double screen_share = 1e-6;
constexpr double inf = std::numeric_limits<double>::infinity();
// The relative error the screens allow for their residual sums, far above
// what double rounding leaves under those shares; it becomes a margin on the
// score of n * error * S_yy / RSS.
constexpr double screen_error = 1e-7;
constexpr double unknown = std::numeric_limits<double>::quiet_NaN();

// A bound below which a score can be ruled out of beating `score`: a score
// above score - tol / 2 cannot be lower by tol, however its difference rounds.
inline double cannot_beat(double score, double tol) { return score - 0.5 * tol; }

}  // namespace

grow_shrink_scratch::grow_shrink_scratch(const cross_products& stats, int capacity)
    : fit(stats, 1, capacity),
      p(stats.nodes()),
      cov(static_cast<std::size_t>(stats.nodes()) * static_cast<std::size_t>(stats.nodes())),
      mark(static_cast<std::size_t>(stats.nodes()) + 1, 0) {
    for (set_fit& f : set_fits) f.fit = family_fit(stats, 1, capacity);
    for (int j = 1; j <= p; ++j)
        for (int i = 1; i <= p; ++i)
            cov[static_cast<std::size_t>(i - 1) + static_cast<std::size_t>(j - 1) * static_cast<std::size_t>(p)] =
                static_cast<double>(stats.at(i, j));
}

grow_shrink_tree::grow_shrink_tree(const family_scorer& scorer, const arc_rules& rules, int node,
                                   double tol, int branches)
    : scorer_(scorer), rules_(rules), node_(node), tol_(tol), branches_(branches),
      relevant_(static_cast<std::size_t>(rules.p) + 1, 0) {
    for (int u = 1; u <= rules.p; ++u)
        if (u != node && rules.forced(u, node)) forced_.push_back(u);
}

void grow_shrink_tree::make_root(grow_shrink_scratch& scratch, order_counters& count) {
    family_fit& fit = scratch.fit;
    fit.reset(node_);
    for (int u : forced_) fit.push(u);
    tree_node root;
    root.score = scorer_.score(fit);
    count.families += 1;
    nodes_.push_back(std::move(root));
    count.tree_nodes += 1;
}

// The parents of tree node `at` in the order they entered the set: the
// whitelisted ones first, then the grow steps from the root down.
void grow_shrink_tree::path_of(int at, std::vector<int>& path) const {
    path.clear();
    for (int t = at; t > 0; t = nodes_[static_cast<std::size_t>(t)].up)
        path.push_back(nodes_[static_cast<std::size_t>(t)].added);
    path.insert(path.end(), forced_.rbegin(), forced_.rend());
    std::reverse(path.begin(), path.end());
}

// A fit of the set of tree node `at`: one of the scratch's two set fits,
// this tree's if it holds one, else the one used longer ago, brought from
// the path it holds to `at`'s path by dropping the parents after the common
// prefix and adding the rest (so the arithmetic is that of adding the path
// in order from no parents).  O(k^2) per parent added.
family_fit& grow_shrink_tree::fit_set(int at, grow_shrink_scratch& scratch) const {
    grow_shrink_scratch::set_fit* slot = &scratch.set_fits[0];
    if (scratch.set_fits[1].tree == this ||
        (scratch.set_fits[0].tree != this && scratch.set_fits[1].used < scratch.set_fits[0].used))
        slot = &scratch.set_fits[1];
    slot->used = ++scratch.screen_clock;
    if (slot->tree == this && slot->at == at) return slot->fit;
    path_of(at, scratch.path);
    const std::vector<int>& path = scratch.path;
    if (slot->tree != this) {
        slot->fit.reset(node_);
        slot->tree = this;
    }
    std::size_t same = 0;
    const std::vector<int>& held = slot->fit.parents();
    while (same < held.size() && same < path.size() && held[same] == path[same]) ++same;
    while (static_cast<std::size_t>(slot->fit.size()) > same) slot->fit.pop();
    for (std::size_t i = same; i < path.size(); ++i) slot->fit.push(path[i]);
    slot->at = at;
    return slot->fit;
}

// The score in extended precision of the kept candidate `index` of tree
// node `at` (scored the first time it is asked for).
double grow_shrink_tree::score_of(int at, std::size_t index, grow_shrink_scratch& scratch,
                                  order_counters& count) {
    candidate& c = nodes_[static_cast<std::size_t>(at)].better[index];
    if (c.score == c.score) return c.score;
    const family_fit& fit = fit_set(at, scratch);
    wide longer = 0;
    const family_kind kind = fit.try_parent(c.node, &longer);
    count.families += 1;
    c.score = scorer_.score_of(kind, longer, fit.size() + 1);
    return c.score;
}

// Screens every node that may join the set of tree node `at` and keeps
// those that may beat its score, sorted by their bound (ties by node
// number).  The screen runs in double over all candidates at once, O(p k)
// per parent not shared with the last screened set of this node; a
// candidate it cannot judge is scored by the fit at once, O(k^2).
void grow_shrink_tree::expand(int at, grow_shrink_scratch& scratch, order_counters& count) {
    std::vector<candidate> better;
    const double here = nodes_[static_cast<std::size_t>(at)].score;
    std::vector<int> path;
    path_of(at, path);
    const int k = static_cast<int>(path.size());
    if (k < rules_.parent_limit() && here > -inf && here < inf) {
        const int p = rules_.p;
        const grow_shrink_scratch::screen_levels* levels = screen_of(path, scratch);
        const bool screen = levels != nullptr;
        const std::size_t level = static_cast<std::size_t>(k) * static_cast<std::size_t>(p);
        const double* partial_d = screen ? &levels->d[level] : nullptr;
        const double* partial_s = screen ? &levels->s[level] : nullptr;
        const double syy = scratch.at(node_, node_);
        const double rss = screen ? levels->rss[static_cast<std::size_t>(k)] : 0.0;
        const double obs = static_cast<double>(scorer_.observations());
        const double bar = cannot_beat(here, tol_);
        const double step_penalty = scorer_.penalty()(k + 1);
        // The residual sum at which a candidate's score would be `bar`: a
        // candidate whose residual sum, less its error, exceeds it cannot beat.
        const double enough = local_score::rss_scoring(obs, bar, step_penalty);
        const double slack = screen_error * syy;
        for (int u : path) scratch.mark[static_cast<std::size_t>(u)] = 1;
        for (int c = 1; c <= p; ++c) {
            if (c == node_ || scratch.mark[static_cast<std::size_t>(c)] || rules_.forbidden(c, node_))
                continue;
            if (screen) {
                const double d = partial_d[c - 1], s = partial_s[c - 1];
                if (d > screen_share * scratch.at(c, c)) {
                    const double longer = rss - s * s / d;
                    if (longer > screen_share * syy) {
                        if (longer - slack > enough) {
                            count.screened += 1;
                        } else {
                            // log(L / obs) >= log(longer / obs) - slack / longer
                            // for L >= longer - slack, to first order; the
                            // factor 2 covers the rest.
                            const double bound =
                                local_score::score(local_score::data_term(obs, longer), step_penalty) -
                                2.0 * obs * slack / longer;
                            better.push_back(candidate{bound, unknown, c});
                            relevant_[static_cast<std::size_t>(c)] = 1;
                        }
                        continue;
                    }
                }
            }
            // Not judged by the screen: scored now, its score its own bound.
            const family_fit& fit = fit_set(at, scratch);
            wide longer = 0;
            const family_kind kind = fit.try_parent(c, &longer);
            const double score = scorer_.score_of(kind, longer, k + 1);
            count.families += 1;
            if (beats(score, here, tol_)) {
                better.push_back(candidate{score, score, c});
                relevant_[static_cast<std::size_t>(c)] = 1;
            }
        }
        for (int u : path) scratch.mark[static_cast<std::size_t>(u)] = 0;
        std::sort(better.begin(), better.end(), [](const candidate& a, const candidate& b) {
            return a.bound < b.bound || (a.bound == b.bound && a.node < b.node);
        });
    }
    tree_node& t = nodes_[static_cast<std::size_t>(at)];
    t.ids.resize(better.size());
    for (std::size_t i = 0; i < better.size(); ++i) t.ids[i] = better[i].node;
    t.better = std::move(better);
    t.expanded = true;
}

// The screen's terms for the parents `path` of this tree's node, at level
// path.size(): the response's residual sum rss[k] and, for every node c
// (0-based c - 1), d_c = S_cc - w'w and s_c = S_cy - w'z with
// w = L^-1 S[P, c], z = L^-1 S[P, y].  The levels a kept screen of the same
// node shares with `path` are reused; each new level costs O(p k).  Null
// when a pivot or the residual keeps too small a share of its sum of
// squares for double precision to be trusted.
const grow_shrink_scratch::screen_levels* grow_shrink_tree::screen_of(
    const std::vector<int>& path, grow_shrink_scratch& scratch) const {
    const int k = static_cast<int>(path.size()), p = rules_.p;
    const std::size_t pu = static_cast<std::size_t>(p);
    // This node's screen if one is kept, else the one used longest ago.
    grow_shrink_scratch::screen_levels* slot = &scratch.screens[0];
    for (grow_shrink_scratch::screen_levels& held : scratch.screens) {
        if (held.node == node_) {
            slot = &held;
            break;
        }
        if (held.used < slot->used) slot = &held;
    }
    slot->used = ++scratch.screen_clock;
    const std::size_t need = static_cast<std::size_t>(k) + 1;
    if (slot->rss.size() < need) {
        slot->rows.resize(need * pu);
        slot->d.resize(need * pu);
        slot->s.resize(need * pu);
        slot->rss.resize(need);
    }
    std::vector<int>& known = slot->path;
    std::size_t same = 0;
    if (slot->node == node_)
        while (same < known.size() && same < path.size() && known[same] == path[same]) ++same;
    else
        known.clear();
    if (slot->node != node_) {
        // Level 0: no parents.
        double* d0 = &slot->d[0];
        double* s0 = &slot->s[0];
        const double* y = &scratch.cov[static_cast<std::size_t>(node_ - 1) * pu];
        for (int c = 0; c < p; ++c) {
            d0[c] = scratch.cov[static_cast<std::size_t>(c) * pu + static_cast<std::size_t>(c)];
            s0[c] = y[c];
        }
        slot->rss[0] = scratch.at(node_, node_);
        slot->node = node_;
    }
    known.resize(same);
    for (int i = static_cast<int>(same); i < k; ++i) {
        const int a = path[static_cast<std::size_t>(i)];
        const std::size_t iu = static_cast<std::size_t>(i);
        double* row = &slot->rows[iu * pu];
        const double* column = &scratch.cov[static_cast<std::size_t>(a - 1) * pu];
        for (int c = 0; c < p; ++c) row[c] = column[c];
        // W's columns at the parents are L', so l_im is row m's cell at a.
        for (int m = 0; m < i; ++m) {
            const double* earlier = &slot->rows[static_cast<std::size_t>(m) * pu];
            const double lim = earlier[a - 1];
            for (int c = 0; c < p; ++c) row[c] -= lim * earlier[c];
        }
        const double pivot2 = row[a - 1];  // the partial sum of squares of the new parent
        if (!(pivot2 > screen_share * scratch.at(a, a))) return nullptr;
        const double pivot = std::sqrt(pivot2);
        for (int c = 0; c < p; ++c) row[c] /= pivot;
        const double z = row[node_ - 1];
        const double* d_before = &slot->d[iu * pu];
        const double* s_before = &slot->s[iu * pu];
        double* d_after = &slot->d[(iu + 1) * pu];
        double* s_after = &slot->s[(iu + 1) * pu];
        for (int c = 0; c < p; ++c) {
            d_after[c] = d_before[c] - row[c] * row[c];
            s_after[c] = s_before[c] - row[c] * z;
        }
        slot->rss[iu + 1] = slot->rss[iu] - z * z;
        known.push_back(a);
    }
    return slot->rss[static_cast<std::size_t>(k)] > screen_share * scratch.at(node_, node_) ? slot : nullptr;
}

// The candidate the node-order scan of the grow step at `at` picks among the
// predecessors, as an index into its kept list, or -1 when none improves.
// The walk in bound order stops once the next bound exceeds the second best
// score found: no candidate after it can be among the best two.
int grow_shrink_tree::grow_step(int at, const int* position, int limit,
                                grow_shrink_scratch& scratch, order_counters& count) {
    const double here = nodes_[static_cast<std::size_t>(at)].score;
    const auto before = [&](int u) { return position[u] < limit; };
    const std::size_t kept = nodes_[static_cast<std::size_t>(at)].better.size();
    const auto kept_at = [&](std::size_t i) -> const candidate& {
        return nodes_[static_cast<std::size_t>(at)].better[i];
    };
    // The best two scores that beat `here`, lower first (ties: lower node).
    int first = -1, second = -1;
    const auto lower = [&](int a, int b) {
        const candidate &x = kept_at(static_cast<std::size_t>(a)), &y = kept_at(static_cast<std::size_t>(b));
        return x.score < y.score || (x.score == y.score && x.node < y.node);
    };
    const int* ids = nodes_[static_cast<std::size_t>(at)].ids.data();
    for (std::size_t i = 0; i < kept; ++i) {
        if (!before(ids[i])) continue;
        if (second >= 0 && kept_at(i).bound > kept_at(static_cast<std::size_t>(second)).score) break;
        const double s = score_of(at, i, scratch, count);
        if (!beats(s, here, tol_)) continue;
        const int c = static_cast<int>(i);
        if (first < 0 || lower(c, first)) {
            second = first;
            first = c;
        } else if (second < 0 || lower(c, second)) {
            second = c;
        }
    }
    if (first < 0) return -1;
    if (second < 0 ||
        kept_at(static_cast<std::size_t>(second)).score - kept_at(static_cast<std::size_t>(first)).score >= tol_)
        return first;
    // A near-tie: the scan itself, over the kept predecessors in node order.
    std::vector<int>& order = scratch.candidates;
    order.clear();
    for (std::size_t i = 0; i < kept; ++i)
        if (before(kept_at(i).node)) order.push_back(static_cast<int>(i));
    std::sort(order.begin(), order.end(), [&](int a, int b) {
        return kept_at(static_cast<std::size_t>(a)).node < kept_at(static_cast<std::size_t>(b)).node;
    });
    double best = here;
    int pick = -1;
    for (int i : order) {
        const double s = score_of(at, static_cast<std::size_t>(i), scratch, count);
        if (beats(s, best, tol_)) {
            best = s;
            pick = i;
        }
    }
    return pick;
}

// The tree node below `at` whose set adds its kept candidate `index` (made
// when new).  O(1): the candidate holds the tree node once it is made.
int grow_shrink_tree::child(int at, std::size_t index, order_counters& count) {
    const candidate& c = nodes_[static_cast<std::size_t>(at)].better[index];
    if (c.grown >= 0) return c.grown;
    tree_node t;
    t.up = at;
    t.added = c.node;
    t.score = c.score;
    const int made = static_cast<int>(nodes_.size());
    nodes_.push_back(std::move(t));
    nodes_[static_cast<std::size_t>(at)].better[index].grown = made;
    count.tree_nodes += 1;
    return made;
}

bool drop_one_scores(const family_scorer& scorer, int node, const std::vector<int>& set, int from,
                     std::vector<double>& out, std::vector<wide>& factor, std::vector<wide>& inverse) {
    const cross_products& stats = scorer.statistics();
    const int k = static_cast<int>(set.size()), m = k + 1;
    out.assign(static_cast<std::size_t>(k), std::numeric_limits<double>::quiet_NaN());
    if (k == 0) return true;
    factor.assign(static_cast<std::size_t>(m) * static_cast<std::size_t>(m), 0.0L);
    const auto member = [&](int i) { return i < k ? set[static_cast<std::size_t>(i)] : node; };
    const auto cell_of = [&](int i, int j) -> wide& {
        return factor[static_cast<std::size_t>(i) * static_cast<std::size_t>(m) + static_cast<std::size_t>(j)];
    };
    if (stats.observations() < k + 1 || stats.degenerate(node)) return false;
    for (int i = 0; i < m; ++i)
        for (int j = 0; j <= i; ++j) {
            wide v = stats.at(member(i), member(j));
            for (int t = 0; t < j; ++t) v -= cell_of(i, t) * cell_of(j, t);
            if (j < i) {
                cell_of(i, j) = v / cell_of(j, j);
                continue;
            }
            // A pivot the fits would read as collinear, or a fit they would
            // read as exact: left to the fits.
            const wide floor = i < k ? collinear_share : exact_share;
            if (!(v > 1e3L * floor * stats.at(member(i), member(i)))) return false;
            if (i < k && stats.degenerate(member(i))) return false;
            cell_of(i, i) = std::sqrt(v);
        }
    const wide rss = cell_of(k, k) * cell_of(k, k);
    inverse.assign(static_cast<std::size_t>(k) * static_cast<std::size_t>(k), 0.0L);
    const auto inv_of = [&](int i, int c) -> wide& {
        return inverse[static_cast<std::size_t>(i) * static_cast<std::size_t>(k) + static_cast<std::size_t>(c)];
    };
    for (int c = from; c < k; ++c)
        for (int i = c; i < k; ++i) {
            wide v = i == c ? 1.0L : 0.0L;
            for (int t = c; t < i; ++t) v -= cell_of(i, t) * inv_of(t, c);
            inv_of(i, c) = v / cell_of(i, i);
        }
    for (int g = from; g < k; ++g) {
        wide b = 0, h = 0;
        for (int i = g; i < k; ++i) {
            b += inv_of(i, g) * cell_of(k, i);
            h += inv_of(i, g) * inv_of(i, g);
        }
        out[static_cast<std::size_t>(g)] = scorer.score_of(family_kind::ordinary, rss + b * b / h, k - 1);
    }
    return true;
}

// Shrink from the set of tree node `at`: while removing a grown parent lowers
// the score by at least tol, remove the one that lowers it most (node-order
// scan).  Each trial refits the set without that parent in the path's order.
void grow_shrink_tree::shrink(int at, grow_shrink_scratch& scratch, order_counters& count) {
    std::vector<int>& set = scratch.set;
    path_of(at, set);
    const int forced = static_cast<int>(forced_.size());
    double current = nodes_[static_cast<std::size_t>(at)].score;
    if (static_cast<int>(set.size()) > forced && current > -inf && current < inf) {
        family_fit& fit = scratch.fit;
        std::vector<double>& without = scratch.gram;  // trial score by position in `set`
        for (;;) {
            const int k = static_cast<int>(set.size());
            if (!drop_one_scores(scorer_, node_, set, forced, without, scratch.wide_gram,
                                 scratch.wide_inverse)) {
                // Too collinear for the downdate: every trial refitted, the
                // fits sharing prefixes (the set without its i-th parent is
                // the prefix before i, then the parents after i, in order).
                fit.reset(node_);
                for (int i = 0; i < k - 1; ++i) fit.push(set[static_cast<std::size_t>(i)]);
                for (int i = k - 1; i >= forced; --i) {
                    while (fit.size() > i) fit.pop();
                    for (int j = i + 1; j < k; ++j) fit.push(set[static_cast<std::size_t>(j)]);
                    without[static_cast<std::size_t>(i)] = scorer_.score(fit);
                }
            }
            count.families += k - forced;
            // The removals in node order under the tolerance rule.
            std::vector<int>& by_node = scratch.candidates;
            by_node.clear();
            for (int i = forced; i < k; ++i) by_node.push_back(i);
            std::sort(by_node.begin(), by_node.end(), [&](int a, int b) {
                return set[static_cast<std::size_t>(a)] < set[static_cast<std::size_t>(b)];
            });
            double best = current;
            int drop = -1;
            for (int i : by_node) {
                if (beats(without[static_cast<std::size_t>(i)], best, tol_)) {
                    best = without[static_cast<std::size_t>(i)];
                    drop = i;
                }
            }
            if (drop < 0) break;
            set.erase(set.begin() + drop);
            // The kept set's own score: a fit in the path's order.
            fit.reset(node_);
            for (int u : set) fit.push(u);
            current = scorer_.score(fit);
            count.families += 1;
        }
    }
    tree_node& t = nodes_[static_cast<std::size_t>(at)];
    t.kept.assign(set.begin(), set.end());
    std::sort(t.kept.begin(), t.kept.end());
    t.kept_score = current;
    t.shrunk = true;
}

// Greedy grow from tree node `at`, then shrink; returns where grow stopped.
int grow_shrink_tree::descend(int at, const int* position, int limit, grow_shrink_scratch& scratch,
                              order_counters& count) {
    for (;;) {
        if (!nodes_[static_cast<std::size_t>(at)].expanded) expand(at, scratch, count);
        const int pick = grow_step(at, position, limit, scratch, count);
        if (pick < 0) break;
        at = child(at, static_cast<std::size_t>(pick), count);
    }
    if (!nodes_[static_cast<std::size_t>(at)].shrunk) shrink(at, scratch, count);
    return at;
}

// The kept candidates of the root among the predecessors with the
// `branches_` lowest scores that beat the root's (ties: lower node), in
// node order, into scratch.top.
void grow_shrink_tree::first_parents(const int* position, int limit, grow_shrink_scratch& scratch,
                                     order_counters& count) {
    std::vector<int>& top = scratch.top;
    top.clear();
    const double here = nodes_[0].score;
    const std::size_t kept = nodes_[0].better.size();
    const auto lower = [&](int a, int b) {
        const candidate &x = nodes_[0].better[static_cast<std::size_t>(a)],
                        &y = nodes_[0].better[static_cast<std::size_t>(b)];
        return x.score < y.score || (x.score == y.score && x.node < y.node);
    };
    const std::size_t most = static_cast<std::size_t>(branches_);
    for (std::size_t i = 0; i < kept; ++i) {
        const candidate& c = nodes_[0].better[i];
        if (position[c.node] >= limit) continue;
        if (top.size() == most && c.bound > nodes_[0].better[static_cast<std::size_t>(top.back())].score) break;
        if (!beats(score_of(0, i, scratch, count), here, tol_)) continue;
        const int index = static_cast<int>(i);
        if (top.size() == most) {
            if (!lower(index, top.back())) continue;
            top.pop_back();
        }
        top.insert(std::upper_bound(top.begin(), top.end(), index, lower), index);
    }
    std::sort(top.begin(), top.end(), [&](int a, int b) {
        return nodes_[0].better[static_cast<std::size_t>(a)].node < nodes_[0].better[static_cast<std::size_t>(b)].node;
    });
}

void grow_shrink_tree::use_pool(const parent_set_list* pool, bool complete) {
    pool_ = pool;
    complete_ = pool != nullptr && complete;
    pooled_slot_.assign(pool != nullptr ? pool->sets.size() : 0, -1);
    pooled_.clear();
    if (pool == nullptr) return;
    for (const node_set set : pool->sets)
        for (node_set rest = set & pool->free; rest != 0; rest &= rest - 1)
            relevant_[static_cast<std::size_t>(__builtin_ctzll(rest)) + 1] = 1;
}

// The answer of the pool's set `set` (an index into its list).
int grow_shrink_tree::pooled_at(long set) {
    int& slot = pooled_slot_[static_cast<std::size_t>(set)];
    if (slot < 0) {
        pooled_answer answer;
        for (node_set rest = pool_->sets[static_cast<std::size_t>(set)]; rest != 0; rest &= rest - 1)
            answer.parents.push_back(__builtin_ctzll(rest) + 1);
        answer.score = pool_->scores[static_cast<std::size_t>(set)];
        slot = static_cast<int>(pooled_.size());
        pooled_.push_back(std::move(answer));
    }
    return -slot - 1;
}

int grow_shrink_tree::lookup(const int* position, int limit, grow_shrink_scratch& scratch,
                             order_counters& count) {
    count.lookups += 1;
    const double scored = count.families;
    long in_pool = -1;
    if (pool_ != nullptr) {
        node_set before = pool_->required;
        for (node_set rest = pool_->free; rest != 0; rest &= rest - 1) {
            const int u = __builtin_ctzll(rest) + 1;
            if (position[u] < limit) before |= node_bit(u);
        }
        in_pool = pool_->best_within(before);
    }
    if (complete_ && in_pool >= 0) {
        count.pooled += 1;
        count.cache_hits += 1;
        return pooled_at(in_pool);
    }
    if (nodes_.empty()) make_root(scratch, count);
    int best = descend(0, position, limit, scratch, count);
    if (branches_ > 0) {
        // Grow-shrink again from each of the best first parents; a result
        // replaces the running best only when lower by tol.
        first_parents(position, limit, scratch, count);
        for (std::size_t b = 0; b < scratch.top.size(); ++b) {
            const int stop =
                descend(child(0, static_cast<std::size_t>(scratch.top[b]), count), position, limit, scratch, count);
            if (beats(score(stop), score(best), tol_)) best = stop;
        }
    }
    if (in_pool >= 0 && beats(pool_->scores[static_cast<std::size_t>(in_pool)], score(best), tol_)) {
        count.pooled += 1;
        best = pooled_at(in_pool);
    }
    if (count.families == scored) count.cache_hits += 1;
    return best;
}

}  // namespace quillet
