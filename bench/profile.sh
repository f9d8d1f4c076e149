#!/usr/bin/env bash
# Counts the instructions of one learn under callgrind, which repeats exactly
# on a busy machine where timings do not.
#
#   bash bench/profile.sh LIBDIR P N [PATH [MAX_STEPS]]
#
# Learns the simulated data of bench/simulate.R (p = P, n = N) with
# learn_dag() from the library in LIBDIR on PATH ("statistics" by default, or
# "rows"); MAX_STEPS caps the moves to keep a large case short. Only the
# exported learning routine is counted (simulation and R itself are not).
# Writes build/bench/callgrind.P.N.PATH.out and prints the functions with the
# most instructions, by their own cost and with what they call.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
[ $# -ge 3 ] || { echo "usage: bash bench/profile.sh LIBDIR P N [PATH [MAX_STEPS]]" >&2; exit 2; }
lib=$(cd "$1" && pwd); p=$2; n=$3; path=${4:-statistics}; max_steps=${5:-NULL}
routine=$([ "$path" = rows ] && echo score_interf || echo score_suffstat)
mkdir -p "$root/build/bench"
out=$root/build/bench/callgrind.$p.$n.$path.out
script=$(mktemp --suffix=.R)
trap 'rm -f "$script"' EXIT
cat >"$script" <<RSCRIPT
source("$root/bench/simulate.R")
.libPaths(c("$lib", .libPaths()))
suppressPackageStartupMessages(library(quillet, lib.loc = "$lib"))
options(quillet.scorer = "$path")
data <- simulate_gaussian_dag($p, $n, in_degree = 2, seed = 1)\$data
fit <- learn_dag(data, max_steps = $max_steps)
cat("moves:", nrow(fit\$history), "arcs:", nrow(fit\$arcs), "\n")
RSCRIPT
export OMP_NUM_THREADS=1 OPENBLAS_NUM_THREADS=1
R -d "valgrind --tool=callgrind --toggle-collect=$routine --callgrind-out-file=$out" \
    --vanilla --slave -f "$script" 2> >(grep -v '^==' >&2)
echo "== own cost (instructions in the function itself)"
callgrind_annotate --auto=no "$out" 2>/dev/null | sed -n '/PROGRAM TOTALS/,$p' | sed -n '1,30p'
echo "== inclusive cost (with the functions it calls)"
callgrind_annotate --inclusive=yes "$out" 2>/dev/null |
    grep -v -E 'libR\.so|bin/exec/R|ld-linux|libc-start|libc_start|below main' |
    sed -n '/PROGRAM TOTALS/,$p' | sed -n '1,30p'
# Source lines by their own cost, with file and line number (the library's
# source is kept beside it by bench/build-lib.sh).
echo "== source lines with the most instructions"
callgrind_annotate --auto=yes --context=0 "$out" 2>/dev/null | awk '
    /^-- Auto-annotated source: / { file = $4; sub(".*/quillet/src/", "src/", file); next }
    /^-- line [0-9]+ / { line = $3; next }
    file == "" { next }
    /^ *[0-9][0-9,]* +\(/ {
        count = $1; gsub(",", "", count)
        text = $0; sub(/^ *[0-9,]+ +\([ 0-9.]+%\) +/, "", text)
        if (text ~ /^=>/ || text ~ /events annotated/) next    # calls, totals
        printf "%15.0f  %s:%d  %s\n", count, file, line, substr(text, 1, 90)
        line++; next
    }
    /^ *\. / { line++ }
' | sort -rn | head -25
