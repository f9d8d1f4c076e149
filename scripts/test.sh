#!/usr/bin/env bash
# Runs every test: installs missing Debian packages (as root), builds and
# installs the package into a project-local library, runs the R suite in a real
# R process, checks that man/ and NAMESPACE are what roxygen2 makes of the
# comments in R/, runs R CMD check --as-cran on the built tarball (examples and
# the R suite again, against the tarball's own build) and the native suite
# under AddressSanitizer and UBSan.
#   QUILLET_LIB    R library folder (default: .lib)
#   QUILLET_BUILD  native build folder (default: build/native)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
export QUILLET_LIB=${QUILLET_LIB:-$root/.lib}
build=${QUILLET_BUILD:-$root/build/native}

bash scripts/setup.sh
bash scripts/install.sh

echo "== R suite"
Rscript scripts/run-r-tests.R

echo "== help pages"
bash scripts/check-man.sh

echo "== R CMD check --as-cran"
bash scripts/check.sh

echo "== native suite (ASan + UBSan)"
cmake -S tests/native -B "$build" -DCMAKE_BUILD_TYPE=Debug -DQUILLET_SANITIZE=ON >/dev/null
cmake --build "$build" -j "$(nproc)" >/dev/null
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    ctest --test-dir "$build" --output-on-failure
