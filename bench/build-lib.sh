#!/usr/bin/env bash
# Builds and installs quillet as it was at one commit into its own R library,
# so that the benchmark can load an earlier version beside the current one.
#   bash bench/build-lib.sh COMMIT LIBDIR
# The commit's tree is exported with `git archive` (no worktree is left
# behind) into LIBDIR/source, where it is built and kept, so that profiles of
# the library can show its source lines; LIBDIR receives the installed
# package and a file COMMIT naming it.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
[ $# -eq 2 ] || { echo "usage: bash bench/build-lib.sh COMMIT LIBDIR" >&2; exit 2; }
rev=$(git -C "$root" rev-parse --verify "$1^{commit}")
lib=$2
mkdir -p "$lib"
lib=$(cd "$lib" && pwd)
stage=$lib/source
rm -rf "$stage"
mkdir -p "$stage/quillet"
git -C "$root" archive "$rev" | tar -C "$stage/quillet" -xf -
MAKEFLAGS="-j${BENCH_JOBS:-4}" R CMD INSTALL --no-multiarch --no-test-load -l "$lib" \
    "$stage/quillet" >"$stage/install.log" 2>&1 || { cat "$stage/install.log" >&2; exit 1; }
git -C "$root" log -1 --format='%h %s' "$rev" >"$lib/COMMIT"
echo "installed quillet $(cut -c1-7 "$lib/COMMIT") into $lib"
