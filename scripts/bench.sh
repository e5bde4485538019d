#!/usr/bin/env bash
# Installs what is missing, builds the default preset, generates the
# synthetic models into a scratch folder, runs the benchmarks and prints
# their ratios against the targets (docs/performance.md).
#
# Usage: scripts/bench.sh [--base N] [--repetitions R] [--latency-repetitions L]
#                         [--scratch DIR] [-- BENCHMARK_FLAGS...]
#   --base N                 the smallest size in parts (default 1000); the
#                            sizes are N, 2N, 4N and 8N
#   --repetitions R          runs of E, W and C per size (default 3)
#   --latency-repetitions L  round trips on the example (default 300)
#   --update-parts P         the model of the live update naming every part
#                            (default 20000; 0 skips it)
#   --scratch DIR            keep models and outputs in DIR (default: a
#                            temporary folder, removed afterwards)
# Exit status: 0 every target met, 1 a target missed or a run failed, 2 bad usage.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/setup.sh"

base=1000
repetitions=3
latency=300
update_parts=20000
scratch=""
extra=()
while [ $# -gt 0 ]; do
  case "$1" in
    --base) base="${2:?--base needs a value}"; shift 2 ;;
    --repetitions) repetitions="${2:?--repetitions needs a value}"; shift 2 ;;
    --latency-repetitions) latency="${2:?--latency-repetitions needs a value}"; shift 2 ;;
    --update-parts) update_parts="${2:?--update-parts needs a value}"; shift 2 ;;
    --scratch) scratch="${2:?--scratch needs a value}"; shift 2 ;;
    --) shift; extra=("$@"); break ;;
    *) echo "bench: unknown argument '$1' (see the head of $0)" >&2; exit 2 ;;
  esac
done
for value in "$base" "$repetitions" "$latency"; do
  case "$value" in
    ''|*[!0-9]*|0*) echo "bench: '$value' is no whole number above 0" >&2; exit 2 ;;
  esac
done

# A build folder configured before the benchmarks existed learns of them now.
if [ -f "$ZEPKIO_ROOT/build/default/CMakeCache.txt" ] && [ ! -d "$ZEPKIO_ROOT/build/default/bench" ]; then
  (cd "$ZEPKIO_ROOT" && cmake --preset default >&2)
fi
echo "== bench: build" >&2
zepkio_setup default --target zepkio-bench zepkio-bench-run zepkio-export KRNBatchStarter
bin="$ZEPKIO_ROOT/build/default/bin"

if [ -z "$scratch" ]; then
  scratch="$(mktemp -d "${TMPDIR:-/tmp}/zepkio-bench.XXXXXX")"
  trap 'rm -rf -- "$scratch"' EXIT
else
  mkdir -p -- "$scratch"
fi
scratch="$(cd -- "$scratch" && pwd)"

sizes=()
for factor in 1 2 4 8; do
  parts=$((base * factor))
  sizes+=("$parts")
  echo "== bench: generate $parts parts" >&2
  "$bin/zepkio-export" generate --parts "$parts" --out "$scratch/model_$parts.json" >/dev/null
done
list="$(IFS=,; echo "${sizes[*]}")"
update=()
case "$update_parts" in
  0) ;;
  ''|*[!0-9]*|0*) echo "bench: '$update_parts' is no whole number" >&2; exit 2 ;;
  *)
    update=(--update-parts "$update_parts")
    if [ ! -f "$scratch/model_$update_parts.json" ]; then
      echo "== bench: generate $update_parts parts" >&2
      "$bin/zepkio-export" generate --parts "$update_parts" --out "$scratch/model_$update_parts.json" >/dev/null
    fi ;;
esac

echo "== bench: run (sizes $list, $repetitions repetitions, $latency round trips; load $(cut -d' ' -f1-3 /proc/loadavg) on $(zepkio_jobs) processors)" >&2
status=0
"$bin/zepkio-bench" --scratch "$scratch" --sizes "$list" --repetitions "$repetitions" \
  --latency-repetitions "$latency" "${update[@]}" "${extra[@]}" || status=$?
case "$status" in
  0) echo "bench: every target met" ;;
  1) echo "bench: some targets were missed or a benchmark failed (see above)" >&2 ;;
  *) echo "bench: the benchmarks failed (exit status $status)" >&2 ;;
esac
exit "$status"
