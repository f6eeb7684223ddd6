#!/usr/bin/env bash
# Makes docs/exported-piece.png the way docs/session.md tells it: voxmold
# opens the recorded scattered block (tests/app/scatter100.iv.gz), the
# scripted stylus carves the pit of tests/app/carve_path.py into its front
# face, Escape writes scene.iv and scene.stl, and stlrender draws scene.stl.
# Run from the checkout after scripts/build:
#   scripts/xvfb-test docs/exported-piece.sh
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD:-$root/build}
work=$(mktemp -d /tmp/voxmold-piece.XXXXXX)
pid=""
trap '[ -n "$pid" ] && kill -9 $pid 2>/dev/null; rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; tail -5 "$work/out" 2>/dev/null; exit 1; }
source "$root/tests/support/voxmold_session.sh"
cd "$work"
export HOME=$work ZOZO_HOME=$work VOXMOLD_HAPTIC_FIFO=0
gzip -dc "$root/tests/app/scatter100.iv.gz" >piece.iv
python3 "$root/tests/app/carve_path.py" script path.txt
export VOXMOLD_HAPTIC_DEVICE="script:$work/path.txt"
voxmold_start "$build/app/voxmold" piece.iv
voxmold_windows 1
done_at=$(python3 "$root/tests/app/carve_path.py" done)
for _ in $(seq 1 300); do
  voxmold_press space 0.3
  last=$(grep -a "Initial PHANToM Position: " "$work/err" | tail -n 1 | sed 's/.*Position: //' || true)
  python3 -c "import sys; a=[float(v) for v in sys.argv[1].split()]; b=[float(v) for v in sys.argv[2].split()]; sys.exit(0 if len(a) == len(b) == 3 and all(abs(x-y)<1e-3 for x,y in zip(a,b)) else 1)" "$last" "$done_at" 2>/dev/null && break
  sleep 1
done
voxmold_quit 20
[ -s scene.stl ] || fail "no scene.stl"
grep "wrote scene.stl" out
"$build/tools/stlrender/stlrender" scene.stl "$root/docs/exported-piece.png" 640 480
echo "docs/exported-piece.png drawn from scene.stl"
