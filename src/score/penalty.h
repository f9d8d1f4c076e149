// The penalty a node score pays for its parents.  Every node is scored
// n log(RSS / n) + penalty(k), k its number of parents, lower is better:
//
//   bic         k log(n)                                  (the default)
//   ebic        k log(n) + 2 gamma log C(p - 1, k)        (Foygel and Drton,
//               NIPS 2010: the extended BIC, which also pays for the number of
//               parent sets of size k a node could have among the p - 1 others)
//   multiplier  c k log(n), for a multiplier c >= 0
//   none        0, the unpenalised log-likelihood score
//
// The penalty depends on k only, so it is tabulated once per data set.
#ifndef QUILLET_SCORE_PENALTY_H
#define QUILLET_SCORE_PENALTY_H

#include <cmath>
#include <cstddef>
#include <vector>

namespace quillet {

enum class penalty_kind { bic = 1, none = 2, ebic = 3, multiplier = 4 };

struct penalty {
    penalty_kind kind = penalty_kind::bic;
    double gamma = 0.5;       // ebic only
    double multiplier = 1.0;  // multiplier only

    // The score_type of the exported routines: 1 BIC, 2 unpenalised.
    static penalty of_score_type(int score_type) {
        penalty out;
        out.kind = score_type == 2 ? penalty_kind::none : penalty_kind::bic;
        return out;
    }
};

// penalty(k) for k = 0..p-1 parents, with n observations and p nodes.
class penalty_table {
public:
    penalty_table() = default;
    penalty_table(const penalty& rule, double n, int p) : rule_(rule) {
        const int most = p > 0 ? p : 1;
        value_.assign(static_cast<std::size_t>(most), 0.0);
        const double log_n = std::log(n);
        for (int k = 0; k < most; ++k) {
            double v = 0.0;
            switch (rule.kind) {
                case penalty_kind::bic: v = k * log_n; break;
                case penalty_kind::none: v = 0.0; break;
                case penalty_kind::multiplier: v = rule.multiplier * k * log_n; break;
                case penalty_kind::ebic:
                    // log C(p - 1, k) by the log-gamma function.
                    v = k * log_n + 2.0 * rule.gamma *
                                        (std::lgamma(static_cast<double>(p)) -
                                         std::lgamma(static_cast<double>(k) + 1.0) -
                                         std::lgamma(static_cast<double>(p - k)));
                    break;
            }
            value_[static_cast<std::size_t>(k)] = v;
        }
    }
    // Penalty of a node with k parents (0 <= k < p).
    double operator()(int k) const { return value_[static_cast<std::size_t>(k)]; }
    const penalty& rule() const { return rule_; }
    // True for the plain BIC penalty k log(n), the exported routines' score type 1.
    bool is_bic() const { return rule_.kind == penalty_kind::bic; }

private:
    penalty rule_;
    std::vector<double> value_;
};

}  // namespace quillet

#endif
