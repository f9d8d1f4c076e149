#!/usr/bin/env bash
# Builds bench/search_bench.cpp against the core (optimised as the package
# is, with the native tests' stand-in for R's generator and interrupts) and
# runs it once per case:
#   bash bench/search.sh "P:N[:MODE[:MAX_PARENTS[:MAX_STEPS]]] ..."
# MODE is compact (the default, the search of the statistics path) or cubes
# (the cube search with the same statistics); MAX_STEPS cuts the search short.
# One core; one case at a time.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
build=build/bench/search
mkdir -p "$build"
r_include=$(Rscript -e "cat(R.home('include'))")
sources="$(find src/graph src/score src/sample src/search -name '*.cpp' | sort) tests/native/scripted_rng.cpp"
g++ -std=c++17 -O2 -DNDEBUG -I include -I src -I "$r_include" -I tests/native \
    bench/search_bench.cpp $sources -llapack -lblas -lgfortran -o "$build/search_bench"
export OMP_NUM_THREADS=1 OPENBLAS_NUM_THREADS=1
first=1
for case_text in ${1:-"1000:5000"}; do
    IFS=: read -r p n mode limit steps <<< "$case_text"
    args=("$p" "$n" "${mode:-compact}" "${limit:--1}" 1)
    [ -n "${steps:-}" ] && args+=("$steps")
    if [ $first -eq 1 ]; then "$build/search_bench" "${args[@]}"
    else "$build/search_bench" "${args[@]}" | tail -n 1; fi
    first=0
done
