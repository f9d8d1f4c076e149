#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, when run as root
# and when something is missing.  Does nothing otherwise.
set -euo pipefail

packages=(r-base-dev r-cran-testthat r-cran-roxygen2 qpdf devscripts r-cran-igraph r-cran-future.apply r-cran-progressr r-cran-future.batchtools r-cran-mvtnorm liblapack-dev libblas-dev gfortran g++ make cmake libgtest-dev)
missing=()
for pkg in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed' || missing+=("$pkg")
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -ne 0 ]; then
    echo "missing Debian packages: ${missing[*]} (run as root to install them)" >&2
    exit 1
fi
echo "installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
apt-get update -q
apt-get install -y -q --no-install-recommends "${missing[@]}"
