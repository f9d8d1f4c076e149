// The statistics path's choice of a step, settled on the row path's numbers.
//
// The statistics scorer and the row scorer give every score change to within
// a rounding bound e (stat_scorer::rounding_bound), but not bit for bit.  Most
// decisions of a step do not depend on those last bits: the candidate rule
// asks whether d - B <= -tol (for tol = 0: d - B < 0), and when the
// statistics' d - B lies further than the rounding of both values from that
// line, the row values give the same answer.  Near a tie they need not: two
// candidates with the same change in exact arithmetic (adding i -> j or
// j -> i between two parentless nodes) are ordered by rounding alone, and
// each path's rounding picks its own.  For those comparisons the deltas are
// formed again as the row path formed them: the same regressions from the
// rows (same routines, same design, same order of the regressors) against the
// row path's own node scores, so the numbers are the row path's bit for bit,
// and the rule is applied to them.
//
// Why the re-checked set is enough.  The scan visits the candidates in the
// row path's order with the same rule; by induction, while every comparison
// so far gave the row path's answer, the running best is the row path's
// running best.  A comparison is then either settled by the statistics'
// values, when both values' row counterparts lie within e (plus the rounding
// of the subtraction) and no value in that range crosses the line, or it is
// decided on the two row values.  A set of candidates (a column of the scan,
// a block of it) is skipped only when its smallest statistics delta m cannot
// win against the running best under the same widening, and every row value
// in it is at least m - e.  A candidate that is not open in the row path (the
// compact search finds that out only for a candidate that would win) is
// dropped before any comparison it could change.  The
// tolerance zeroing |d| < tol cannot split the paths outside this: a delta is
// zeroed or kept by each path alike unless |d| lies within e of tol, and such
// a cell is stored with its row value (settled_delta in search/evaluate.h).  The
// stop test (B >= thr) is widened and re-checked the same way.  So the step
// takes the row path's move whenever the bound holds; candidates whose
// statistics comparisons are settled never need their row values.
#ifndef QUILLET_SEARCH_RECHECK_H
#define QUILLET_SEARCH_RECHECK_H

#include <cmath>
#include <limits>
#include <utility>
#include <vector>

#include "graph/layout.h"
#include "score/score.h"
#include "score/scorers.h"
#include "search/evaluate.h"
#include "search/state.h"

namespace quillet {

namespace recheck_detail {

enum class answer { yes, no, unsure };

// The candidate rule beats(d, b, tol) for row values within `slack` of d and
// of b (slack is the sum of both values' bounds).  Stand-ins (+-Inf, NaN) are
// the same numbers on both paths, since fits the statistics cannot resolve
// are handed to the rows.
inline answer rule_on_rows(double d, double b, double slack, double tol) {
    if (!std::isfinite(d) || !std::isfinite(b)) return beats(d, b, tol) ? answer::yes : answer::no;
    const double line = tol > 0 ? -tol : 0.0;  // beats: d - b <= -tol, or d - b < 0
    const double diff = d - b;
    const double room = slack + 4 * std::numeric_limits<double>::epsilon() * (std::fabs(d) + std::fabs(b));
    if (diff + room < line) return answer::yes;
    if (diff - room > line) return answer::no;
    return answer::unsure;
}

// The stop test value >= thr for a row value within `slack` of `value`.
inline answer stops_on_rows(double value, double thr, double slack) {
    if (!std::isfinite(value) || !std::isfinite(thr)) return value >= thr ? answer::yes : answer::no;
    const double room = slack + 4 * std::numeric_limits<double>::epsilon() * (std::fabs(value) + std::fabs(thr));
    if (value - room >= thr) return answer::yes;
    if (value + room < thr) return answer::no;
    return answer::unsure;
}

}  // namespace recheck_detail

// The best candidate of a step as the row path would find it: the move, the
// statistics' delta of it (what the weighted draw reads) and, when it was
// formed, its row delta.
struct checked_best {
    best_move best;
    bool exact = true;
    double row = NO_BEST_DELTA;
};

// The row path's numbers for the candidates of one step, formed on demand
// and kept for the step.  `Index` tells whether the row path formed a cell's
// delta since the last rescoring of all nodes (scored_since, by cube position).
template <class Index>
class row_recheck {
public:
    row_recheck(stat_scorer& scorer, const search_state& s, const Index& index, double tol)
        : scorer_(scorer), s_(s), index_(index), tol_(tol),
          scores_(static_cast<std::size_t>(s.graph.p > 0 ? s.graph.p : 0), 0.0) {}

    void begin_step() {
        known_.clear();
        bound_ = scorer_.rounding_bound();
    }
    // Whether the row path's numbers are to be formed at all: a scorer that
    // does not follow it settles every choice on its own values.
    bool on_rows() const { return scorer_.follows_rows(); }
    double bound() const { return bound_; }
    bool any_known() const { return !known_.empty(); }
    int rechecked() const { return static_cast<int>(known_.size()); }

    bool known(const oper& move, double* value) const {
        const index_t c = cube(move.from, move.to, move.type, s_.graph.p);
        for (const auto& k : known_)
            if (k.first == c) {
                *value = k.second;
                return true;
            }
        return false;
    }

    // The delta the row path holds in its cache for the open operation `move`:
    // its regressions on the current graph against the node scores it was
    // formed with (those before the last rescoring of all nodes, for a cell
    // not formed since).
    double cached(const oper& move) {
        double value = 0.0;
        if (known(move, &value)) return value;
        const index_t c = cube(move.from, move.to, move.type, s_.graph.p);
        const bool stale = scorer_.has_stale_scores() && !index_.scored_since(c);
        const auto score = [&](int node) {
            scores_[static_cast<std::size_t>(node - 1)] =
                stale ? scorer_.stale_row_score(node) : scorer_.row_score(node);
        };
        score(move.to);
        if (move.type == OPER_REVERSE) score(move.from);
        const row_scorer rows = scorer_.rows();
        int info = 0;
        value = move_delta(rows, s_.graph, scores_.data(), move, tol_, &info);
        known_.emplace_back(c, value);
        return value;
    }

    // The row path's change of the node scores that `move` makes, and the
    // regression status (climb's step record), before the move is applied.
    double step_change(const oper& move, int* status) {
        scores_[static_cast<std::size_t>(move.to - 1)] = scorer_.row_score(move.to);
        if (move.type == OPER_REVERSE)
            scores_[static_cast<std::size_t>(move.from - 1)] = scorer_.row_score(move.from);
        const row_scorer rows = scorer_.rows();
        return refresh_node_scores(rows, s_.graph, move, scores_.data(), status);
    }

    // The value the stop test compares with thr: the statistics' delta when
    // the row delta is sure to fall on the same side, else the row delta.
    double for_stop_test(const oper& move, double value, double thr) {
        double row = 0.0;
        if (move.type < OPER_ADD || move.type > OPER_REVERSE || !on_rows()) return value;
        if (known(move, &row)) return row;
        if (recheck_detail::stops_on_rows(value, thr, bound_) != recheck_detail::answer::unsure)
            return value;
        return cached(move);
    }

private:
    stat_scorer& scorer_;
    const search_state& s_;
    const Index& index_;
    double tol_;
    double bound_ = 0.0;
    std::vector<double> scores_;  // p: the row node scores a row delta subtracts
    std::vector<std::pair<index_t, double>> known_;
};

}  // namespace quillet

#endif
