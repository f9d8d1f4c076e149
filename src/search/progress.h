// What a long search tells its caller as it goes: the moves made so far and
// the node scores of the current graph.  The search calls it at its safe
// points (once per step, where it also checks for an interrupt); the caller
// decides how often to show anything.
#ifndef QUILLET_SEARCH_PROGRESS_H
#define QUILLET_SEARCH_PROGRESS_H

namespace quillet {

class search_progress {
public:
    // `moves` history rows are in use; node_score holds the p node scores of
    // the current graph (the stand-ins of score/score.h included).
    virtual void step(int moves, const double* node_score, int p) = 0;

protected:
    ~search_progress() = default;
};

}  // namespace quillet

#endif
