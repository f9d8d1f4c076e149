// Fuzz target for the learning entry point score_interf (or, built with
// LEARN_ROUTINE defined, another routine of the same arguments: see
// fuzz_learn_stats.cpp).  The bytes decode
// into one call that keeps to the routine's contract (node numbers, array
// sizes, an acyclic whitelist within the history, a blacklist that leaves the
// whitelist alone, an acyclic 0/1 start graph), with the data, thresholds,
// flags and counts otherwise free.  After the call the results are checked
// against what any correct search must deliver; a violation aborts.
#include <cmath>
#include <cstdint>
#include <vector>

#include "fuzz_support.h"
#include "quillet.h"
#include "scripted_rng.h"

#ifndef LEARN_ROUTINE
#define LEARN_ROUTINE score_interf
#endif

namespace {

using fuzz::at;
using fuzz::exact_array;

struct learn_call {
    int n = 1, p = 1, score_type = 1, stdize_flag = 0, maxstep = 0, spare = 0, ini_flag = 0;
    int n_boot = 0, boot_stdize_flag = 0, draw_flag = 0, n_restart = 0, n_perturb = 0;
    double thr = 0.0, tol = 1e-7;
    std::vector<double> data, temperature;
    std::vector<int> adj_ini, blacklist, whitelist;
    std::uint64_t seed = 1;
    std::vector<double> script;  // uniforms handed out before the seeded stream
};

struct learn_result {
    exact_array<int> oper_history, adj_out, step_info, steps;
    exact_array<double> data, step_delta;
    scripted_rng::Record rng;
};

// Observations of one column: mostly small values with dependence on earlier
// columns (so searches do move), plus constant and duplicated columns, huge
// and tiny magnitudes and raw bytes (infinities, NaN).
void decode_column(FuzzedDataProvider& in, learn_call& call, int column) {
    const int n = call.n;
    double* col = call.data.data() + static_cast<std::size_t>(column) * n;
    const int kind = in.ConsumeIntegralInRange<int>(0, 9);
    const int earlier = column > 0 ? in.ConsumeIntegralInRange<int>(0, column - 1) : 0;
    const double* source = call.data.data() + static_cast<std::size_t>(earlier) * n;
    const double scale = (kind == 6) ? 1e150 : (kind == 7) ? 1e-160 : 1.0;
    const double constant = fuzz::pick_double(in);
    const double slope = in.ConsumeIntegralInRange<int>(-16, 16) / 4.0;
    for (int r = 0; r < n; ++r) {
        const double small = in.ConsumeIntegralInRange<int>(-128, 127) / 16.0;
        switch (kind) {
            case 0: case 1: case 6: case 7: col[r] = small * scale; break;
            case 2: case 3: col[r] = column > 0 ? slope * source[r] + small / 8 : small; break;
            case 4: col[r] = constant; break;
            case 5: col[r] = column > 0 ? source[r] : small; break;
            case 8: col[r] = fuzz::pick_double(in); break;
            default: col[r] = column > 0 ? source[r] + small * 1e-9 : small; break;
        }
    }
}

learn_call decode(FuzzedDataProvider& in) {
    learn_call call;
    call.p = in.ConsumeIntegralInRange<int>(1, 7);
    call.n = in.ConsumeIntegralInRange<int>(1, 30);
    call.maxstep = in.ConsumeIntegralInRange<int>(0, 40);
    call.seed = in.ConsumeIntegral<std::uint64_t>();
    const int scripted = in.ConsumeIntegralInRange<int>(0, 4);
    for (int k = 0; k < scripted; ++k)  // always inside the open interval (0, 1)
        call.script.push_back((in.ConsumeIntegral<std::uint32_t>() + 0.5) / 4294967296.0);
    static const int score_types[] = {1, 2, 1, 2, 0, 3};
    call.score_type = score_types[in.ConsumeIntegralInRange<int>(0, 5)];
    call.stdize_flag = fuzz::pick_flag(in);
    call.boot_stdize_flag = fuzz::pick_flag(in);
    call.draw_flag = fuzz::pick_flag(in);
    call.ini_flag = fuzz::pick_flag(in);
    call.thr = fuzz::pick_double(in);
    call.tol = fuzz::pick_double(in);
    call.spare = in.ConsumeIntegral<int>();
    call.n_boot = in.ConsumeIntegralInRange<int>(-1, 3);
    call.n_restart = in.ConsumeIntegralInRange<int>(-1, 4);
    call.n_perturb = in.ConsumeIntegralInRange<int>(0, 50);
    const int p = call.p;
    const std::size_t cells = static_cast<std::size_t>(p) * p;

    // Whitelist: edges only forward in a random order (acyclic, no edge with
    // its reverse, zero diagonal), at most maxstep of them.
    call.whitelist.assign(cells, 0);
    const std::vector<int> rank = fuzz::pick_ranks(in, p);
    const int density = in.ConsumeIntegralInRange<int>(0, 3);
    int white_edges = 0;
    for (int j = 1; j <= p; ++j)
        for (int i = 1; i <= p; ++i) {
            const bool edge = i != j && rank[i - 1] < rank[j - 1] && white_edges < call.maxstep &&
                              density > 0 && in.ConsumeIntegralInRange<int>(0, 6) < density;
            call.whitelist[at(i, j, p)] = edge ? 1 : fuzz::pick_non_edge(in);
            white_edges += edge;
        }
    // Blacklist: anything except a whitelisted edge; the diagonal is free.
    call.blacklist.assign(cells, 0);
    const int black_density = in.ConsumeIntegralInRange<int>(0, 4);
    for (std::size_t c = 0; c < cells; ++c) {
        const bool edge = call.whitelist[c] != 1 && black_density > 0 &&
                          in.ConsumeIntegralInRange<int>(0, 7) < black_density;
        call.blacklist[c] = edge ? 1 : fuzz::pick_non_edge(in);
    }
    // Start graph: acyclic, 0/1 only, in an order of its own, so it may
    // conflict with the whitelist.
    call.adj_ini.assign(cells, 0);
    fuzz::pick_dag(in, p, in.ConsumeIntegralInRange<int>(1, 4), call.adj_ini.data());

    call.temperature.resize(call.maxstep);
    for (double& t : call.temperature) t = fuzz::pick_double(in);
    call.data.assign(static_cast<std::size_t>(call.n) * p, 0.0);
    for (int c = 0; c < p; ++c) decode_column(in, call, c);
    return call;
}

using learn_routine = decltype(&score_interf);

learn_result run(const learn_call& call, learn_routine routine = LEARN_ROUTINE) {
    const int p = call.p;
    const std::size_t cells = static_cast<std::size_t>(p) * p;
    const std::size_t layers = call.n_boot > 0 ? static_cast<std::size_t>(call.n_boot) : 1;
    const std::size_t rows = static_cast<std::size_t>(call.maxstep);
    // Inputs in arrays of their exact sizes too, so overreads are caught.
    exact_array<double> data(call.data.size(), 0.0), temperature(rows, 0.0);
    exact_array<int> adj_ini(cells, 0), blacklist(cells, 0), whitelist(cells, 0);
    std::copy(call.data.begin(), call.data.end(), data.data());
    std::copy(call.temperature.begin(), call.temperature.end(), temperature.data());
    std::copy(call.adj_ini.begin(), call.adj_ini.end(), adj_ini.data());
    std::copy(call.blacklist.begin(), call.blacklist.end(), blacklist.data());
    std::copy(call.whitelist.begin(), call.whitelist.end(), whitelist.data());
    // Outputs prefilled with values no routine writes, to see what is written.
    learn_result out{exact_array<int>(rows * 3, -7), exact_array<int>(cells * layers, 7),
                     exact_array<int>(rows, -777), exact_array<int>(1, -4242),
                     exact_array<double>(0, 0.0), exact_array<double>(rows, 12345.678), {}};
    scripted_rng::reset(call.script, call.seed);
    routine(&call.n, &call.p, data.data(), &call.score_type, &call.stdize_flag, &call.thr,
                 &call.tol, &call.maxstep, &call.spare, adj_ini.data(), &call.ini_flag,
                 blacklist.data(), whitelist.data(), &call.n_boot, &call.boot_stdize_flag,
                 &call.draw_flag, temperature.data(), &call.n_restart, &call.n_perturb,
                 out.oper_history.data(), out.adj_out.data(), out.step_delta.data(),
                 out.step_info.data(), out.steps.data());
    out.rng = scripted_rng::record();
    FUZZ_REQUIRE(!scripted_rng::bracket_open(), "a random-number bracket is left open");
    out.data = std::move(data);
    return out;
}

// The graph a search starts from: the whitelisted edges, then the start
// graph's edges in cell order (head outer, tail inner), each skipped when it
// is already present or would meet its reverse or close a cycle.
std::vector<int> start_state(const learn_call& call) {
    const int p = call.p;
    std::vector<int> adj(static_cast<std::size_t>(p) * p, 0);
    for (std::size_t c = 0; c < adj.size(); ++c) adj[c] = call.whitelist[c] == 1;
    if (call.ini_flag != 1) return adj;
    for (int j = 1; j <= p; ++j)
        for (int i = 1; i <= p; ++i) {
            if (adj[at(i, j, p)] == 1 || call.adj_ini[at(i, j, p)] != 1) continue;
            if (adj[at(j, i, p)] == 1 || fuzz::reaches(p, adj.data(), j, i)) continue;
            adj[at(i, j, p)] = 1;
        }
    return adj;
}

struct row {
    int from, to, type;
};

row history_row(const learn_result& out, int rows, int k) {
    return row{out.oper_history[k], out.oper_history[rows + k], out.oper_history[2 * rows + k]};
}

bool is_stop(const row& r) { return r.from == 0 && r.to == 0 && r.type == 0; }

// Applies one history row to `adj`, checking that it was a legal move of a
// constrained search: nodes in range, valid in the current graph, keeping the
// graph acyclic, never removing a whitelisted edge and never creating a
// blacklisted one unless the start graph supplied it.
void replay_move(const learn_call& call, const row& r, std::vector<int>& adj) {
    const int p = call.p;
    if (is_stop(r)) return;
    FUZZ_REQUIRE(r.from >= 1 && r.from <= p && r.to >= 1 && r.to <= p && r.from != r.to,
                 "history row names invalid nodes");
    const std::size_t edge = at(r.from, r.to, p), back = at(r.to, r.from, p);
    const bool start_edge = call.ini_flag == 1 && call.adj_ini[edge] == 1;
    const bool start_back = call.ini_flag == 1 && call.adj_ini[back] == 1;
    switch (r.type) {
        case OPER_ADD:
            FUZZ_REQUIRE(adj[edge] == 0 && adj[back] == 0, "addition of a present edge or beside its reverse");
            FUZZ_REQUIRE(call.blacklist[edge] != 1 || start_edge, "addition of a blacklisted edge");
            adj[edge] = 1;
            break;
        case OPER_DELETE:
            FUZZ_REQUIRE(adj[edge] == 1, "deletion of an absent edge");
            FUZZ_REQUIRE(call.whitelist[edge] != 1, "deletion of a whitelisted edge");
            adj[edge] = 0;
            break;
        case OPER_REVERSE:
            FUZZ_REQUIRE(adj[edge] == 1 && adj[back] == 0, "reversal of an absent edge");
            FUZZ_REQUIRE(call.whitelist[edge] != 1, "reversal of a whitelisted edge");
            FUZZ_REQUIRE(call.blacklist[back] != 1 || start_back, "reversal into a blacklisted edge");
            adj[edge] = 0;
            adj[back] = 1;
            break;
        default:
            fuzz::violated("history row with an unknown operation type");
    }
    FUZZ_REQUIRE(fuzz::acyclic(p, adj.data()), "a history move closes a cycle");
}

// Checks one learned DAG against the constraints.
void check_layer(const learn_call& call, const int* layer) {
    const int p = call.p;
    const std::size_t cells = static_cast<std::size_t>(p) * p;
    FUZZ_REQUIRE(fuzz::binary(cells, layer), "adjacency cell other than 0/1");
    FUZZ_REQUIRE(fuzz::acyclic(p, layer), "learned graph has a cycle");
    for (std::size_t c = 0; c < cells; ++c) {
        if (call.whitelist[c] == 1) FUZZ_REQUIRE(layer[c] == 1, "whitelisted edge missing");
        if (call.blacklist[c] == 1 && !(call.ini_flag == 1 && call.adj_ini[c] == 1))
            FUZZ_REQUIRE(layer[c] == 0, "blacklisted edge present");
    }
}

void check(const learn_call& call, const learn_result& out) {
    const int p = call.p, rows = call.maxstep;
    const std::size_t cells = static_cast<std::size_t>(p) * p;
    FUZZ_REQUIRE(out.rng.draws_outside == 0, "uniform drawn outside a bracket");
    FUZZ_REQUIRE(out.rng.nested_opens == 0, "nested random-number bracket");
    FUZZ_REQUIRE(out.rng.opens == out.rng.closes, "unbalanced random-number brackets");

    // The whitelisted edges head the history, in cell order.
    int n_white = 0;
    for (int j = 1; j <= p; ++j)
        for (int i = 1; i <= p; ++i)
            if (call.whitelist[at(i, j, p)] == 1) {
                const row r = history_row(out, rows, n_white++);
                FUZZ_REQUIRE(r.from == i && r.to == j && r.type == OPER_ADD,
                             "whitelisted edges do not head the history in cell order");
            }
    const std::vector<int> start = start_state(call);

    if (call.n_boot > 0) {
        for (int b = 0; b < call.n_boot; ++b) check_layer(call, out.adj_out.data() + b * cells);
        FUZZ_REQUIRE(out.steps[0] == -4242, "bootstrap mode wrote steps");
        if (call.draw_flag != 1)
            FUZZ_REQUIRE(out.rng.draws == call.n * call.n_boot,
                         "bootstrap without weighted draws must take n uniforms per replicate");
        // The last replicate's search wrote from row n_white up to its stop
        // row, or to the end of the history.
        std::vector<int> adj = start;
        for (int k = n_white; k < rows; ++k) {
            const row r = history_row(out, rows, k);
            if (is_stop(r)) break;
            replay_move(call, r, adj);
        }
        FUZZ_REQUIRE(std::equal(adj.begin(), adj.end(), out.adj_out.data() + (call.n_boot - 1) * cells),
                     "last replicate's history does not replay to its graph");
        return;
    }

    // Without weighted draws only restart perturbations draw: three uniforms
    // per attempted move.
    if (call.draw_flag != 1)
        FUZZ_REQUIRE(out.rng.draws % 3 == 0, "restarts took a number of uniforms not a multiple of 3");
    const int steps = out.steps[0];
    if (steps < 0) fuzz::violated("steps negative without a memory failure");
    check_layer(call, out.adj_out.data());
    FUZZ_REQUIRE(steps >= n_white && steps <= rows, "steps outside n_white..maxstep");
    if (n_white < rows) FUZZ_REQUIRE(steps > n_white, "search wrote no row although it had room");
    std::vector<int> adj = start;
    for (int k = n_white; k < steps; ++k) replay_move(call, history_row(out, rows, k), adj);
    FUZZ_REQUIRE(std::equal(adj.begin(), adj.end(), out.adj_out.data()),
                 "history does not replay from the start state to adj_out");

    if (call.n_restart <= 0) {
        // One search: real moves, then a stop row unless the history filled up.
        FUZZ_REQUIRE(call.draw_flag == 1 || out.rng.draws == 0,
                     "a single search without weighted draws took uniforms");
        for (int k = n_white; k + 1 < steps; ++k)
            FUZZ_REQUIRE(!is_stop(history_row(out, rows, k)), "stop row before the end of a search");
        if (steps < rows) {
            FUZZ_REQUIRE(is_stop(history_row(out, rows, steps - 1)), "search ended early without a stop row");
            const int k = steps - 1 - n_white;  // the stopping step
            FUZZ_REQUIRE(out.step_delta[k] == 0.0 || out.step_delta[k] == 12345.678,
                         "stop step records a score change");
            FUZZ_REQUIRE(out.step_info[k] == 0 || out.step_info[k] == -777,
                         "stop step records a regression status");
        }
        for (int k = steps; k < rows; ++k)
            FUZZ_REQUIRE(out.oper_history[k] == -7 && out.oper_history[rows + k] == -7 &&
                             out.oper_history[2 * rows + k] == -7,
                         "history row beyond steps written");
    }
}

void print_matrix(const char* name, int p, const int* m) {
    std::fprintf(stderr, "%s:\n", name);
    for (int i = 1; i <= p; ++i) {
        for (int j = 1; j <= p; ++j) std::fprintf(stderr, " %3d", m[at(i, j, p)]);
        std::fprintf(stderr, "\n");
    }
}

// With QUILLET_FUZZ_DESCRIBE set, a run prints the decoded call and its
// outputs, to turn a saved input into a readable reproducer.
void describe(const learn_call& call, const learn_result& out) {
    const int p = call.p, rows = call.maxstep;
    std::fprintf(stderr,
                 "n=%d p=%d score_type=%d stdize=%d thr=%.17g tol=%.17g maxstep=%d ini_flag=%d "
                 "n_boot=%d boot_stdize=%d draw=%d n_restart=%d n_perturb=%d seed=%llu "
                 "scripted uniforms=%zu\n",
                 call.n, p, call.score_type, call.stdize_flag, call.thr, call.tol, rows,
                 call.ini_flag, call.n_boot, call.boot_stdize_flag, call.draw_flag,
                 call.n_restart, call.n_perturb, static_cast<unsigned long long>(call.seed),
                 call.script.size());
    for (double u : call.script) std::fprintf(stderr, "  uniform %.17g\n", u);
    std::fprintf(stderr, "data (column-major, columns on lines):\n");
    for (int c = 0; c < p; ++c) {
        for (int r = 0; r < call.n; ++r)
            std::fprintf(stderr, " %.17g", call.data[static_cast<std::size_t>(c) * call.n + r]);
        std::fprintf(stderr, "\n");
    }
    std::fprintf(stderr, "temperature:");
    for (double t : call.temperature) std::fprintf(stderr, " %.17g", t);
    std::fprintf(stderr, "\n");
    print_matrix("whitelist", p, call.whitelist.data());
    print_matrix("blacklist", p, call.blacklist.data());
    print_matrix("adj_ini", p, call.adj_ini.data());
    std::fprintf(stderr, "steps=%d draws=%d\nhistory:\n", out.steps[0], out.rng.draws);
    for (int k = 0; k < rows; ++k) {
        const row r = history_row(out, rows, k);
        std::fprintf(stderr, "  %2d: %d %d %d   step_delta[%d]=%.17g step_info=%d\n", k, r.from,
                     r.to, r.type, k, out.step_delta[k], out.step_info[k]);
    }
    const int layers = call.n_boot > 0 ? call.n_boot : 1;
    for (int b = 0; b < layers; ++b)
        print_matrix("adj_out layer", p, out.adj_out.data() + static_cast<std::size_t>(b) * p * p);
}

bool same(const learn_result& a, const learn_result& b) {
    return a.oper_history.same_bytes(b.oper_history) && a.adj_out.same_bytes(b.adj_out) &&
           a.step_info.same_bytes(b.step_info) && a.steps.same_bytes(b.steps) &&
           a.data.same_bytes(b.data) && a.step_delta.same_bytes(b.step_delta) &&
           a.rng.draws == b.rng.draws;
}

#ifdef LEARN_AGAINST
// Whether the rank of the centred columns is p, by Gram-Schmidt with a
// relative tolerance: no column is constant or a linear combination of others.
bool full_rank(const learn_call& call) {
    const int n = call.n, p = call.p;
    std::vector<std::vector<double>> basis;
    for (int j = 0; j < p; ++j) {
        std::vector<double> v(call.data.begin() + static_cast<std::ptrdiff_t>(j) * n,
                              call.data.begin() + static_cast<std::ptrdiff_t>(j + 1) * n);
        double mean = 0.0;
        for (double x : v) mean += x / n;
        double size = 0.0;
        for (double& x : v) {
            x -= mean;
            size += x * x;
        }
        for (int pass = 0; pass < 2; ++pass)
            for (const std::vector<double>& b : basis) {
                double dot = 0.0;
                for (int r = 0; r < n; ++r) dot += b[r] * v[r];
                for (int r = 0; r < n; ++r) v[r] -= dot * b[r];
            }
        double rest = 0.0;
        for (double x : v) rest += x * x;
        if (!(size > 0) || !(rest > 1e-12 * size)) return false;
        for (double& x : v) x /= std::sqrt(rest);
        basis.push_back(std::move(v));
    }
    return true;
}

// Whether the call is one the R functions make without a warning about the
// data: a threshold of at most 0 and a tolerance of at least 0 (both finite),
// a score type of 1 or 2, every value finite, zero or of a magnitude between
// 1e-100 and 1e100 (well inside their limits), more rows than the largest
// regression has coefficients, and centred columns of full rank.  A single
// search only: resamples of so few rows are often of lower rank.
bool ordinary_call(const learn_call& call) {
    if (!(call.thr <= 0 && call.thr > -1e300) || !(call.tol >= 0 && call.tol < 1e300)) return false;
    if (call.score_type != 1 && call.score_type != 2) return false;
    if (call.n_boot > 0 || call.n <= call.p + 1) return false;
    for (double v : call.data) {
        const double a = std::fabs(v);
        if (!(a <= 1e100) || (a != 0.0 && a < 1e-100)) return false;
    }
    return full_rank(call);
}
#endif

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
    FuzzedDataProvider in(bytes, size);
    const bool twice = in.ConsumeIntegralInRange<int>(0, 7) == 0;
    const learn_call call = decode(in);
    const learn_result first = run(call);
    if (std::getenv("QUILLET_FUZZ_DESCRIBE") != nullptr) describe(call, first);
    check(call, first);
    // Equal inputs and an equal generator state give equal outputs.
    if (twice) FUZZ_REQUIRE(same(first, run(call)), "a repeated call gave different outputs");
#ifdef LEARN_AGAINST
    // Compared on ordinary calls without weighted draws.  Elsewhere the two
    // may part legitimately: a draw's weights exp(-(d - best) T) can hinge on
    // the last bits of two score changes equal in exact arithmetic (two
    // Markov-equivalent additions at T = 1e300); data beyond the magnitudes
    // R accepts (values near 1e-160 beside 1e150) make the row path read
    // exact fits that the centred statistics do not; and on columns of
    // lower rank many moves tie between exact fits and rounding.
    if (call.draw_flag != 1 && ordinary_call(call)) {
        const learn_result other = run(call, LEARN_AGAINST);
        if (!(first.oper_history.same_bytes(other.oper_history) && first.adj_out.same_bytes(other.adj_out) &&
              first.steps.same_bytes(other.steps))) {
            if (std::getenv("QUILLET_FUZZ_DESCRIBE") != nullptr) describe(call, other);
            fuzz::violated("the two learning routines took different moves");
        }
    }
#endif
    return 0;
}
