// The progress of a long climb on R's console: the moves made and the score
// so far on R's standard error, at most once per interval, from the search's
// safe points (search/progress.h).
#ifndef QUILLET_HOST_CONSOLE_PROGRESS_H
#define QUILLET_HOST_CONSOLE_PROGRESS_H

#include <chrono>

#include "search/progress.h"

namespace quillet {

class console_progress final : public search_progress {
public:
    // `every`: seconds between reports.
    explicit console_progress(double every) : every_(every) {}
    // REprintf only writes; it never jumps out of the search.
    void step(int moves, const double* node_score, int p) override;
    // Ends the line of the last report, if any was shown.
    void finish();

private:
    double every_;
    std::chrono::steady_clock::time_point last_ = std::chrono::steady_clock::now();
    bool shown_ = false;
};

}  // namespace quillet

#endif
