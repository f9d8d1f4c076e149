// Registration of the routines R calls: every routine of include/quillet.h
// that takes only pointers (R's .C), and the .Call routines of the R
// functions (glue/calls.h).  R then finds each by its registered name only,
// never by a search of the library's symbols.  The routines that take
// values (oper_adj, copy_data, score_type_bic, random_restart,
// SampleNoReplace, and qsort's compare_oper and compare_double) stay
// exported for C callers but are not registered: .C would hand them
// pointers where they read values.
#include <R.h>
#include <R_ext/Rdynload.h>
#include <Rinternals.h>

#include "glue/calls.h"
#include "quillet.h"

namespace {

const R_CMethodDef c_routines[] = {
    {"add_parchild", reinterpret_cast<DL_FUNC>(&add_parchild), 5, nullptr},
    {"del_parchild", reinterpret_cast<DL_FUNC>(&del_parchild), 5, nullptr},
    {"find_path", reinterpret_cast<DL_FUNC>(&find_path), 6, nullptr},
    {"acyclic_add", reinterpret_cast<DL_FUNC>(&acyclic_add), 6, nullptr},
    {"check_acyclic", reinterpret_cast<DL_FUNC>(&check_acyclic), 6, nullptr},
    {"bic_cal", reinterpret_cast<DL_FUNC>(&bic_cal), 8, nullptr},
    {"bic_par", reinterpret_cast<DL_FUNC>(&bic_par), 7, nullptr},
    {"bic_dag", reinterpret_cast<DL_FUNC>(&bic_dag), 8, nullptr},
    {"bic_add", reinterpret_cast<DL_FUNC>(&bic_add), 10, nullptr},
    {"bic_del", reinterpret_cast<DL_FUNC>(&bic_del), 10, nullptr},
    {"bic_score", reinterpret_cast<DL_FUNC>(&bic_score), 12, nullptr},
    {"comp_delta", reinterpret_cast<DL_FUNC>(&comp_delta), 5, nullptr},
    {"data_moments", reinterpret_cast<DL_FUNC>(&data_moments), 8, nullptr},
    {"data_stdize", reinterpret_cast<DL_FUNC>(&data_stdize), 4, nullptr},
    {"mean", reinterpret_cast<DL_FUNC>(&mean), 3, nullptr},
    {"whitelist_blacklist", reinterpret_cast<DL_FUNC>(&whitelist_blacklist), 12, nullptr},
    {"adj_ini_fn", reinterpret_cast<DL_FUNC>(&adj_ini_fn), 8, nullptr},
    {"operation_list", reinterpret_cast<DL_FUNC>(&operation_list), 17, nullptr},
    {"oper_add", reinterpret_cast<DL_FUNC>(&oper_add), 17, nullptr},
    {"oper_del", reinterpret_cast<DL_FUNC>(&oper_del), 17, nullptr},
    {"oper_rev", reinterpret_cast<DL_FUNC>(&oper_rev), 17, nullptr},
    {"score_step", reinterpret_cast<DL_FUNC>(&score_step), 25, nullptr},
    {"randforest", reinterpret_cast<DL_FUNC>(&randforest), 11, nullptr},
    {"score_interf", reinterpret_cast<DL_FUNC>(&score_interf), 24, nullptr},
    {"score_suffstat", reinterpret_cast<DL_FUNC>(&score_suffstat), 24, nullptr},
    {"sampling", reinterpret_cast<DL_FUNC>(&sampling), 5, nullptr},
    {"score_gshd", reinterpret_cast<DL_FUNC>(&score_gshd), 13, nullptr},
    {"GSHDoper_last", reinterpret_cast<DL_FUNC>(&GSHDoper_last), 10, nullptr},
    {nullptr, nullptr, 0, nullptr}};

const R_CallMethodDef call_routines[] = {
    QUILLET_CALL_ROUTINES
    {nullptr, nullptr, 0}};

}  // namespace

extern "C" __attribute__((visibility("default"))) void R_init_quillet(DllInfo* dll) {
    R_registerRoutines(dll, c_routines, call_routines, nullptr, nullptr);
    R_useDynamicSymbols(dll, FALSE);
}
