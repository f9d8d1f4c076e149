// What the .C boundary takes for granted about include/quillet.h, checked when
// the library is compiled rather than discovered as corrupted memory at run
// time.  R hands every argument over as a pointer to the data of an integer
// (32-bit int) or double vector, so the shared types must have exactly those
// layouts: an `oper` record is an integer vector of length 3.
#include <climits>
#include <cstddef>

#include "quillet.h"

static_assert(sizeof(int) * CHAR_BIT == 32, "R's integer vectors hold 32-bit ints");
static_assert(sizeof(double) == 8, "R's double vectors hold 64-bit doubles");
static_assert(sizeof(oper) == 3 * sizeof(int), "an oper record is an integer vector of 3");
static_assert(offsetof(oper, from) == 0 && offsetof(oper, to) == sizeof(int) &&
                  offsetof(oper, type) == 2 * sizeof(int),
              "an oper record is {from, to, type}, in that order");
