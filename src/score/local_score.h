// The local score of a node, in one home.  A node regressed by least
// squares on k parents over n observations, with residual sum of squares
// RSS, scores
//     n log(RSS / n) + penalty(k)
// (the data term is twice the negated maximised Gaussian log-likelihood, up
// to a constant; the penalty of the k parents comes from score/penalty.h).
// Lower is better.  Everything that turns a residual sum into a score reads
// it here: the row scorer (bic_cal), the statistics scorer, the family
// scores of the exact and order searches, the parent-set search and its
// branch bounds, the forward selection of the order search's candidate
// lists (by how much a pick lowers the data term), and, in the inverted
// form, the screens of the statistics scorer, of the grow-shrink trees and
// of the widening of the candidate lists, which ask what residual sum a fit
// must reach to score below a bar.
// Another score is another file like this one, giving the same functions.
#ifndef QUILLET_SCORE_LOCAL_SCORE_H
#define QUILLET_SCORE_LOCAL_SCORE_H

#include <cmath>

namespace quillet {

struct local_score {
    // log(RSS / n), the per-observation log residual variance.
    template <class Real>
    static Real log_ratio(Real n, Real rss) {
        return std::log(rss / n);
    }
    // The data term from log(RSS / n): n log(RSS / n).
    template <class Real>
    static Real data_term_of_log(Real n, Real log_rss_ratio) {
        return n * log_rss_ratio;
    }
    // The data term of a fit: n log(RSS / n), in the precision of its
    // arguments.
    template <class Real>
    static Real data_term(Real n, Real rss) {
        return data_term_of_log(n, log_ratio(n, rss));
    }
    // How much the data term falls when a fit's residual sum falls from
    // `before` to `after`: n log(before / after).
    template <class Real>
    static Real data_term_fall(Real n, Real before, Real after) {
        return n * std::log(before / after);
    }
    // The score: the data term plus the penalty of the parents.
    template <class Real>
    static Real score(Real data_term_value, Real penalty) {
        return data_term_value + penalty;
    }
    // The inverse: the residual sum at which a fit whose parents cost
    // `penalty` scores `score_value`; a fit with a larger residual sum scores
    // more.
    static double rss_scoring(double n, double score_value, double penalty) {
        return n * std::exp((score_value - penalty) / n);
    }
};

}  // namespace quillet

#endif
