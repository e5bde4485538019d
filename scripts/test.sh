#!/usr/bin/env bash
# Installs what is missing, builds both presets and runs the whole test suite
# under each: the optimised build, then AddressSanitizer, UndefinedBehavior-
# Sanitizer and LeakSanitizer, and then briefly every fuzz target (clang).
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/setup.sh"

for preset in default asan; do
  echo "== $preset: build" >&2
  zepkio_setup "$preset"
  echo "== $preset: test" >&2
  ctest --preset "$preset" -j "$(zepkio_jobs)"
done

# Every fuzz target for a few seconds from its seed corpus, which holds the
# inputs of earlier findings (scripts/fuzz.sh runs them longer).
echo "== fuzz: build" >&2
zepkio_setup fuzz --target fuzzers
echo "== fuzz: short runs" >&2
ctest --preset fuzz -j "$(zepkio_jobs)"
