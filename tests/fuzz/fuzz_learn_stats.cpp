// Fuzz target for score_suffstat, the learning routine that regresses from
// the cross-products: the same decoded calls and the same checks as
// fuzz_learn.cpp, which any correct search must pass on either path, and,
// for calls without weighted draws, the same call to score_interf, which must
// take the same moves (the same history, graphs and step count; the score
// changes may differ by rounding).
#define LEARN_ROUTINE score_suffstat
#define LEARN_AGAINST score_interf
#include "fuzz_learn.cpp"
