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

grow_shrink_scratch::grow_shrink_scratch(const cross_products& stats, const std::vector<double>& cov_,
                                         int capacity)
    : fit(stats, 1, capacity), p(stats.nodes()), cov(cov_.data()),
      mark(static_cast<std::size_t>(stats.nodes()) + 1, 0) {
    for (set_fit& f : set_fits) f.fit = family_fit(stats, 1, capacity);
}

grow_shrink_tree::grow_shrink_tree(const family_scorer& scorer, const arc_rules& rules, int node,
                                   double tol, int branches, const std::vector<int>* candidates)
    : scorer_(scorer), rules_(rules), node_(node), tol_(tol), branches_(branches),
      relevant_(static_cast<std::size_t>(rules.p) + 1, 0) {
    for (int u = 1; u <= rules.p; ++u)
        if (u != node && rules.forced(u, node)) forced_.push_back(u);
    set_universe(candidates);
}

void grow_shrink_tree::set_universe(const std::vector<int>* candidates) {
    if (candidates == nullptr) {
        universe_.resize(static_cast<std::size_t>(rules_.p));
        for (int u = 1; u <= rules_.p; ++u) universe_[static_cast<std::size_t>(u - 1)] = u;
    } else {
        universe_ = *candidates;
        universe_.insert(universe_.end(), forced_.begin(), forced_.end());
        universe_.push_back(node_);
        std::sort(universe_.begin(), universe_.end());
        universe_.erase(std::unique(universe_.begin(), universe_.end()), universe_.end());
    }
    self_ = local(node_);
}

void grow_shrink_tree::restrict_to(const std::vector<int>* candidates, grow_shrink_scratch& scratch) {
    set_universe(candidates);
    clear(scratch);
}

void grow_shrink_tree::make_root(grow_shrink_scratch& scratch, order_counters& count) {
    family_fit& fit = scratch.fit;
    fit.reset(node_);
    for (int u : forced_) fit.push(u);
    tree_node root;
    root.score = scorer_.score(fit);
    count.families += 1;
    nodes_.push_back(std::move(root));
    account_structure();
    count.tree_nodes += 1;
}

void grow_shrink_tree::account_structure(double kept_bytes) {
    const double now = static_cast<double>(nodes_.capacity() * sizeof(tree_node)) + kept_bytes +
                       (structure_ - nodes_bytes_);
    const double delta = now - structure_;
    nodes_bytes_ = static_cast<double>(nodes_.capacity() * sizeof(tree_node));
    structure_ = now;
    if (memory_ != nullptr && delta != 0) memory_->add(delta);
}

void grow_shrink_tree::account_lists(double bytes) {
    lists_ += bytes;
    if (memory_ != nullptr) {
        memory_->add(bytes);
        memory_->lists += bytes;
    }
}

void grow_shrink_tree::use_memory(tree_memory* memory) {
    memory_ = memory;
    if (memory_ != nullptr) {
        memory_->add(structure_ + lists_);
        memory_->lists += lists_;
    }
}

void grow_shrink_tree::list_visits(std::vector<std::uint32_t>& visits) const {
    for (const tree_node& t : nodes_)
        if (t.expanded && t.better.capacity() > 0) visits.push_back(t.visits);
}

double grow_shrink_tree::evict_lists(std::uint32_t cut, double most) {
    double freed = 0;
    for (tree_node& t : nodes_) {
        const std::uint32_t seen = t.visits;
        t.visits = seen / 2;
        if (!t.expanded || t.better.capacity() == 0 || seen >= cut || freed >= most) continue;
        const double bytes = list_bytes(t);
        std::vector<candidate>().swap(t.better);
        std::vector<int>().swap(t.ids);
        t.expanded = false;
        t.dropped = true;
        freed += bytes;
        if (memory_ != nullptr) memory_->evicted += 1;
    }
    account_lists(-freed);
    return freed;
}

