// What a long search tells its caller as it goes: the moves made so far and
// the node scores of the current graph.  The search calls it at its safe
// points (once per step, where it also checks for an interrupt); the caller
// decides how often to show anything.
#ifndef QUILLET_SEARCH_PROGRESS_H
#define QUILLET_SEARCH_PROGRESS_H

#include "quillet.h"

namespace quillet {

class search_progress {
public:
    // `moves` history rows are in use; node_score holds the p node scores of
    // the current graph (the stand-ins of score/score.h included).
    virtual void step(int moves, const double* node_score, int p) = 0;

protected:
    ~search_progress() = default;
};

// The total of a graph's node scores as progress shows it: the ordinary
// scores summed, the stand-ins for unsolvable fits and exact fits counted
// apart.  O(p).
struct progress_total {
    double score = 0.0;
    int stand_ins = 0;
};
inline progress_total total_of(const double* node_score, int p) {
    progress_total out;
    for (int j = 0; j < p; ++j) {
        if (node_score[j] == SCORE_UNSOLVABLE || node_score[j] == SCORE_EXACT_FIT) {
            ++out.stand_ins;
            continue;
        }
        out.score += node_score[j];
    }
    return out;
}

}  // namespace quillet

#endif
