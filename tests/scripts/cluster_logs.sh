#!/usr/bin/env bash
# scripts/cluster keeps each node's log small while the program repeats a
# line (voxmold writes one every pass of its loop) and keeps every other
# line, in order, with how often the repeated one came. The nodes are a
# stand-in program (no windows, no network) that writes what voxmold writes.
# Usage: cluster_logs.sh
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
work=$(mktemp -d /tmp/cluster-logs.XXXXXX)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; cat "$work/cluster.out"; head -c 2000 "$work/node0/err"; exit 1; }

# 400 000 radius lines (about 5 MB) around distinct messages, the last one
# written just before the program ends.
cat >"$work/node-program" <<'PROGRAM'
#!/usr/bin/env bash
echo "starting main loop!"
echo "VURE: started" >&2
yes rad=0.500000 | head -n 200000 >&2
echo "VURE WARNING: something worth reading" >&2
yes rad=0.500000 | head -n 200000 >&2
echo "rad=0.750000" >&2
echo "VURE EXITING" >&2
PROGRAM
chmod +x "$work/node-program"

VOXMOLD="$work/node-program" "$root/scripts/cluster" -n 2 -d "$work" >"$work/cluster.out" 2>&1 ||
  fail "the cluster did not end with status 0"
for n in 0 1; do
  log=$work/node$n/err
  size=$(stat -c %s "$log")
  [ "$size" -lt 4096 ] || fail "node $n's log has $size bytes"
  expected="VURE: started
rad=0.500000
last message repeated 100000 times
last message repeated 99999 times
VURE WARNING: something worth reading
rad=0.500000
last message repeated 100000 times
last message repeated 99999 times
rad=0.750000
VURE EXITING"
  [ "$(cat "$log")" = "$expected" ] || fail "node $n's log is not what the program wrote: $(cat "$log")"
  grep -qx "starting main loop!" "$work/node$n/out" || fail "node $n's output lost its line"
  ls -A "$work/node$n" | grep -q fifo && fail "node $n's directory keeps the log pipes"
done
echo "each node's log kept every message in $(stat -c %s "$work/node0/err") bytes for 400 002 lines"
