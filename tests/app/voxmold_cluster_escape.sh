#!/usr/bin/env bash
# voxmold on a local cluster (a master and two slaves on loopback, in a
# network namespace of its own), Escaped in the middle of the master's
# carving script: the carves of the last passes before Escape, which no frame
# drew yet, must still reach every node. Checks: the three scene.iv give the
# same cubes; only cells of the script are gone, exactly as many as the
# master counted in its last block; the cubes fit those cells.
# Usage: voxmold_cluster_escape.sh <voxmold> <scene_check> [tcp|udp|scramnet]
set -euo pipefail
voxmold=$1 scene_check=$2 transport=${3:-tcp}
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
source "$here/../support/voxmold_cluster_session.sh"
cluster_private_network "$@"
cluster_test_begin escape

# A carving script that presses a cell every 170 ms or so: Escape then comes
# within a few passes of a carve, whenever it comes.
python3 "$here/share_path.py" script "$work/path.txt" a 3000
python3 - "$work/path.txt" <<'PY'
import sys
lines = open(sys.argv[1]).read().split("\n")
out = []
for l in lines:
    if l.startswith("#") or not l:
        out.append(l); continue
    t, rest = l.split(" ", 1)
    t = float(t)
    # Time past the start shrunk threefold.
    out.append("%.0f %s" % (t if t <= 3000 else 3000 + (t - 3000) / 3, rest))
open(sys.argv[1], "w").write("\n".join(out))
PY
cluster_start "$transport" VOXMOLD_HAPTIC_DEVICE="script:$work/path.txt" VOXMOLD_HAPTIC_FIFO=0 \
  VOXMOLD_FRAME_LOG=frames.log

# Escape once the master draws some carving, while it still carves.
last_cubes() { tail -n 1 "$work/node0/frames.log" 2>/dev/null | sed -n 's/.* cubes \([0-9]*\)$/\1/p'; }
for _ in $(seq 1 600); do
  [ "$(last_cubes 0)" -gt 55 ] 2>/dev/null && break
  kill -0 $cluster 2>/dev/null || fail "the cluster ended while carving"
  sleep 0.05
done
[ "$(last_cubes 0)" -gt 55 ] 2>/dev/null || fail "the master shows no carving after 30 s"
cluster_escape 5
cluster_wait_end

cells=$(sed -n "s/^voxmold: the cluster's last block: \([0-9]*\) cells removed$/\1/p" "$work/node0/out")
[ -n "$cells" ] || fail "the master did not say what it passed last"
for n in 0 1 2; do
  [ -s "$work/node$n/scene.iv" ] || fail "node $n wrote no scene.iv"
  "$scene_check" "$work/node$n/scene.iv" >"$work/node$n/census" || fail "node $n: scene.iv unreadable"
  python3 "$here/share_path.py" partial "$work/node$n/census" "$cells" a >"$work/node$n/check" ||
    fail "node $n: $(cat "$work/node$n/check")"
done
for n in 1 2; do
  cmp -s "$work/node0/census" "$work/node$n/census" || fail "node $n's scene.iv has other cubes"
done
all=$(python3 "$here/share_path.py" count a)
[ "$cells" -lt "$all" ] || echo "note: the script had ended before Escape ($cells of $all cells)"
echo "every scene.iv after Escape while carving: $(cat "$work/node0/check")"
