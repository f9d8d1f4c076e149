/* Counts the calls of LAPACK's dposv_ made in this process.
 *
 * Loaded with LD_PRELOAD, this definition of dposv_ comes before LAPACK's in
 * the global symbol scope, so every call from quillet.so passes through it;
 * it counts the call and hands it to LAPACK unchanged.  The row scorer solves
 * every regression with one dposv_ call, so the counter is its number of
 * regressions.  R reads the counter with .C("bench_dposv_calls", double(1))
 * after dyn.load() of this library.  Built by bench/run.sh. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>

typedef void dposv_fn(const char *uplo, const int *n, const int *nrhs, double *a,
                      const int *lda, double *b, const int *ldb, int *info, size_t uplo_len);

static unsigned long long calls;
static dposv_fn *lapack_dposv;

void dposv_(const char *uplo, const int *n, const int *nrhs, double *a, const int *lda,
            double *b, const int *ldb, int *info, size_t uplo_len) {
    if (!lapack_dposv) {
        /* LAPACK is loaded privately by quillet.so (R loads packages with
         * RTLD_LOCAL), so look it up by name rather than with RTLD_NEXT. */
        void *lib = dlopen("liblapack.so.3", RTLD_LAZY);
        if (lib) lapack_dposv = (dposv_fn *)dlsym(lib, "dposv_");
        if (!lapack_dposv) {
            fprintf(stderr, "count_dposv: LAPACK's dposv_ not found\n");
            abort();
        }
    }
    calls++;
    lapack_dposv(uplo, n, nrhs, a, lda, b, ldb, info, uplo_len);
}

void bench_dposv_calls(double *out) { *out = (double)calls; }
