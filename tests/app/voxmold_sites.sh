#!/usr/bin/env bash
# Copies of voxmold sculpting one block together over networked users, each
# in a network namespace made here (no packet leaves the machine):
#   mcast: copies a and b carve cells of their own at the same time over a
#          multicast group; b drops every fifth carve message it receives (the
#          test switch); once both have settled, copy d, a stealth observer
#          that drops one message in five it receives, starts and must get
#          the whole block; then copy c starts from a file (piece.iv, a block
#          with cells carved that a and b never carve): every copy must get
#          its file's cells, as they get any carve (c and d carve nothing);
#   udp:   copies a and b carve through the UDP relay (netrelay), each copy in
#          a namespace of its own with an address of its own;
#   quit:  b quits in the middle of its script while a still carves: b's
#          scene.iv holds exactly the cells b counted at its exit, and a's
#          holds every one of them and all of its own;
#   cluster: copy a is a cluster of two nodes (scripts/cluster) whose master
#          shares the block with copy b over a multicast group: b's carves
#          reach the slave through the master's cluster object, and the
#          master's reach b.
# Every scene.iv must hold exactly the union of a's and b's cells (and, with
# c, of the file's), worked out by share_path.py from the scripts (quit: a
# part of b's, see above).
# Usage: voxmold_sites.sh <voxmold> <scene_check> <netrelay> <mcast|udp|quit|cluster>
set -euo pipefail
voxmold=$1 scene_check=$2 netrelay=$3 mode=$4
# Paths given relative to where the script was started stay valid after it
# changes directory.
voxmold=$(realpath -- "$voxmold"); scene_check=$(realpath -- "$scene_check"); netrelay=$(realpath -- "$netrelay")
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
if [ -z "${VOXMOLD_SITES_NETNS:-}" ]; then
  export VOXMOLD_SITES_NETNS=1
  exec unshare -n "$0" "$@"
fi
ip link set lo up multicast on
ip route add 224.0.0.0/4 dev lo

work=$(mktemp -d /tmp/voxmold-sites.XXXXXX)
tag=vs$$
pids=() namespaces=()
cleanup() {
  for p in "${pids[@]}"; do kill -9 "$p" 2>/dev/null || true; done
  for n in "${namespaces[@]}"; do ip netns del "$n" 2>/dev/null || true; done
  # VOXMOLD_SITES_KEEP=1 keeps the copies' directories for a look.
  if [ -n "${VOXMOLD_SITES_KEEP:-}" ]; then echo "kept $work"; else rm -rf "$work"; fi
}
trap cleanup EXIT

fail() {
  echo "FAIL: $*"
  for c in a b c d a/node0 a/node1; do
    [ -f "$work/$c/out" ] || continue
    echo "--- copy $c stdout"; tail -n 20 "$work/$c/out"
    echo "--- copy $c stderr"; grep -av '^rad=' "$work/$c/err" | grep -v '^$' | tail -n 30
  done
  [ -f "$work/relay.log" ] && { echo "--- relay"; tail -n 20 "$work/relay.log"; }
  exit 1
}

# Where each copy's window goes (bottom-left origin), and where Escape is
# pressed for it.
declare -A xpos=([a]=0 [b]=350 [c]=700 [d]=950)
height=$(xdpyinfo | sed -n 's/.*dimensions: *[0-9]*x\([0-9]*\) pixels.*/\1/p')

# start <copy> <netns or -> [env...]: starts copy in $work/<copy>; the
# configuration lines in $extra_cfg come last.
extra_cfg=""
declare -A pid
start() {
  local copy=$1 ns=$2; shift 2
  local dir=$work/$copy
  mkdir -p "$dir"
  python3 "$here/share_path.py" script "$dir/path.txt" "$copy" 3000
  cat >"$dir/.zozorc" <<CFG
simulator y
walls simulator
walldisplay simulator - window 300x300+${xpos[$copy]}+0
networkport 7400
networkappport 7401
networkupdateinterval 0.1
CFG
  cat "$work/net.config" >>"$dir/.zozorc"
  if [ -n "$extra_cfg" ]; then echo "$extra_cfg" >>"$dir/.zozorc"; fi
  local run=()
  [ "$ns" != - ] && run=(ip netns exec "$ns")
  (cd "$dir" && exec env HOME="$dir" ZOZO_HOME="$dir" VOXMOLD_HAPTIC_DEVICE="script:$dir/path.txt" \
     VOXMOLD_HAPTIC_FIFO=0 "$@" "${run[@]}" "$voxmold" ${open_file:-} >"$dir/out" 2>"$dir/err") &
  pid[$copy]=$!
  pids+=("${pid[$copy]}")
}

