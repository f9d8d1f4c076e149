// The progress of a long climb on R's console (host/console_progress.h).
#define R_NO_REMAP
#include <R_ext/Print.h>

#include "host/console_progress.h"
#include "quillet.h"

namespace quillet {

void console_progress::step(int moves, const double* node_score, int p) {
    const auto now = std::chrono::steady_clock::now();
    if (std::chrono::duration<double>(now - last_).count() < every_) return;
    last_ = now;
    double total = 0.0;
    int stand_ins = 0;
    for (int j = 0; j < p; ++j) {
        if (node_score[j] == SCORE_UNSOLVABLE || node_score[j] == SCORE_EXACT_FIT) {
            ++stand_ins;
            continue;
        }
        total += node_score[j];
    }
    REprintf("\rquillet: %d moves, score %.4f", moves, total);
    if (stand_ins > 0) REprintf(" (%d nodes unsolvable or fitted exactly)", stand_ins);
    shown_ = true;
}

void console_progress::finish() {
    if (shown_) REprintf("\n");
}

}  // namespace quillet
