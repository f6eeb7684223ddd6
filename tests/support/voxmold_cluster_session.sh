# Shell helpers for whole-program tests of voxmold on a local cluster of
# three nodes (scripts/cluster); sourced by the test scripts. The caller
# defines fail() and sets $work (the cluster's directory: node<N>/ under it)
# and $root (the checkout).

# cluster_start <transport> [VAR=value ...] [-- voxmold arguments...]: starts
# scripts/cluster with voxmold ($voxmold) and the given environment in the
# background ($cluster) and waits until every node's main loop runs.
cluster_start() {
  local transport=$1
  shift
  local vars=()
  while [ $# -gt 0 ] && [ "$1" != -- ]; do vars+=("$1"); shift; done
  [ $# -gt 0 ] && shift
  env "${vars[@]}" VOXMOLD="$voxmold" "$root/scripts/cluster" -n 3 -t "$transport" -d "$work" "$@" \
    >"$work/cluster.out" 2>&1 &
  cluster=$!
  for n in 0 1 2; do
    for _ in $(seq 1 600); do
      grep -q "starting main loop!" "$work/node$n/out" 2>/dev/null && break
      kill -0 $cluster 2>/dev/null || fail "the cluster ended before node $n ran"
      sleep 0.1
    done
    grep -q "starting main loop!" "$work/node$n/out" || fail "node $n did not start"
  done
}

# cluster_escape <presses>: presses Escape in the master's window (at the
# left, 400x300+0+0 from the bottom-left; no window manager, so keys go to
# the window under the pointer) until the master exits, at most that many
# times: one press may come before the pointer arrives.
cluster_escape() {
  local height
  height=$(xdpyinfo | sed -n 's/.*dimensions: *[0-9]*x\([0-9]*\) pixels.*/\1/p')
  for _ in $(seq 1 "$1"); do
    xdotool mousemove 200 $((height - 150)) sleep 0.2 keydown Escape sleep 0.5 keyup Escape
    for _ in $(seq 1 50); do
      grep -q "VURE EXITING" "$work/node0/err" && return 0
      sleep 0.1
    done
  done
}

# cluster_wait_end: waits at most 30 s for every node to end and fails
# unless all ended with status 0.
cluster_wait_end() {
  local status=0
  for _ in $(seq 1 300); do
    kill -0 $cluster 2>/dev/null || break
    sleep 0.1
  done
  kill -0 $cluster 2>/dev/null && fail "the nodes still run 30 s after Escape"
  wait $cluster || status=$?
  cluster=""
  [ "$status" -eq 0 ] || fail "a node ended with a non-zero status"
}
