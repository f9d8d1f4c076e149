#!/usr/bin/env bash
# Builds the source tarball and runs R CMD check --as-cran on it (examples and
# the whole R suite included, the PDF manual left out), offline.  Prints the
# check's summary and fails when it reports an ERROR or a WARNING.
#   QUILLET_CHECK_DIR  working folder (default: build/check)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
work=${QUILLET_CHECK_DIR:-$root/build/check}
rm -rf "$work"
mkdir -p "$work"
cd "$work"

version=$(sed -n 's/^Version: *//p' "$root/DESCRIPTION")
R CMD build --no-manual "$root" >build.log 2>&1 || { cat build.log >&2; exit 1; }
tarball=quillet_$version.tar.gz

# No network here: skip the checks that ask CRAN or a time server.
export _R_CHECK_CRAN_INCOMING_=false
export _R_CHECK_CRAN_INCOMING_REMOTE_=false
export _R_CHECK_SYSTEM_CLOCK_=0
export _R_CHECK_FORCE_SUGGESTS_=false
export MAKEFLAGS=${MAKEFLAGS:--j2}
status=0
R CMD check --as-cran --no-manual "$tarball" >check.log 2>&1 || status=$?

log=quillet.Rcheck/00check.log
if [ ! -f "$log" ]; then
    cat check.log >&2
    exit 1
fi
# The lines of every check that did not end in OK, with their explanations.
awk '/^\* / { show = ($0 ~ /(NOTE|WARNING|ERROR)$/) } show' "$log"
tail -n 3 "$log"
if [ "$status" -ne 0 ] || grep -Eq '^\* .*(WARNING|ERROR)$' "$log"; then
    echo "R CMD check failed: see $work/$log" >&2
    exit 1
fi
