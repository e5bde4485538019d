#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, the "fuzz" preset) and runs each for a
# bounded time, all at once, from its seed corpus in tests/fuzz/<target>.
# New inputs are kept in build/fuzz/fuzz-corpus/<target>, findings in
# build/fuzz/fuzz-findings. Prints each target's executions, coverage and
# findings; fails when any target found something.
# Usage: scripts/fuzz.sh [SECONDS] [TARGET...]   (default: 60 seconds, every target)
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/setup.sh"

seconds="${1:-60}"
shift || true
case "$seconds" in ''|*[!0-9]*) echo "fuzz.sh: SECONDS must be a whole number" >&2; exit 2 ;; esac
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  targets=(fuzz_parameter_file fuzz_listener_request fuzz_model_file fuzz_settings_file
           fuzz_mapping_report fuzz_batch_input fuzz_converted_document fuzz_exported_files fuzz_step_file
           fuzz_shape_cache)
fi

zepkio_setup fuzz --target "${targets[@]}"
build="$ZEPKIO_ROOT/build/fuzz"
findings="$build/fuzz-findings"
logs="$build/fuzz-logs"
mkdir -p "$findings" "$logs"
# Findings of earlier runs stay where they are; only this run's count.
started="$logs/.started"
touch "$started"

export ZEPKIO_HOSTNAME=localhost
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}"
export LSAN_OPTIONS="${LSAN_OPTIONS:-suppressions=$ZEPKIO_ROOT/tests/lsan-occt.supp}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
pids=()
for target in "${targets[@]}"; do
  corpus="$build/fuzz-corpus/$target"
  mkdir -p "$corpus"
  # -timeout: one input that takes this long is a finding (a hang).
  "$build/bin/$target" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$findings/$target-" "$corpus" "$ZEPKIO_ROOT/tests/fuzz/$target" \
    >"$logs/$target.log" 2>&1 &
  pids+=($!)
done

status=0
for i in "${!targets[@]}"; do
  target="${targets[$i]}"
  rc=0
  wait "${pids[$i]}" || rc=$?
  log="$logs/$target.log"
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  cov=$(grep -o 'cov: [0-9]*' "$log" | tail -1 | cut -d' ' -f2)
  found=$(find "$findings" -name "$target-*" -type f -newer "$started" | wc -l)
  printf '%-26s %s: %10s executions, coverage %6s, %s finding(s)\n' "$target" \
    "$([ "$rc" -eq 0 ] && echo ok || echo FAILED)" "${runs:-?}" "${cov:-?}" "$found"
  if [ "$rc" -ne 0 ] || [ "$found" -ne 0 ]; then
    status=1
    echo "  log: $log" >&2
  fi
done
[ "$status" -eq 0 ] && echo "fuzz: no findings" || echo "fuzz: findings in $findings (keep each as a regression case in tests/fuzz/<target>)" >&2
exit "$status"
