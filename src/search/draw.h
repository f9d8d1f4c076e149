// The table of a temperature-weighted move draw: the stay entry first, then
// every open operation in scan order with its cached change, each weighed by
// exp(-(delta - best) T).  randforest fills it from the cubes; the compact
// search of search/compact.h fills it from its own state, so both draw alike
// from the same entries.
#ifndef QUILLET_SEARCH_DRAW_H
#define QUILLET_SEARCH_DRAW_H

#include <cstddef>
#include <vector>

#include "host/hooks.h"
#include "quillet.h"
#include "search/standins.h"

namespace quillet {

class draw_table {
public:
    // Starts a table with the stay entry, whose weight is that of a change of 0.
    draw_table(double best, double tol, double heat, std::size_t expected)
        : best_(best), tol_(tol), heat_(heat) {
        moves_.reserve(expected);
        cached_delta_.reserve(expected);
        exponent_.reserve(expected);
        moves_.push_back(oper{OPER_NONE, OPER_NONE, OPER_NONE});
        cached_delta_.push_back(0.0);
        exponent_.push_back(heat_product(best, heat));
    }
    void add(const oper& move, double delta) {
        moves_.push_back(move);
        cached_delta_.push_back(delta);
        exponent_.push_back(draw_exponent(delta, best_, tol_, heat_));
    }
    // Open operations entered (the stay entry aside).
    std::size_t operations() const { return moves_.size() - 1; }
    // Draws one entry with one uniform of the host's (sampling, weighted);
    // writes its move and its cached change (0 for the stay entry: staying
    // changes nothing).
    void draw(oper* move, double* delta, const host_hooks& host) const;

private:
    double best_, tol_, heat_;
    std::vector<oper> moves_;
    std::vector<double> cached_delta_;
    std::vector<double> exponent_;
};

}  // namespace quillet

#endif
