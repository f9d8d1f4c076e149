#!/usr/bin/env bash
# Builds the package from a copy of the source tree (so no object files land
# in the checkout) and installs it into a project-local R library.
#   QUILLET_LIB  library folder (default: .lib in the project root)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
lib=${QUILLET_LIB:-$root/.lib}
mkdir -p "$lib"
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
mkdir "$stage/quillet"
tar -C "$root" --exclude=./.git --exclude=./build --exclude=./.lib --exclude='*.o' --exclude='*.so' \
    -cf - . | tar -C "$stage/quillet" -xf -
MAKEFLAGS="-j$(nproc)" R CMD INSTALL --no-multiarch --no-test-load -l "$lib" "$stage/quillet" >"$stage/install.log" 2>&1 || {
    cat "$stage/install.log" >&2
    exit 1
}
echo "installed quillet into $lib"
