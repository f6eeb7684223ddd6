#!/usr/bin/env bash
# Soak of a 3-node voxmold cluster per transport, as an installation runs it:
# scripts/cluster with every node run by user nobody, in a network namespace
# of its own, on the caller's X server. The nodes idle (the stylus parked
# beside the block) for the given time, then the master carves from a
# scripted stylus, then Escape ends the run. The master's stylus comes from
# the stand-in driver (tools/hapticbridge) over its socket, as a device's
# driver would give it: the driver's path follows the wall clock, so the
# carve comes when the idle stretch ends even if the nodes' servo loops were
# kept off the cores for a while (a scripted device counts servo ticks, and a
# busy machine skips some). Per transport it prints:
#   frames each node drew and whether all drew the same last frame;
#   the highest receive queue of any socket of the nodes (sampled each second);
#   each node's peak memory (VmHWM) and its memory at the end (VmRSS);
#   each node's log size, its exit status, and whether the carve arrived.
# Not a test (an hour per transport by default); the machine's load is printed.
# VOXMOLD_SOAK_KEEP=1 keeps each run's directory (logs, frames.log).
# Usage (as root, for the namespace and the user switch):
#   scripts/xvfb-test bench/distrib/cluster_soak.sh [idle seconds (3600)] [transports (tcp udp scramnet)]
set -euo pipefail
idle=${1:-3600}
shift || true
transports=${*:-tcp udp scramnet}
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
voxmold=${VOXMOLD:-$root/build/app/voxmold}
bridge=${VOXMOLD_HAPTIC_BRIDGE:-$root/build/tools/hapticbridge/hapticbridge}
[ -x "$voxmold" ] || { echo "cluster_soak: no $voxmold (build it first)"; exit 1; }
[ -x "$bridge" ] || { echo "cluster_soak: no $bridge (build it first)"; exit 1; }
if [ -z "${VOXMOLD_SOAK_NETNS:-}" ]; then
  export VOXMOLD_SOAK_NETNS=1
  exec unshare -n "$0" "$idle" $transports
fi
ip link set lo up
source "$root/tests/support/voxmold_cluster_session.sh"

work="" cluster="" driver=""
# Under set -e a false test as the handler's last word would become the
# script's exit status, so a clean run must not end on one.
cleanup() {
  if [ -n "$cluster" ]; then
    kill -TERM $cluster 2>/dev/null && sleep 1
    kill -KILL $cluster 2>/dev/null || true
  fi
  if [ -n "$driver" ]; then kill -TERM $driver 2>/dev/null || true; fi
  if [ -n "$work" ]; then rm -rf "$work"; fi
}
trap cleanup EXIT
fail() { echo "cluster_soak: $*"; }

# The largest receive queue (bytes) of any UDP or TCP socket of user nobody.
largest_queue() {
  awk 'function value(h,   i, v) {
         v = 0
         for (i = 1; i <= length(h); i++) v = v * 16 + index("0123456789ABCDEF", toupper(substr(h, i, 1))) - 1
         return v
       }
       FNR > 1 && $8 == 65534 { split($5, q, ":"); b = value(q[2]); if (b > most) most = b }
       END { print most + 0 }' /proc/net/udp /proc/net/tcp
}

echo "cluster_soak: idle ${idle} s per transport; $(uptime)"
for transport in $transports; do
  work=$(mktemp -d /tmp/voxmold-soak.XXXXXX)
  chown 65534:65534 "$work"
  python3 "$root/tests/app/share_path.py" script "$work/path.txt" a $((idle * 1000))
  chmod 644 "$work/path.txt"
  want=$(python3 "$root/tests/app/share_path.py" cubes a)
  # The driver waits for the master, then plays the path from its connection.
  setpriv --reuid=65534 --regid=65534 --clear-groups \
    "$bridge" --socket "$work/haptic.sock" --script "$work/path.txt" --seconds $((idle + 600)) \
    >"$work/driver.out" 2>&1 &
  driver=$!
  for _ in $(seq 1 100); do [ -S "$work/haptic.sock" ] && break; sleep 0.1; done
  setpriv --reuid=65534 --regid=65534 --clear-groups \
    env VOXMOLD="$voxmold" VOXMOLD_HAPTIC_DEVICE="bridge:$work/haptic.sock" VOXMOLD_HAPTIC_FIFO=0 \
    VOXMOLD_FRAME_LOG=frames.log "$root/scripts/cluster" -n 3 -t "$transport" -d "$work" \
    >"$work/cluster.out" 2>&1 &
  cluster=$!
  started=$(date +%s)
  for n in 0 1 2; do
    for _ in $(seq 1 600); do
      grep -q "starting main loop!" "$work/node$n/out" 2>/dev/null && break
      sleep 0.1
    done
  done
  pids=$(sed -n 's/^cluster: node [0-9]* pid \([0-9]*\) .*/\1/p' "$work/cluster.out")
  high=0
  # Idle, then the carving (about 15 s from the end of the idle stretch, on
  # a quiet machine): until the master shows the carved block, or 2 minutes
  # past the idle stretch.
  last_cubes() { tail -n 1 "$work/node0/frames.log" 2>/dev/null | sed -n 's/.* cubes \([0-9]*\)$/\1/p'; }
  until [ $(($(date +%s) - started)) -ge $((idle + 120)) ]; do
    kill -0 $cluster 2>/dev/null || break
    [ $(($(date +%s) - started)) -gt "$idle" ] && [ "$(last_cubes)" = "$want" ] && sleep 3 && break
    q=$(largest_queue)
    [ "$q" -gt "$high" ] && high=$q
    sleep 1
  done
  memory=""
  for pid in $pids; do
    memory+=" $(awk '/^VmHWM/ { h = $2 } /^VmRSS/ { r = $2 } END { printf "%d/%d", h / 1024, r / 1024 }' /proc/$pid/status 2>/dev/null || echo gone)"
  done
  status=0
  if kill -0 $cluster 2>/dev/null; then
    cluster_escape 3
    for _ in $(seq 1 300); do kill -0 $cluster 2>/dev/null || break; sleep 0.1; done
  fi
  wait $cluster || status=$?
  cluster=""
  kill -TERM $driver 2>/dev/null || true
  wait $driver 2>/dev/null || true
  driver=""
  frames="" logs="" last=""
  same=yes
  for n in 0 1 2; do
    frames+=" $(wc -l <"$work/node$n/frames.log" 2>/dev/null || echo 0)"
    logs+=" $(du -k "$work/node$n/err" | cut -f1)K"
    line=$(tail -n 1 "$work/node$n/frames.log" 2>/dev/null || true)
    [ -z "$last" ] && last=$line
    [ "$line" = "$last" ] || same=no
  done
  cubes=$(echo "$last" | sed -n 's/.* cubes \([0-9]*\)$/\1/p')
  scenes=$(ls "$work"/node*/scene.iv 2>/dev/null | wc -l)
  echo "$transport: idle ${idle} s then carve; exit status $status ($(grep -c 'ended with status 0' "$work/cluster.out") of 3 nodes 0);" \
    "frames per node:$frames (same last frame: $same); cubes at the end $cubes (want $want);" \
    "scene.iv written by $scenes nodes; largest socket queue $high bytes;" \
    "memory peak/end MB:$memory; log sizes:$logs"
  grep -h "ending this node" "$work"/node*/err | head -3 || true
  if [ -n "${VOXMOLD_SOAK_KEEP:-}" ]; then echo "kept $work"; else rm -rf "$work"; fi
  work=""
done
echo "cluster_soak: done; $(uptime)"
