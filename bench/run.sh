#!/usr/bin/env bash
# Speed and memory benchmark of learning through the R interface.
#
#   bash bench/run.sh [--build LABEL=COMMIT]... [--lib LABEL=DIR]...
#                     [--cases "CASE ..."] [--paths "rows statistics"]
#                     [--results FILE | --no-results] [--title TEXT]
#
# --build installs the package as it was at COMMIT into build/bench/lib-SHA
#   (bench/build-lib.sh) and measures it under LABEL; --lib measures an
#   already installed library.  Without either: --build current=HEAD.
#   Several libraries are measured in the same run, case by case, so that an
#   earlier commit and the current one are compared in one sitting.
# --cases  which cases, each learn:P:N[:SETTING] or boot:P:N:WORKERS[:REPLICATES]
#   (WORKERS 0 = serial; 100 replicates unless given; SETTING a number for
#   max_parents or "ebic" for penalty = "ebic"); "large" stands for the
#   large cases of bench/README.md (run them one at a time: they need up to
#   10 GB); default: the quick cases listed there.
# --paths  the learning paths to measure for each library (default both;
#   a library without the statistics path measures the row path only);
#   --paths-of LABEL="PATHS" sets them for one library. Labels are words
#   of letters, digits and underscores.
# --order given|default  given (the default): every learn and replicate is
#   one search in the column order of the data, the search that every
#   library version runs, so old and new make the same moves; default: the
#   library's own defaults (newer libraries reorder the nodes and search
#   several orders).
# --tol T  every learn and replicate with tol = T (default: the library's
#   default tolerance); the title says so.
# --results  where the table is appended (default bench/RESULTS.md).
#
# Every measured learn runs in its own Rscript process (bench/case.R), one
# core, with BLAS and OpenMP held to one thread; one case runs at a time.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

default_cases="learn:50:1000 learn:100:1000 learn:200:1000 learn:500:1000 learn:1000:1000
learn:1000:5000 learn:100:5000 learn:100:20000 boot:100:1000:0 boot:100:1000:4 boot:500:1000:4"
large_cases="learn:2000:5000 learn:2000:500:3 learn:2000:500:ebic learn:5000:10000
learn:10000:20000 learn:100:1000000 learn:100:10000000"
cases=$default_cases
paths="rows statistics"
results=bench/RESULTS.md
title=""
order=given
tol=""
labels=()
libdirs=()
while [ $# -gt 0 ]; do
    case "$1" in
        --build)
            label=${2%%=*}; rev=${2#*=}
            sha=$(git rev-parse --short "$rev^{commit}")
            dir=build/bench/lib-$sha
            if [ ! -f "$dir/quillet/libs/quillet.so" ]; then bash bench/build-lib.sh "$sha" "$dir"; fi
            labels+=("$label"); libdirs+=("$root/$dir"); shift 2 ;;
        --lib) labels+=("${2%%=*}"); libdirs+=("$(cd "${2#*=}" && pwd)"); shift 2 ;;
        --cases) cases=$2; shift 2 ;;
        --paths) paths=$2; shift 2 ;;
        --paths-of) declare "paths_of_${2%%=*}=${2#*=}"; shift 2 ;;
        --order) order=$2; shift 2 ;;
        --tol) tol=$2; shift 2 ;;
        --results) results=$2; shift 2 ;;
        --no-results) results=""; shift ;;
        --title) title=$2; shift 2 ;;
        *) echo "unknown argument: $1 (see the head of bench/run.sh)" >&2; exit 2 ;;
    esac
done
if [ ${#labels[@]} -eq 0 ]; then
    sha=$(git rev-parse --short HEAD)
    dir=build/bench/lib-$sha
    if [ ! -f "$dir/quillet/libs/quillet.so" ]; then bash bench/build-lib.sh "$sha" "$dir"; fi
    labels=(current); libdirs=("$root/$dir")
fi

mkdir -p build/bench
counter=$root/build/bench/count_dposv.so
cc -O2 -shared -fPIC -o "$counter" bench/count_dposv.c -ldl

export OMP_NUM_THREADS=1 OPENBLAS_NUM_THREADS=1 MKL_NUM_THREADS=1
run_dir=$(mktemp -d)
trap 'rm -rf "$run_dir"' EXIT
table=$run_dir/runs.tsv
started=$(date -u '+%Y-%m-%d %H:%M UTC')
load_start=$(cut -d' ' -f1-3 /proc/loadavg)

cases=${cases//large/$large_cases}
for c in $cases; do
    IFS=: read -r kind p n workers replicates <<<"$c"
    extra=()
    [ "$kind" = boot ] && extra=(workers="${workers:-0}" replicates="${replicates:-100}")
    [ "$kind" = learn ] && [ -n "$workers" ] && extra=(setting="$workers")
    # One pass forming the statistics, timed alone, beside the long learns.
    [ "$kind" = learn ] && [ "$p" -le 100 ] && [ "$n" -ge 1000000 ] && extra+=(pass=1)
    [ -n "$tol" ] && extra+=(tol="$tol")
    for i in "${!labels[@]}"; do
        own=paths_of_${labels[$i]}
        for path in ${!own:-$paths}; do
            one=$run_dir/one.tsv
            rm -f "$one"
            status=0
            LD_PRELOAD=$counter BENCH_COUNTER=$counter /usr/bin/time -v -o "$run_dir/time.txt" \
                Rscript bench/case.R lib="${libdirs[$i]}" label="${labels[$i]}" kind="$kind" \
                path="$path" p="$p" n="$n" order="$order" "${extra[@]}" out="$one" || status=$?
            [ "$status" -eq 3 ] && continue      # this library has no such path
            if [ "$status" -ne 0 ] || [ ! -f "$one" ]; then
                echo "case $c (${labels[$i]}, $path) failed" >&2
                continue
            fi
            maxrss=$(sed -n 's/.*Maximum resident set size (kbytes): //p' "$run_dir/time.txt")
            [ -f "$table" ] || printf '%s\tprocess_maxrss_kb\n' "$(head -1 "$one")" >"$table"
            printf '%s\t%s\n' "$(tail -1 "$one")" "$maxrss" >>"$table"
        done
    done
done

[ -f "$table" ] || { echo "nothing was measured" >&2; exit 1; }
mkdir -p build/bench
cp "$table" "build/bench/runs-$(date -u +%Y%m%dT%H%M%S).tsv"
[ "$order" = given ] || title="${title:+$title; }the libraries' default node orders"
[ -z "$tol" ] || title="${title:+$title; }tol = $tol"
Rscript bench/report.R table="$table" started="$started" load="$load_start" \
    title="$title" results="$results"
