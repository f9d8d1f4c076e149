/* The exact score optimum over all DAGs, by dynamic programming over
 * subsets, for the order search benchmark (bench/order.R): a plain
 * reference written apart from the package.
 *
 *   R CMD SHLIB bench/exact_dp.c; dyn.load(); .C("exact_dp", ...)
 *
 * For every node v and every set U of the other nodes, the node score on U
 * is n log(RSS / n) + penalty[|U|] (RSS from the centred cross-products
 * `s`, p x p column-major), +Inf beyond `max_parents` (negative: no limit) or
 * when U holds a blacklisted parent of v.  best[v][U] is the least score on a
 * subset of U, and the optimum over DAGs is the least total over orders:
 * f(W) = min over sinks v of W of f(W - v) + best[v][W - v].  The DAG of the
 * optimum is written to `adj` (p x p, [i,j] = 1 for i -> j) and its score to
 * `score`.  Time O(2^p p^2) plus O(2^(p-1) p k) per node for the scores;
 * memory O(2^(p-1) p).  Sums in long double, scores in double. */
#include <math.h>
#include <stdlib.h>
#include <string.h>

typedef long double wide;

struct state {
    int p, v, limit, others[32], members[32], k;
    const double* s;
    const int* black;
    double n;
    const double* pen;
    wide l[32][32], z[32], rss[33];
    double* score; /* indexed by the mask over `others` (bit i: others[i]) */
};

static wide cov(const struct state* st, int i, int j) { return st->s[i + j * st->p]; }

/* Scores every superset of the current set (mask, st->k members) that adds
 * members after `from`.  Sets with a blacklisted parent, beyond the limit or
 * with a collinear member are left at +Inf. */
static void visit(struct state* st, int from, unsigned mask) {
    const int k = st->k;
    if (st->limit >= 0 && k >= st->limit) return;
    for (int i = from; i < st->p - 1; ++i) {
        const int a = st->others[i];
        if (st->black != NULL && st->black[a + st->v * st->p] == 1) continue;
        /* Row k of the factor: w = L^-1 S[P, a], pivot S_aa - w'w. */
        wide d = cov(st, a, a), sy = cov(st, a, st->v);
        for (int r = 0; r < k; ++r) {
            wide x = cov(st, st->members[r], a);
            for (int q = 0; q < r; ++q) x -= st->l[r][q] * st->l[k][q];
            x /= st->l[r][r];
            st->l[k][r] = x;
            d -= x * x;
            sy -= x * st->z[r];
        }
        if (!(d > 1e-12L * cov(st, a, a))) continue;
        const unsigned longer = mask | (1u << i);
        st->l[k][k] = sqrtl(d);
        st->z[k] = sy / st->l[k][k];
        st->rss[k + 1] = st->rss[k] - st->z[k] * st->z[k];
        const wide r = st->rss[k + 1];
        st->score[longer] = (r > 1e-13L * cov(st, st->v, st->v))
                                ? (double)(st->n * logl(r / st->n)) + st->pen[k + 1]
                                : -INFINITY;
        st->members[k] = a;
        st->k = k + 1;
        visit(st, i + 1, longer);
        st->k = k;
    }
}

void exact_dp(const int* p_, const double* s, const double* n, const double* pen,
              const int* max_parents, const int* black, const int* use_black, int* adj,
              double* score) {
    const int p = *p_;
    const unsigned half = 1u << (p - 1), full = 1u << p;
    double* best = malloc(sizeof(double) * (size_t)half * p);
    unsigned* arg = malloc(sizeof(unsigned) * (size_t)half * p);
    double* f = malloc(sizeof(double) * full);
    int* sink = malloc(sizeof(int) * full);
    struct state st;
    memset(&st, 0, sizeof st);
    st.p = p;
    st.s = s;
    st.n = *n;
    st.pen = pen;
    st.limit = *max_parents;
    st.black = *use_black ? black : NULL;
    for (int v = 0; v < p; ++v) {
        double* sc = best + (size_t)v * half;
        unsigned* ar = arg + (size_t)v * half;
        st.v = v;
        st.score = sc;
        for (int i = 0, m = 0; i < p; ++i)
            if (i != v) st.others[m++] = i;
        for (unsigned m = 0; m < half; ++m) sc[m] = INFINITY;
        st.k = 0;
        st.rss[0] = cov(&st, v, v);
        sc[0] = (double)(st.n * logl(st.rss[0] / st.n)) + pen[0];
        visit(&st, 0, 0u);
        /* best on a subset: by increasing masks, each from its one-smaller subsets */
        for (unsigned m = 0; m < half; ++m) {
            ar[m] = m;
            for (int b = 0; b < p - 1; ++b)
                if (m & (1u << b)) {
                    const unsigned sub = m & ~(1u << b);
                    if (sc[sub] < sc[m]) {
                        sc[m] = sc[sub];
                        ar[m] = ar[sub];
                    }
                }
        }
    }
    f[0] = 0;
    for (unsigned w = 1; w < full; ++w) {
        f[w] = INFINITY;
        sink[w] = -1;
        for (int v = 0; v < p; ++v) {
            if (!(w & (1u << v))) continue;
            const unsigned rest = w & ~(1u << v);
            /* rest over the others of v: drop bit v */
            const unsigned low = rest & ((1u << v) - 1u), high = (rest >> (v + 1)) << v;
            const double value = f[rest] + best[(size_t)v * half + (low | high)];
            if (value < f[w]) {
                f[w] = value;
                sink[w] = v;
            }
        }
    }
    memset(adj, 0, sizeof(int) * (size_t)p * p);
    for (unsigned w = full - 1; w != 0;) {
        const int v = sink[w];
        const unsigned rest = w & ~(1u << v);
        const unsigned low = rest & ((1u << v) - 1u), high = (rest >> (v + 1)) << v;
        const unsigned parents = arg[(size_t)v * half + (low | high)];
        for (int b = 0; b < p - 1; ++b)
            if (parents & (1u << b)) {
                const int u = b < v ? b : b + 1;
                adj[u + v * p] = 1;
            }
        w = rest;
    }
    *score = f[full - 1];
    free(best);
    free(arg);
    free(f);
    free(sink);
}
