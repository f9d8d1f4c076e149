// Learning driver and sampling routines shared inside the core (implementations
// behind the exported routines of the same names; they may throw std::bad_alloc).
#ifndef QUILLET_DRIVER_DRIVER_H
#define QUILLET_DRIVER_DRIVER_H

#include "quillet.h"

namespace quillet {

void sampling(const int* n_items, const int* items, const int* n_draws, const double* weights,
              int* drawn);
void SampleNoReplace(int n_draws, int n_items, int* drawn, int* pool);
void score_interf(const int* n, const int* p, double* data, const int* score_type,
                  const int* stdize_flag, const double* thr, const double* tol,
                  const int* maxstep, const int* spare, const int* adj_ini, const int* ini_flag,
                  const int* blacklist, const int* whitelist, const int* n_boot,
                  const int* boot_stdize_flag, const int* draw_flag, const double* temperature,
                  const int* n_restart, const int* n_perturb, int* oper_history, int* adj_out,
                  double* step_delta, int* step_info, int* steps);

}  // namespace quillet

#endif
