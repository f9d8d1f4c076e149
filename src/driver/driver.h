// Sampling routines shared inside the core (implementations behind the
// exported routines of the same names; they may throw std::bad_alloc).
#ifndef QUILLET_DRIVER_DRIVER_H
#define QUILLET_DRIVER_DRIVER_H

#include "quillet.h"

namespace quillet {

void sampling(const int* n_items, const int* items, const int* n_draws, const double* weights,
              int* drawn);

}  // namespace quillet

#endif