# start_cluster <copy>: copy as a cluster of two nodes on loopback
# (scripts/cluster, its nodes in $work/<copy>/node<N>), every node given the
# network of the copies; only the master shares. Escape in the master's
# window (at xpos <copy>/node0) ends both nodes.
start_cluster() {
  local copy=$1 net=()
  mkdir -p "$work/$copy"
  python3 "$here/share_path.py" script "$work/$copy/path.txt" "$copy" 3000
  while read -r key value; do net+=("-$key" "$value"); done <"$work/net.config"
  env VOXMOLD="$voxmold" VOXMOLD_HAPTIC_DEVICE="script:$work/$copy/path.txt" VOXMOLD_HAPTIC_FIFO=0 \
    "$root/scripts/cluster" -n 2 -t tcp -p 7600 -d "$work/$copy" -- "${net[@]}" -networkport 7400 \
    -networkappport 7401 -networkupdateinterval 0.1 >"$work/$copy/cluster.out" 2>&1 &
  pid[$copy/node0]=$!
  pid[$copy/node1]=$!
  pids+=("$!")
  xpos[$copy/node0]=50
}

wait_main_loop() {
  for _ in $(seq 1 600); do
    grep -q "starting main loop!" "$work/$1/out" 2>/dev/null && return 0
    kill -0 "${pid[$1]}" 2>/dev/null || fail "copy $1 ended before its main loop"
    sleep 0.1
  done
  fail "copy $1: no main loop after 60 s"
}

# settled <copy> <cells> <seconds>: waits until the copy reports its block
# settled with that many cells removed.
settled() {
  for _ in $(seq 1 $(( $3 * 10 ))); do
    tail -n 1 <(grep -a "voxmold: block settled: " "$work/$1/out" 2>/dev/null) |
      grep -q "settled: $2 cells removed" && return 0
    kill -0 "${pid[$1]}" 2>/dev/null || fail "copy $1 ended while sculpting"
    sleep 0.1
  done
  fail "copy $1 did not settle on $2 removed cells within $3 s ($(grep -a 'block settled' "$work/$1/out" | tail -n 1))"
}

quit() {
  local copy=$1 x=$(( ${xpos[$1]} + 150 ))
  for _ in $(seq 1 20); do
    kill -0 "${pid[$copy]}" 2>/dev/null || break
    xdotool mousemove "$x" $((height - 150)) sleep 0.2 keydown Escape sleep 0.5 keyup Escape
    sleep 0.5
  done
  for _ in $(seq 1 300); do
    kill -0 "${pid[$copy]}" 2>/dev/null || break
    sleep 0.1
  done
  kill -0 "${pid[$copy]}" 2>/dev/null && fail "copy $copy still runs after Escape"
  wait "${pid[$copy]}" || fail "copy $copy ended with status $?"
}

check_scene() {
  [ -s "$work/$1/scene.iv" ] || fail "copy $1 wrote no scene.iv"
  "$scene_check" "$work/$1/scene.iv" >"$work/$1/census" || fail "copy $1: scene.iv unreadable"
  python3 "$here/share_path.py" check "$work/$1/census" ${copies:-a b} >"$work/$1/check" ||
    fail "copy $1: $(cat "$work/$1/check")"
  grep -q "remote_users" "$work/$1/scene.iv" && fail "copy $1 wrote the other users into scene.iv"
  echo "copy $1: $(cat "$work/$1/check")"
}

want=$(python3 "$here/share_path.py" count a b)
case "$mode" in
mcast | quit)
  printf 'network mcast\nnetworkaddress 239.77.0.1\nnetworkttl 1\n' >"$work/net.config"
  start a - VOXMOLD_FRAME_LOG=frames.log VOXMOLD_SNAPSHOT_AT=snapshot-frame
  if [ "$mode" = mcast ]; then start b - VOXMOLD_TEST_DROP_CARVES=5; else start b -; fi
  ;;
udp)
  # The relay in this namespace at 10.77.0.1; each copy in its own, joined
  # to this one by a veth pair.
  printf 'network udp\nnetworkudphost 10.77.0.1\n' >"$work/net.config"
  n=2
  for c in a b; do
    ns=${tag}$c
    ip netns add "$ns"; namespaces+=("$ns")
    ip link add "${tag}h$c" type veth peer name "${tag}p$c" netns "$ns"
    ip addr add "10.77.0.1/32" dev "${tag}h$c"
    ip link set "${tag}h$c" up
    ip netns exec "$ns" ip link set lo up
    ip netns exec "$ns" ip addr add "10.77.0.$n/24" dev "${tag}p$c"
    ip netns exec "$ns" ip link set "${tag}p$c" up
    ip route add "10.77.0.$n/32" dev "${tag}h$c"
    n=$((n + 1))
  done
  "$netrelay" udp 7400 >"$work/relay.log" 2>&1 &
  relay=$!
  pids+=("$relay")
  start a ${tag}a
  start b ${tag}b
  ;;
