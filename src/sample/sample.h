// Drawing with the host's generator (host/hooks.h): items with replacement
// (uniform or weighted) and positions without replacement.  Below the search
// and the driver, which both draw (the weighted move draw, the bootstrap
// resamples).
#ifndef QUILLET_SAMPLE_SAMPLE_H
#define QUILLET_SAMPLE_SAMPLE_H

#include "host/hooks.h"
#include "quillet.h"

namespace quillet {

void sampling(const int* n_items, const int* items, const int* n_draws, const double* weights,
              int* drawn, const host_hooks& host);
void SampleNoReplace(int n_draws, int n_items, int* drawn, int* pool, const host_hooks& host);

}  // namespace quillet

#endif