double grow_shrink_tree::clear(grow_shrink_scratch& scratch) {
    const double freed = structure_ + lists_;
    std::vector<tree_node>().swap(nodes_);
    if (memory_ != nullptr) {
        memory_->held -= freed;
        memory_->lists -= lists_;
    }
    structure_ = nodes_bytes_ = lists_ = 0;
    std::fill(relevant_.begin(), relevant_.end(), 0);
    if (pool_ != nullptr) use_pool(pool_, complete_);
    for (grow_shrink_scratch::screen_levels& held : scratch.screens)
        if (held.node == node_) {
            held.node = 0;
            held.path.clear();
        }
    for (grow_shrink_scratch::set_fit& f : scratch.set_fits)
        if (f.tree == this) f.tree = nullptr;
    return freed;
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

// The score in extended precision of the kept candidate `c` of tree node
// `at` (scored the first time it is asked for).
double grow_shrink_tree::score_of(int at, candidate& c, grow_shrink_scratch& scratch,
                                  order_counters& count) {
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
void grow_shrink_tree::screen_into(int at, std::vector<candidate>& better, grow_shrink_scratch& scratch,
                                   order_counters& count) {
    better.clear();
    const double here = nodes_[static_cast<std::size_t>(at)].score;
    std::vector<int>& path = scratch.expanding;
    path_of(at, path);
    const int k = static_cast<int>(path.size());
    if (k < rules_.parent_limit() && here > -inf && here < inf) {
        const grow_shrink_scratch::screen_levels* levels = screen_of(path, scratch);
        const bool screen = levels != nullptr;
        const std::size_t level = static_cast<std::size_t>(k) * universe_.size();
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
        const std::size_t width = universe_.size();
        for (std::size_t i = 0; i < width; ++i) {
            const int c = universe_[i];
            if (c == node_ || scratch.mark[static_cast<std::size_t>(c)] || rules_.forbidden(c, node_))
                continue;
            if (screen) {
                const double d = partial_d[i], s = partial_s[i];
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
}

// Screens the set of tree node `at` and keeps the candidates of least bound
// (at most kept_most_), linking those whose tree nodes exist already.
void grow_shrink_tree::expand(int at, grow_shrink_scratch& scratch, order_counters& count) {
    std::vector<candidate>& better = scratch.building;
    screen_into(at, better, scratch, count);
    tree_node& t = nodes_[static_cast<std::size_t>(at)];
    const std::size_t most = at == 0 && branches_ > 0 ? better.size() : std::min(better.size(), kept_most_);
    t.better.assign(better.begin(), better.begin() + static_cast<std::ptrdiff_t>(most));
    t.rest_bound = most < better.size() ? better[most].bound : inf;
    t.ids.resize(most);
    for (std::size_t i = 0; i < most; ++i) t.ids[i] = better[i].node;
    t.expanded = true;
    if (t.dropped) {
        // Made again: the candidates that had grown tree nodes get them back,
        // and their scores (the same numbers the first list held).
        if (memory_ != nullptr) memory_->remade += 1;
        for (int c = t.first_child; c >= 0; c = nodes_[static_cast<std::size_t>(c)].next_sibling) {
            const tree_node& below = nodes_[static_cast<std::size_t>(c)];
            for (std::size_t i = 0; i < t.ids.size(); ++i)
                if (t.ids[i] == below.added) {
                    t.better[i].grown = c;
                    t.better[i].score = below.score;
                    break;
                }
        }
    }
    account_lists(list_bytes(t));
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
    const int k = static_cast<int>(path.size());
    const std::size_t pu = static_cast<std::size_t>(rules_.p);
    const std::size_t width = universe_.size();
    const int* cols = universe_.data();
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
    if (slot->node != node_ || slot->rss.size() < need) {
        const std::size_t levels = std::max(need, slot->node == node_ ? slot->rss.size() : std::size_t{0});
        slot->rows.resize(levels * width);
        slot->d.resize(levels * width);
        slot->s.resize(levels * width);
        slot->rss.resize(levels);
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
        for (std::size_t c = 0; c < width; ++c) {
            const std::size_t u = static_cast<std::size_t>(cols[c] - 1);
            d0[c] = scratch.cov[u * pu + u];
            s0[c] = y[u];
        }
        slot->rss[0] = scratch.at(node_, node_);
        slot->node = node_;
    }
    known.resize(same);
    for (int i = static_cast<int>(same); i < k; ++i) {
        const int a = path[static_cast<std::size_t>(i)];
        const std::size_t at_a = static_cast<std::size_t>(local(a));
        const std::size_t iu = static_cast<std::size_t>(i);
        double* row = &slot->rows[iu * width];
        const double* column = &scratch.cov[static_cast<std::size_t>(a - 1) * pu];
        for (std::size_t c = 0; c < width; ++c) row[c] = column[cols[c] - 1];
        // W's columns at the parents are L', so l_im is row m's cell at a.
        for (int m = 0; m < i; ++m) {
            const double* earlier = &slot->rows[static_cast<std::size_t>(m) * width];
            const double lim = earlier[at_a];
            for (std::size_t c = 0; c < width; ++c) row[c] -= lim * earlier[c];
        }
        const double pivot2 = row[at_a];  // the partial sum of squares of the new parent
        if (!(pivot2 > screen_share * scratch.at(a, a))) return nullptr;
        const double pivot = std::sqrt(pivot2);
        for (std::size_t c = 0; c < width; ++c) row[c] /= pivot;
        const double z = row[self_];
        const double* d_before = &slot->d[iu * width];
        const double* s_before = &slot->s[iu * width];
        double* d_after = &slot->d[(iu + 1) * width];
        double* s_after = &slot->s[(iu + 1) * width];
        for (std::size_t c = 0; c < width; ++c) {
            d_after[c] = d_before[c] - row[c] * row[c];
            s_after[c] = s_before[c] - row[c] * z;
        }
        slot->rss[iu + 1] = slot->rss[iu] - z * z;
        known.push_back(a);
    }
    return slot->rss[static_cast<std::size_t>(k)] > screen_share * scratch.at(node_, node_) ? slot : nullptr;
}

// The whole list of tree node `at`, screened again into the scratch, with
// the scores and tree nodes its own (cut) list knows.
grow_shrink_tree::list_view grow_shrink_tree::whole_list(int at, grow_shrink_scratch& scratch,
                                                         order_counters& count) {
    std::vector<candidate>& whole = scratch.whole;
    screen_into(at, whole, scratch, count);
    const tree_node& t = nodes_[static_cast<std::size_t>(at)];
    for (std::size_t i = 0; i < t.better.size() && i < whole.size(); ++i) {
        whole[i].score = t.better[i].score;
        whole[i].grown = t.better[i].grown;
    }
    scratch.whole_ids.resize(whole.size());
    for (std::size_t i = 0; i < whole.size(); ++i) scratch.whole_ids[i] = whole[i].node;
    count.rescreened += 1;
    return list_view{whole.data(), scratch.whole_ids.data(), whole.size(), inf};
}

// The candidate the node-order scan of the grow step at `at` picks among the
// predecessors in `list`.  The walk in bound order stops once the next bound
// exceeds the second best score found: no candidate after it can be among
// the best two.
int grow_shrink_tree::pick_in(int at, const list_view& list, const int* position, int limit,
                              grow_shrink_scratch& scratch, order_counters& count) {
    const double here = nodes_[static_cast<std::size_t>(at)].score;
    const auto before = [&](int u) { return position[u] < limit; };
    candidate* items = list.items;
    // The best two scores that beat `here`, lower first (ties: lower node).
    int first = -1, second = -1;
    const auto lower = [&](int a, int b) {
        const candidate &x = items[a], &y = items[b];
        return x.score < y.score || (x.score == y.score && x.node < y.node);
    };
    bool stopped = false;
    for (std::size_t i = 0; i < list.size; ++i) {
        if (!before(list.ids[i])) continue;
        if (second >= 0 && items[i].bound > items[second].score) {
            stopped = true;
            break;
        }
        const double s = score_of(at, items[i], scratch, count);
        if (!beats(s, here, tol_)) continue;
        const int c = static_cast<int>(i);
        if (first < 0 || lower(c, first)) {
            second = first;
            first = c;
        } else if (second < 0 || lower(c, second)) {
            second = c;
        }
    }
    // A candidate left out of the list could still be among the best two.
    if (!stopped && list.rest_bound < inf && (second < 0 || !(list.rest_bound > items[second].score)))
        return -2;
    if (first < 0) return -1;
    if (second < 0 || items[second].score - items[first].score >= tol_) return first;
    // A near-tie: the scan itself, over the kept predecessors in node order.
    if (list.rest_bound < inf) return -2;
    std::vector<int>& order = scratch.candidates;
    order.clear();
    for (std::size_t i = 0; i < list.size; ++i)
        if (before(items[i].node)) order.push_back(static_cast<int>(i));
    std::sort(order.begin(), order.end(), [&](int a, int b) { return items[a].node < items[b].node; });
    double best = here;
    int pick = -1;
    for (int i : order) {
        const double s = score_of(at, items[i], scratch, count);
        if (beats(s, best, tol_)) {
            best = s;
            pick = i;
        }
    }
    return pick;
}

// The candidate the grow step at `at` adds, or null when none improves: read
// from the tree node's own list, or from its whole list when that is cut
// short of what the step needs.
grow_shrink_tree::candidate* grow_shrink_tree::grow_step(int at, const int* position, int limit,
                                                         grow_shrink_scratch& scratch,
                                                         order_counters& count) {
    tree_node& t = nodes_[static_cast<std::size_t>(at)];
    list_view own{t.better.data(), t.ids.data(), t.better.size(), t.rest_bound};
    int pick = pick_in(at, own, position, limit, scratch, count);
    if (pick >= 0) return &own.items[pick];
    if (pick == -1) return nullptr;
    const list_view whole = whole_list(at, scratch, count);
    pick = pick_in(at, whole, position, limit, scratch, count);
    // The scores the whole list found for the kept candidates stay with them.
    for (std::size_t i = 0; i < t.better.size(); ++i) t.better[i].score = whole.items[i].score;
    if (pick < 0) return nullptr;
    if (static_cast<std::size_t>(pick) < t.better.size()) return &t.better[static_cast<std::size_t>(pick)];
    return &whole.items[pick];
}

// The tree node below `at` whose set adds the candidate `c` (made when new).
// O(1) when the candidate holds its tree node, else a walk over the nodes
// below `at`.
int grow_shrink_tree::child(int at, candidate& c, order_counters& count) {
    if (c.grown >= 0) return c.grown;
    for (int below = nodes_[static_cast<std::size_t>(at)].first_child; below >= 0;
         below = nodes_[static_cast<std::size_t>(below)].next_sibling)
        if (nodes_[static_cast<std::size_t>(below)].added == c.node) {
            c.grown = below;
            return below;
        }
    tree_node t;
    t.up = at;
    t.added = c.node;
    t.score = c.score;
    t.next_sibling = nodes_[static_cast<std::size_t>(at)].first_child;
    const int made = static_cast<int>(nodes_.size());
    nodes_.push_back(std::move(t));  // `c` lives in a list's own storage, which stays put
    c.grown = made;
    nodes_[static_cast<std::size_t>(at)].first_child = made;
    account_structure();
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
    account_structure(static_cast<double>(t.kept.capacity() * sizeof(int)));
    t.kept_score = current;
    t.shrunk = true;
}

// Greedy grow from tree node `at`, then shrink; returns where grow stopped.
int grow_shrink_tree::descend(int at, const int* position, int limit, grow_shrink_scratch& scratch,
                              order_counters& count) {
    for (;;) {
        visit(nodes_[static_cast<std::size_t>(at)]);
        if (!nodes_[static_cast<std::size_t>(at)].expanded) expand(at, scratch, count);
        candidate* pick = grow_step(at, position, limit, scratch, count);
        if (pick == nullptr) break;
        at = child(at, *pick, count);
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
        if (!beats(score_of(0, nodes_[0].better[i], scratch, count), here, tol_)) continue;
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
                descend(child(0, nodes_[0].better[static_cast<std::size_t>(scratch.top[b])], count), position,
                        limit, scratch, count);
            if (beats(score(stop), score(best), tol_)) best = stop;
        }
    }
    if (in_pool >= 0 && beats(pool_->scores[static_cast<std::size_t>(in_pool)], score(best), tol_)) {
        count.pooled += 1;
        best = pooled_at(in_pool);
    }
    if (count.families == scored) count.cache_hits += 1;
    if (memory_ != nullptr) last_used_ = ++memory_->clock;
    return best;
}

}  // namespace quillet
