// The progress of a long search on R's console (host/console_progress.h).
#define R_NO_REMAP
#include <R_ext/Print.h>

#include <cmath>
#include <cstdio>
#include <type_traits>

#include "host/console_progress.h"

namespace quillet {

// It lives in the frames of .Call routines while R allocates, where an R
// error would skip its destructor.
static_assert(std::is_trivially_destructible<console_progress>::value,
              "console_progress holds nothing to release");

namespace {

// "score 123.4567", or nothing for a score that is not a number.
int put_score(char* out, int room, const char* label, double score) {
    if (std::isnan(score) || room <= 0) return 0;
    const int made = std::snprintf(out, static_cast<std::size_t>(room), ", %s %.4f", label, score);
    // snprintf returns the length the whole text needs, even when it was cut, so the result is
    // capped at room - 1 and a caller adding it to its offset lands on the terminator. ", score
    // 123.4567" needs 16 characters; with room 10 the result is 9.
    return made < 0 ? 0 : (made < room ? made : room - 1);
}

}  // namespace

bool console_progress::too_soon() {
    const auto now = std::chrono::steady_clock::now();
    if (std::chrono::duration<double>(now - last_).count() < every_) return true;
    // Only a report that is due moves last_, so calls turned away in between do not postpone the
    // next one.
    last_ = now;
    return false;
}

void console_progress::show(const char* text, bool final) {
    if (lines_) {
        REprintf("%s\n", text);
        return;
    }
    int length = 0;
    while (text[length] != '\0') ++length;
    // Spaces over what is left of a longer line before.
    const int pad = width_ > length ? width_ - length : 0;
    // The carriage return rewrites the same console line: a text of 22 characters after one of 30
    // is followed by 8 spaces.
    REprintf("\r%s%*s", text, pad, "");
    width_ = length;
    open_ = true;
    if (final) finish();
}

void console_progress::step(int moves, const double* node_score, int p) {
    if (too_soon()) return;
    const progress_total total = total_of(node_score, p);
    char text[200];
    int at = std::snprintf(text, sizeof text, "quillet: climb, %d moves, score %.4f", moves, total.score);
    // When the first part was cut, `at` is at least the buffer's size, and the unsigned
    // subtraction below could wrap.
    if (total.stand_ins > 0 && at > 0 && at < static_cast<int>(sizeof text))
        std::snprintf(text + at, sizeof text - static_cast<std::size_t>(at),
                      " (%d nodes unsolvable or fitted exactly)", total.stand_ins);
    show(text, false);
}

void console_progress::note(const progress_note& note) {
    // A final note is shown whatever the interval, and leaves last_ untouched.
    if (!note.final && too_soon()) return;
    char text[240];
    const int room = static_cast<int>(sizeof text);
    int at = std::snprintf(text, sizeof text, "quillet: %s", note.stage);
    if (at < 0) return;
    if (note.index > 0 && at < room)
        at += std::snprintf(text + at, static_cast<std::size_t>(room - at), note.count > 0 ? " %d of %d" : " %d",
                            note.index, note.count);
    // Back onto the terminator after a cut, so that the next append starts inside the buffer with
    // at least one byte of room.
    if (at >= room) at = room - 1;
    if (note.unit != nullptr && note.unit[0] != '\0' && at < room)
        at += std::snprintf(text + at, static_cast<std::size_t>(room - at), " %s", note.unit);
    if (at >= room) at = room - 1;
    if (note.final) {
        if (at < room) at += std::snprintf(text + at, static_cast<std::size_t>(room - at), " done");
        if (at >= room) at = room - 1;
        at += put_score(text + at, room - at, "final score", note.score);
    } else {
        at += put_score(text + at, room - at, "score", note.score);
        at += put_score(text + at, room - at, "best", note.best);
    }
    show(text, note.final);
}

void console_progress::finish() {
    // A second call prints nothing, and with width_ at 0 the next line gets no padding.
    if (open_) REprintf("\n");
    open_ = false;
    width_ = 0;
}

}  // namespace quillet
