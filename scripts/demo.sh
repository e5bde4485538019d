#!/usr/bin/env bash
# Installs what is missing, builds, and exports the bundled example model.
# Usage: scripts/demo.sh [OUTPUT_DIR]   (default: out/demo)
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/setup.sh"
zepkio_setup default --target zepkio-export KRNBatchStarter

out="${1:-$ZEPKIO_ROOT/out/demo}"
status=0
"$ZEPKIO_ROOT/build/default/bin/zepkio-export" export --out "$out" || status=$?
case "$status" in
  0) echo "demo: exported the example model into $out and the CAE application was told to import it" ;;
  3) echo "demo: no CAE application is listening, so the example model was exported to disk only: $out"
     status=0 ;;
  *) echo "demo: the export failed (exit status $status)" >&2 ;;
esac
exit "$status"
