#!/usr/bin/env bash
# voxmold on a local cluster (scripts/cluster: a master and two slaves on
# loopback, in a network namespace of its own), a scripted stylus carving on
# the master. Every node is given the same stylus script in its environment:
# only the master may carve with it. Checks:
#   - each node's per-frame log (frame number, cubes shown) is the same on
#     every node, line for line: a carve shows on every wall in the same frame;
#   - the three scene.iv give the same cubes, the ones the script carves
#     (worked out by share_path.py);
#   - a picture of each node's wall at one frame after the carving: the same.
# Over TCP the master also opens a block written earlier (piece.iv, cells
# the script never carves): every node must show its cells too.
# With "slave-signal" the run is ended by SIGTERM to one slave instead of
# Escape on the master: every node must end as with Escape (status 0, the
# same frames and scene.iv).
# Usage: voxmold_cluster_carve.sh <voxmold> <scene_check> <tcp|udp|scramnet> [escape|slave-signal]
set -euo pipefail
voxmold=$1 scene_check=$2 transport=${3:-tcp} stop=${4:-escape}
# Paths given relative to where the script was started stay valid after it
# changes directory.
voxmold=$(realpath -- "$voxmold"); scene_check=$(realpath -- "$scene_check")
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
source "$here/../support/voxmold_cluster_session.sh"
cluster_private_network "$@"
cluster_test_begin carve

python3 "$here/share_path.py" script "$work/path.txt" a 3000
copies=a open=()
if [ "$transport" = tcp ]; then
  copies="a opened"
  python3 "$here/share_path.py" scene "$work/piece.iv" opened
  open=("$work/piece.iv")
fi
want=$(python3 "$here/share_path.py" cubes $copies)
cluster_start "$transport" VOXMOLD_HAPTIC_DEVICE="script:$work/path.txt" VOXMOLD_HAPTIC_FIFO=0 \
  VOXMOLD_FRAME_LOG=frames.log VOXMOLD_SNAPSHOT_AT=snapshot-frame -- "${open[@]}"
grep -q "voxmold: master of 3 nodes" "$work/node0/out" || fail "node 0 is not the carving master"
if [ "$transport" = tcp ]; then
  grep -q "voxmold: opened $work/piece.iv: " "$work/node0/out" || fail "the master did not open piece.iv"
  for n in 1 2; do
    grep -q "voxmold: node $n shows the block the master opens" "$work/node$n/out" ||
      fail "node $n did not leave piece.iv to the master"
  done
fi
for n in 1 2; do
  grep -q "voxmold: node $n of 3: shows the master's block; no haptic device here" \
    "$work/node$n/out" || fail "node $n does not know it is a slave"
done

# The master carves for about 13 s from 3 s after its start; then the
# stylus parks beside the block.
last_cubes() { tail -n 1 "$work/node$1/frames.log" 2>/dev/null | sed -n 's/.* cubes \([0-9]*\)$/\1/p'; }
for _ in $(seq 1 900); do
  [ "$(last_cubes 0)" = "$want" ] && break
  kill -0 $cluster 2>/dev/null || fail "the cluster ended while carving"
  sleep 0.1
done
[ "$(last_cubes 0)" = "$want" ] || fail "the master shows $(last_cubes 0) cubes, not $want, after 90 s"
# Past the script's end (parked); then every node pictures one frame a
# second or so ahead (frames come as fast as the machine draws them).
sleep 3
frame_now() { tail -n 1 "$work/node0/frames.log" | sed -n 's/^frame \([0-9]*\) .*/\1/p'; }
a=$(frame_now); sleep 1; b=$(frame_now)
at=$((b + (b - a) + 20))
for n in 0 1 2; do
  echo "$at" >"$work/node$n/snapshot-frame.new"
  mv "$work/node$n/snapshot-frame.new" "$work/node$n/snapshot-frame"
done
for _ in $(seq 1 600); do
  [ -s "$work/node0/snapshot-$at.ppm" ] && [ -s "$work/node1/snapshot-$at.ppm" ] &&
    [ -s "$work/node2/snapshot-$at.ppm" ] && break
  sleep 0.1
done
sleep 0.5

if [ "$stop" = escape ]; then
  cluster_escape 5
else
  slave=$(sed -n 's/^cluster: node 2 pid \([0-9]*\) .*/\1/p' "$work/cluster.out")
  [ -n "$slave" ] || fail "no pid for node 2"
  kill -TERM "$slave"
fi
cluster_wait_end
if [ "$stop" != escape ]; then
  grep -q "ending as with Escape" "$work/node2/out" || fail "node 2 did not take SIGTERM for Escape"
  grep -q "a slave node was asked to stop" "$work/node0/out" || fail "the master did not hear node 2"
fi

# Per-frame logs: the same lines on every node.
lines=$(wc -l <"$work/node0/frames.log")
[ "$lines" -ge 50 ] || fail "only $lines frames logged"
for n in 1 2; do
  cmp -s "$work/node0/frames.log" "$work/node$n/frames.log" ||
    fail "node $n's frames differ from the master's: $(diff "$work/node0/frames.log" "$work/node$n/frames.log" | sed -n 1,4p)"
done
first=$(awk '!/ cubes 1$/ { print; exit }' "$work/node0/frames.log")
echo "$lines frames logged, the same on every node; the first carve showed at ${first% cubes*}"

# scene.iv: the same cubes on every node, the ones the script carves.
for n in 0 1 2; do
  [ -s "$work/node$n/scene.iv" ] || fail "node $n wrote no scene.iv"
  "$scene_check" "$work/node$n/scene.iv" >"$work/node$n/census" || fail "node $n: scene.iv unreadable"
  python3 "$here/share_path.py" check "$work/node$n/census" $copies >"$work/node$n/check" ||
    fail "node $n: $(cat "$work/node$n/check")"
done
for n in 1 2; do
  cmp -s "$work/node0/census" "$work/node$n/census" || fail "node $n's scene.iv has other cubes"
done
echo "every scene.iv: $(cat "$work/node0/check")"

# One picture per node of frame $at, after the carving.
frame=snapshot-$at.ppm
for n in 0 1 2; do
  [ -s "$work/node$n/$frame" ] || fail "node $n took no picture of frame $at"
done
for n in 1 2; do
  cmp -s "$work/node0/$frame" "$work/node$n/$frame" || fail "node $n's picture of frame $at differs"
done
python3 - "$work/node0/$frame" <<'PY' || fail "the picture $frame shows no block"
import sys
data = open(sys.argv[1], "rb").read()
parts = data.split(maxsplit=4)
w, h = int(parts[1]), int(parts[2])
px = parts[4][-w * h * 3:]
red = sum(1 for i in range(w * h) if px[3*i] > 100 and px[3*i+1] < 60 and px[3*i+2] < 60)
print("%s: %dx%d, %d red pixels" % (sys.argv[1].rsplit("/", 1)[1], w, h, red))
sys.exit(0 if red > 50 else 1)
PY
echo "the $transport cluster drew the master's carving on every node in the same frames"
