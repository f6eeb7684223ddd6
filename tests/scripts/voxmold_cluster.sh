#!/usr/bin/env bash
# voxmold as a local cluster (scripts/cluster): three nodes, a window each;
# Escape in the master's window ends every node with status 0, and no node
# leaves a System V object behind. Runs in a network namespace of its own.
# Usage: voxmold_cluster.sh <voxmold> <tcp|udp|scramnet>
set -euo pipefail
voxmold=$1 transport=${2:-tcp}
# Paths given relative to where the script was started stay valid after it
# changes directory.
voxmold=$(realpath -- "$voxmold")
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
source "$here/../support/voxmold_cluster_session.sh"
cluster_private_network "$@"

work=$(mktemp -d /tmp/voxmold-cluster-test.XXXXXX)
cluster=""
trap '[ -n "$cluster" ] && kill -TERM $cluster 2>/dev/null; sleep 1; [ -n "$cluster" ] && kill -KILL $cluster 2>/dev/null; rm -rf "$work"' EXIT
fail() {
  echo "FAIL: $*"; cat "$work/cluster.out"
  for n in 0 1 2; do
    echo "--- node $n stderr (start, then its last lines)"
    grep -v '^rad=' "$work/node$n/err" | head -40
    echo "..."
    grep -v '^rad=' "$work/node$n/err" | tail -n +41 | tail -15
  done
  exit 1
}

cluster_start "$transport"
grep -q "VURE Distribution: all 2 slave node(s) joined" "$work/node0/err" || fail "the slaves did not join"
for n in 1 2; do
  grep -q "VURE Distribution: node $n of 3 joined the master" "$work/node$n/err" || fail "node $n did not join"
done
pids=$(cluster_pids)

sleep 1
cluster_escape 3
start=$(date +%s.%N)
cluster_wait_end
end=$(date +%s.%N)
cluster_check_ended_well "$pids"
grep -q "VURE WARNING: Shutting down distributed children nodes" "$work/node0/err" ||
  fail "the master did not send its shutdown message"
key=$(sed -n 's/^simscramkey \([0-9]*\)$/\1/p' "$work/node0/.zozorc")
if [ -n "$key" ]; then
  awk -v key="$key" 'NR > 1 && $1 == key { found = 1 } END { exit !found }' /proc/sysvipc/shm &&
    fail "the Scramnet block (key $key) outlived its cluster"
fi
awk -v t="$transport" -v a="$start" -v b="$end" \
  'BEGIN { printf "every node of the %s cluster ended with status 0, %.1f s after the master saw Escape\n", t, b - a }'
