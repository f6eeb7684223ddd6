#!/usr/bin/env bash
# Copies of voxmold sculpting one block together over networked users, each
# in a network namespace made here (no packet leaves the machine):
#   mcast: copies a and b carve cells of their own at the same time over a
#          multicast group; b drops every fifth carve message it receives (the
#          test switch); once both have settled, copy c starts and must get the
#          whole block (it carves nothing);
#   udp:   copies a and b carve through the UDP relay (netrelay), each copy in
#          a namespace of its own with an address of its own.
# Every scene.iv must hold exactly the union of a's and b's cells, worked out
# by share_path.py from the scripts.
# Usage: voxmold_sites.sh <voxmold> <scene_check> <netrelay> <mcast|udp>
set -euo pipefail
voxmold=$1 scene_check=$2 netrelay=$3 mode=$4
# Paths given relative to where the script was started stay valid after it
# changes directory.
voxmold=$(realpath -- "$voxmold"); scene_check=$(realpath -- "$scene_check"); netrelay=$(realpath -- "$netrelay")
here=$(cd "$(dirname "$0")" && pwd)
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
  for c in a b c; do
    [ -d "$work/$c" ] || continue
    echo "--- copy $c stdout"; tail -n 20 "$work/$c/out"
    echo "--- copy $c stderr"; grep -av '^rad=' "$work/$c/err" | grep -v '^$' | tail -n 30
  done
  [ -f "$work/relay.log" ] && { echo "--- relay"; tail -n 20 "$work/relay.log"; }
  exit 1
}

# Where each copy's window goes (bottom-left origin), and where Escape is
# pressed for it.
declare -A xpos=([a]=0 [b]=350 [c]=700)
height=$(xdpyinfo | sed -n 's/.*dimensions: *[0-9]*x\([0-9]*\) pixels.*/\1/p')

# start <copy> <netns or -> [env...]: starts copy in $work/<copy>.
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
  local run=()
  [ "$ns" != - ] && run=(ip netns exec "$ns")
  (cd "$dir" && exec env HOME="$dir" ZOZO_HOME="$dir" VOXMOLD_HAPTIC_DEVICE="script:$dir/path.txt" \
     VOXMOLD_HAPTIC_FIFO=0 "$@" "${run[@]}" "$voxmold" >"$dir/out" 2>"$dir/err") &
  pid[$copy]=$!
  pids+=("${pid[$copy]}")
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
  python3 "$here/share_path.py" check "$work/$1/census" a b >"$work/$1/check" ||
    fail "copy $1: $(cat "$work/$1/check")"
  grep -q "remote_users" "$work/$1/scene.iv" && fail "copy $1 wrote the other users into scene.iv"
  echo "copy $1: $(cat "$work/$1/check")"
}

want=$(python3 "$here/share_path.py" count a b)
case "$mode" in
mcast)
  printf 'network mcast\nnetworkaddress 239.77.0.1\nnetworkttl 1\n' >"$work/net.config"
  start a - VOXMOLD_FRAME_LOG=frames.log VOXMOLD_SNAPSHOT_AT=snapshot-frame
  start b - VOXMOLD_TEST_DROP_CARVES=5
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
*) echo "usage: $0 <voxmold> <scene_check> <netrelay> <mcast|udp>"; exit 2 ;;
esac

wait_main_loop a
wait_main_loop b
# Each copy sees the other one's carves and its pointer; the scripts carve
# for about 13 s from 3 s after start.
settled a "$want" 60
settled b "$want" 60
grep -q "the block is shared with the other sites" "$work/a/out" || fail "copy a does not share its block"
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
quitted=""
if [ "$mode" = mcast ]; then
  # Both copies' simulated heads stand at one spot, so b's head is around
  # a's eye: it must not hide the block. Copy a shows as much of the block
  # with b there as once b has gone (b's stylus is parked beside the block).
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
grep -aq "dropped" "$work/b/err" && fail "copy b warned about a bad message: $(grep -a dropped "$work/b/err" | head -n 1)"

if [ "$mode" = mcast ]; then
  # A late joiner: it carves nothing and must still end with the whole block.
  start c -
  wait_main_loop c
  settled c "$want" 30
fi

for c in a b c; do
  [ -n "${pid[$c]:-}" ] && [ "$c" != "$quitted" ] && quit "$c"
done
for c in a b c; do
  [ -n "${pid[$c]:-}" ] && check_scene "$c"
done
if [ "$mode" = mcast ]; then
  # The switch did drop carve messages, and b still has the whole block.
  dropped=$(sed -n 's/.* \([0-9]*\) carve messages dropped on purpose.*/\1/p' "$work/b/out")
  [ "${dropped:-0}" -ge 1 ] || fail "copy b dropped no carve message: $(grep -a 'sharing ended' "$work/b/out")"
  echo "copy b dropped $dropped carve messages on purpose and still converged"
fi
echo "voxmold copies over $mode sculpted one block: $want cells removed at every copy"
