#!/usr/bin/env bash
# Coverage-guided fuzzing of the two learning routines and the consensus graph
# (libFuzzer with AddressSanitizer and UBSan, clang 14).  Builds the core from
# src/ (but the R boundary and R's hooks), with the scripted host of
# tests/native/scripted_rng.cpp standing in for R's hooks, replays the saved
# crash inputs of tests/fuzz/crashes/<target>/, then fuzzes each target for the given number of seconds.  Fails on any crash,
# sanitizer report, invariant violation or hang.
#   bash scripts/fuzz.sh [seconds]      (default 60 per target)
#   QUILLET_FUZZ_BUILD  build and corpus folder (default: build/fuzz)
#   QUILLET_FUZZ_JOBS   parallel compile jobs and fuzzing workers per target (default 1, at most 2)
#   QUILLET_FUZZ_TARGETS  targets to run (default: "fuzz_learn fuzz_learn_stats fuzz_consensus")
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
seconds=${1:-60}
build=${QUILLET_FUZZ_BUILD:-$root/build/fuzz}
mkdir -p "$build" && build=$(cd "$build" && pwd)
jobs=${QUILLET_FUZZ_JOBS:-1}
(( jobs > 2 )) && jobs=2
targets=${QUILLET_FUZZ_TARGETS:-"fuzz_learn fuzz_learn_stats fuzz_consensus"}
cxx=${CXX_FUZZ:-clang++}
r_include=$(Rscript -e "cat(R.home('include'))")

sanitize=(-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
cxxflags=(-std=c++17 -O1 -g "${sanitize[@]}" -I"$root/include" -I"$root/src"
          -I"$r_include" -I"$root/tests/native" -I"$root/tests/fuzz")
mkdir -p "$build/obj"

echo "== building the core with coverage instrumentation"
# The core is every source file below src/ but the R boundary (src/glue/)
# and R's hooks (src/host/*.cpp), which call R; the native tests' scripted
# host stands in for R's.
sources="$(find src -mindepth 2 -name '*.cpp' ! -path 'src/glue/*' ! -path 'src/host/*' | sort) tests/native/scripted_rng.cpp"
objects=()
for s in $sources; do objects+=("$build/obj/$(echo "$s" | tr / _).o"); done
compile_one() {
    local src=$1 obj=$2
    "$cxx" "${cxxflags[@]}" -fsanitize=fuzzer-no-link -c "$src" -o "$obj"
}
pids=()
i=0
for s in $sources; do
    compile_one "$s" "${objects[$i]}" &
    pids+=($!)
    i=$((i + 1))
    if (( ${#pids[@]} >= jobs * 2 )); then wait "${pids[0]}"; pids=("${pids[@]:1}"); fi
done
for pid in "${pids[@]}"; do wait "$pid"; done

for t in $targets; do
    "$cxx" "${cxxflags[@]}" -fsanitize=fuzzer "tests/fuzz/$t.cpp" "${objects[@]}" \
        -llapack -lblas -lgfortran -o "$build/$t"
done

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:allocator_may_return_null=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
status=0
parallel=()
(( jobs > 1 )) && parallel=(-jobs="$jobs" -workers="$jobs")
for t in $targets; do
    # Both learning targets decode the same inputs: each replays both sets.
    saved=("tests/fuzz/crashes/$t")
    [ "$t" = fuzz_learn_stats ] && saved+=(tests/fuzz/crashes/fuzz_learn)
    [ "$t" = fuzz_learn ] && saved+=(tests/fuzz/crashes/fuzz_learn_stats)
    for dir in "${saved[@]}"; do
        compgen -G "$dir/*" >/dev/null || continue
        echo "== $t: replaying saved inputs in $dir"
        for input in "$dir"/*; do "$build/$t" -runs=1 "$input" || status=1; done
    done
    echo "== $t: fuzzing for ${seconds}s"
    # Run inside the build folder: with workers, libFuzzer logs to ./fuzz-N.log.
    mkdir -p "$build/corpus/$t" "$build/artifacts/$t" "$build/logs/$t"
    (cd "$build/logs/$t" &&
        "$build/$t" "$build/corpus/$t" -max_total_time="$seconds" -timeout=20 \
            -rss_limit_mb=2048 -max_len=4096 -print_final_stats=1 \
            -artifact_prefix="$build/artifacts/$t/" "${parallel[@]}") || status=1
done
exit $status
