#!/usr/bin/env bash
# Installs what the build needs (Debian packages, when run as root) and
# configures and builds one preset incrementally. Sourced by demo.sh,
# test.sh and bench.sh: `zepkio_setup PRESET [TARGET...]`.
set -euo pipefail

ZEPKIO_ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
# Generic names where Debian has one; Boost.JSON needs 1.81, newer than the
# generic libboost-dev of Debian 12, so it is named by its release.
ZEPKIO_PACKAGES=(g++ cmake make pkg-config python3 ccache googletest libgtest-dev libgmock-dev
                 libbenchmark-dev libpugixml-dev libboost-json1.81-dev libcli11-dev libxml2-dev
                 libxml2-utils python3-jsonschema clang libclang-rt-dev
                 libocct-data-exchange-dev libocct-ocaf-dev libtbb-dev)

zepkio_install_packages() {
  local missing=()
  for package in "${ZEPKIO_PACKAGES[@]}"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" || missing+=("$package")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  if [ "$(id -u)" -ne 0 ]; then
    echo "zepkio: missing packages: ${missing[*]} (run as root, or install them with apt-get)" >&2
    return 1
  fi
  echo "zepkio: installing ${missing[*]}" >&2
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq >&2
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >&2
}

zepkio_jobs() { nproc 2>/dev/null || echo 2; }

zepkio_setup() {
  local preset="$1"
  shift
  zepkio_install_packages
  cd "$ZEPKIO_ROOT"
  if [ ! -f "build/$preset/CMakeCache.txt" ]; then
    cmake --preset "$preset" >&2
  fi
  cmake --build --preset "$preset" -j "$(zepkio_jobs)" "$@" >&2
}