cluster)
  printf 'network mcast\nnetworkaddress 239.77.0.1\nnetworkttl 1\n' >"$work/net.config"
  xpos[b]=850 # beside the cluster's two windows
  start b -
  start_cluster a
  wait_main_loop b
  wait_main_loop a/node0
  wait_main_loop a/node1
  grep -q "voxmold: master of 2 nodes" "$work/a/node0/out" || fail "node 0 of copy a is not its master"
  for _ in $(seq 1 100); do
    grep -q "the block is shared with the other sites" "$work/a/node0/out" && break
    sleep 0.1
  done
  grep -q "the block is shared with the other sites" "$work/a/node0/out" ||
    fail "the cluster's master does not share its block"
  grep -q "the block is shared" "$work/a/node1/out" && fail "the cluster's slave shares a block"
  settled a/node0 "$want" 60
  settled b "$want" 60
  quit b
  quit a/node0
  grep -q "voxmold: the cluster's last block: $want cells removed" "$work/a/node0/out" ||
    fail "the master's last version is not the whole block"
  for c in a/node0 a/node1 b; do check_scene "$c"; done
  echo "a cluster's master and a copy at another site sculpted one block: $want cells removed at every node"
  exit 0
  ;;
*) echo "usage: $0 <voxmold> <scene_check> <netrelay> <mcast|udp|quit|cluster>"; exit 2 ;;
esac

wait_main_loop a
wait_main_loop b
# The copies say the block is shared once their network is open.
for _ in $(seq 1 100); do
  grep -q "the block is shared with the other sites" "$work/a/out" && break
  sleep 0.1
done
grep -q "the block is shared with the other sites" "$work/a/out" || fail "copy a does not share its block"

if [ "$mode" = quit ]; then
  # Both carve a cell every half second or so; b quits once some twelve
  # cells are gone (a few of its own among them), with a part of a's script
  # still to come.
  for _ in $(seq 1 600); do
    n=$(grep -a "voxmold: block settled: " "$work/b/out" | tail -n 1 |
      sed -n 's/.*settled: \([0-9]*\) cells.*/\1/p' || true)
    [ "${n:-0}" -ge 12 ] && break
    kill -0 "${pid[b]}" 2>/dev/null || fail "copy b ended while sculpting"
    sleep 0.1
  done
  [ "${n:-0}" -ge 12 ] || fail "copy b settled on no more than ${n:-0} cells within 60 s"
  quit b
  b_cells=$(sed -n 's/.*; \([0-9]*\) cells removed$/\1/p' "$work/b/out" || true)
  [ -n "$b_cells" ] || fail "copy b printed no exit summary"
  [ -s "$work/b/scene.iv" ] || fail "copy b wrote no scene.iv"
  "$scene_check" "$work/b/scene.iv" >"$work/b/census" || fail "copy b: scene.iv unreadable"
  python3 "$here/share_path.py" partial "$work/b/census" "$b_cells" a b >"$work/b/check" ||
    fail "copy b: $(cat "$work/b/check")"
  echo "copy b quit in the middle: $(cat "$work/b/check")"
  # a ends its script with its own cells and every one b had.
  want_a=$(python3 "$here/share_path.py" with "$work/b/census" a)
  [ "$want_a" -gt "$(python3 "$here/share_path.py" count a)" ] ||
    fail "copy b had carved none of its own cells when it quit"
  settled a "$want_a" 60
  quit a
  "$scene_check" "$work/a/scene.iv" >"$work/a/census" || fail "copy a: scene.iv unreadable"
  python3 "$here/share_path.py" partial "$work/a/census" "$want_a" --holds "$work/b/census" \
    --all a a b >"$work/a/check" || fail "copy a: $(cat "$work/a/check")"
  echo "copy a: $(cat "$work/a/check")"
  echo "a copy that quit while the other carved lost nothing: $b_cells cells at b, $want_a at a"
  exit 0
