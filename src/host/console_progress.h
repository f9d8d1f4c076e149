// The progress of a long search on R's console, on R's standard error: the
// climb's moves and score (search/progress.h) and every note a search hands
// its host (host/hooks.h), at most once per interval, and every search's
// final score.  In an interactive session each report overwrites the last on
// one line; elsewhere (Rscript, a log file) each report is a line of its own.
// Called from R's thread only.
#ifndef QUILLET_HOST_CONSOLE_PROGRESS_H
#define QUILLET_HOST_CONSOLE_PROGRESS_H

#include <chrono>

#include "host/hooks.h"
#include "search/progress.h"

namespace quillet {

class console_progress final : public search_progress, public progress_reporter {
public:
    // `every`: seconds between reports; `lines`: a line per report instead
    // of one line overwritten.
    console_progress(double every, bool lines) : every_(every), lines_(lines) {}
    // REprintf only writes; it never jumps out of the search.
    void step(int moves, const double* node_score, int p) override;
    void note(const progress_note& note) override;
    // Ends the line of the last report, if it is still open.
    void finish();

private:
    // Whether a report now would come too soon after the last.
    bool too_soon();
    void show(const char* text, bool final);

    double every_;
    bool lines_;
    std::chrono::steady_clock::time_point last_ = std::chrono::steady_clock::now();
    bool open_ = false;  // an overwritten line is on the console
    int width_ = 0;      // the length of that line
};

}  // namespace quillet

#endif
