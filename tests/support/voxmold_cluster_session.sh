# Shell helpers for whole-program tests of voxmold on a local cluster of
# three nodes (scripts/cluster); sourced by the test scripts. The caller
# sets $root (the checkout) and either calls cluster_test_begin or defines
# fail() and sets $work (the cluster's directory: node<N>/ under it).

# cluster_private_network "$@": runs the calling script again in a network
# namespace of its own (once), with loopback up, so that its ports cannot
# collide with any other test's.
cluster_private_network() {
  if [ -z "${VOXMOLD_CLUSTER_NETNS:-}" ]; then
    export VOXMOLD_CLUSTER_NETNS=1
    exec unshare -n "$0" "$@"
  fi
  ip link set lo up
}

# cluster_test_begin <name>: the test's directory ($work, kept when
# VOXMOLD_CLUSTER_KEEP is set), the cluster's end and the directory's
# removal at exit, and fail(), which shows what every node said last.
cluster_test_begin() {
  work=$(mktemp -d "/tmp/voxmold-cluster-$1.XXXXXX")
  cluster=""
  trap cluster_test_end EXIT
  fail() {
    echo "FAIL: $*"; cat "$work/cluster.out"
    echo "FAIL: $*" >&2
    for n in 0 1 2; do
      echo "--- node $n stdout"; tail -n 8 "$work/node$n/out"
      echo "--- node $n stderr"; grep -av '^rad=' "$work/node$n/err" | grep -v '^$' | tail -n 20
    done
    exit 1
  }
}

cluster_test_end() {
  [ -n "$cluster" ] && kill -TERM $cluster 2>/dev/null && sleep 1
  [ -n "$cluster" ] && kill -KILL $cluster 2>/dev/null
  if [ -n "${VOXMOLD_CLUSTER_KEEP:-}" ]; then echo "kept $work"; else rm -rf "$work"; fi
}

# cluster_start <transport> [VAR=value ...] [-- scripts/cluster arguments...]:
# starts scripts/cluster with voxmold ($voxmold) and the given environment in
# the background ($cluster) and waits until every node's main loop runs. With
# the array cluster_as set (a command and its arguments, such as setpriv
# with another user), scripts/cluster runs through it.
cluster_start() {
  local transport=$1
  shift
  local vars=()
  while [ $# -gt 0 ] && [ "$1" != -- ]; do vars+=("$1"); shift; done
  [ $# -gt 0 ] && shift
  ${cluster_as[@]+"${cluster_as[@]}"} env ${vars[@]+"${vars[@]}"} VOXMOLD="$voxmold" \
    "$root/scripts/cluster" -n 3 -t "$transport" -d "$work" "$@" >"$work/cluster.out" 2>&1 &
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

# cluster_pids: the node processes' ids, from scripts/cluster's output.
cluster_pids() {
  sed -n 's/^cluster: node [0-9]* pid \([0-9]*\) .*/\1/p' "$work/cluster.out"
}

# cluster_check_ended_well <pids>: every node left through ZOZOExit without
# giving up on a peer and wrote its scene.iv, and no node process left a
# shared-memory segment behind.
cluster_check_ended_well() {
  for n in 0 1 2; do
    grep -q "VURE EXITING" "$work/node$n/err" || fail "node $n did not exit through ZOZOExit"
    grep -q "ending this node" "$work/node$n/err" && fail "node $n gave up on a peer"
    [ -s "$work/node$n/scene.iv" ] || fail "node $n wrote no scene.iv"
  done
  for pid in $1; do
    awk -v pid="$pid" 'NR > 1 && $5 == pid { found = 1 } END { exit !found }' /proc/sysvipc/shm &&
      fail "process $pid left a shared-memory segment"
  done
  return 0
}