fi
# Each copy sees the other one's carves and its pointer; the scripts carve
# for about 13 s from 3 s after start.
settled a "$want" 60
settled b "$want" 60
# picture_of_a: a picture of copy a's window some frames from now; prints
# how many pixels show the block's red.
picture_of_a() {
  local frame
  frame=$(tail -n 1 "$work/a/frames.log" | sed -n 's/^frame \([0-9]*\) .*/\1/p')
  frame=$((frame + 30))
  echo "$frame" >"$work/a/snapshot-frame.new"
  mv "$work/a/snapshot-frame.new" "$work/a/snapshot-frame"
  for _ in $(seq 1 300); do
    [ -s "$work/a/snapshot-$frame.ppm" ] && break
    sleep 0.1
  done
  sleep 0.5
  [ -s "$work/a/snapshot-$frame.ppm" ] || fail "copy a took no picture of frame $frame"
  python3 - "$work/a/snapshot-$frame.ppm" <<'PY'
import sys
data = open(sys.argv[1], "rb").read()
parts = data.split(maxsplit=4)
w, h = int(parts[1]), int(parts[2])
px = parts[4][-w * h * 3:]
print(sum(1 for i in range(w * h) if px[3*i] > 100 and px[3*i+1] < 60 and px[3*i+2] < 60))
PY
}
grep -aq "dropped" "$work/b/err" && fail "copy b warned about a bad message: $(grep -a dropped "$work/b/err" | head -n 1)"

if [ "$mode" = mcast ]; then
  # Late joiners: they carve nothing and must still end with the whole block.
  # First a stealth observer, which never sends its user and drops one
  # message in five it receives: it gets the block by asking for it.
  extra_cfg="networkupdateinterval -1"
  start d - VOXMOLD_TEST_DROP_MESSAGES=5
  extra_cfg=""
  wait_main_loop d
  grep -q "voxmold: stealth networking" "$work/d/out" || fail "copy d is not a stealth observer"
  settled d "$want" 30
  # Then a copy opening a file: its file's cells reach the others like carves.
  mkdir -p "$work/c"
  python3 "$here/share_path.py" scene "$work/c/piece.iv" opened
  open_file=piece.iv start c -
  wait_main_loop c
  grep -q "opened piece.iv: " "$work/c/out" || fail "copy c did not open piece.iv"
  copies="a b opened"
  want=$(python3 "$here/share_path.py" count $copies)
  settled c "$want" 30
  settled a "$want" 30
  settled b "$want" 30
  settled d "$want" 30
fi
quitted=""
if [ "$mode" = mcast ]; then
  # The copies' simulated heads stand at one spot, so b's head is around
  # a's eye (c's too, on both pictures): it must not hide the block. Copy a
  # shows as much of the block with b there as once b has gone (b's stylus
  # is parked beside the block).
  with_b=$(picture_of_a)
  [[ $with_b =~ ^[0-9]+$ ]] || fail "$with_b"
  quit b
  quitted=b
  sleep 1
  without_b=$(picture_of_a)
  [[ $without_b =~ ^[0-9]+$ ]] || fail "$without_b"
  echo "copy a shows $with_b red pixels of the block with copy b there, $without_b without"
  [ "$without_b" -gt 200 ] || fail "copy a's picture shows no block"
  [ $((with_b * 100)) -ge $((without_b * 98)) ] ||
    fail "copy b's head hides the block from copy a: $with_b red pixels, $without_b without b"
fi

for c in a b c d; do
  [ -n "${pid[$c]:-}" ] && [ "$c" != "$quitted" ] && quit "$c"
done
for c in a b c d; do
  [ -n "${pid[$c]:-}" ] && check_scene "$c"
done
if [ "$mode" = mcast ]; then
  # The switch did drop carve messages, and b still has the whole block.
  dropped=$(sed -n 's/.* \([0-9]*\) messages dropped on purpose.*/\1/p' "$work/b/out")
  [ "${dropped:-0}" -ge 1 ] || fail "copy b dropped no carve message: $(grep -a 'sharing ended' "$work/b/out")"
  echo "copy b dropped $dropped carve messages on purpose and still converged"
  # The observer lost messages and asked for what it lacked.
  lost=$(sed -n 's/.* \([0-9]*\) messages dropped on purpose.*/\1/p' "$work/d/out")
  [ "${lost:-0}" -ge 1 ] || fail "the observer lost no message: $(grep -a 'sharing ended' "$work/d/out")"
  asked=$(sed -n 's/.*; \([0-9]*\) requests sent for.*/\1/p' "$work/d/out")
  [ "${asked:-0}" -ge 1 ] || fail "the observer asked for nothing: $(grep -a 'sharing ended' "$work/d/out")"
  for c in a b; do
    echo "copy $c: $(grep -ao '[0-9]* requests answered with [0-9]* bytes' "$work/$c/out")"
  done
  echo "the stealth observer lost $lost messages on purpose, sent $asked requests, and converged"
fi
echo "voxmold copies over $mode sculpted one block: $want cells removed at every copy"
