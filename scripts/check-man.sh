#!/usr/bin/env bash
# Fails when the help pages under man/ or the NAMESPACE are not what roxygen2
# makes of the comments in R/ today: regenerates both in a copy of the
# package and compares.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/quillet"
cp -R "$root/DESCRIPTION" "$root/NAMESPACE" "$root/R" "$root/man" "$work/quillet/"
[ -d "$root/data" ] && cp -R "$root/data" "$work/quillet/"
(cd "$work/quillet" && Rscript -e 'roxygen2::roxygenise(roclets = c("rd", "namespace"), load_code = roxygen2::load_source)' \
    >"$work/roxygen.log" 2>&1) || { cat "$work/roxygen.log" >&2; exit 1; }
if ! diff -r "$root/man" "$work/quillet/man" >"$work/diff" ||
   ! diff "$root/NAMESPACE" "$work/quillet/NAMESPACE" >>"$work/diff"; then
    cat "$work/diff" >&2
    echo "man/ or NAMESPACE is out of date: run roxygen2::roxygenise() and commit the result" >&2
    exit 1
fi
echo "man/ and NAMESPACE match the roxygen comments"
