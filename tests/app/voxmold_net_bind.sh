#!/usr/bin/env bash
# A copy whose networking cannot start says that sharing is off, never that
# the block is shared: the UDP relay and the copy on one host, where the
# relay holds the ports the copy must bind (in a network namespace made
# here). The copy then carves alone and ends cleanly on SIGTERM.
# Usage: voxmold_net_bind.sh <voxmold> <netrelay>
set -euo pipefail
voxmold=$1 netrelay=$2
# Paths given relative to where the script was started stay valid after it
# changes directory.
voxmold=$(realpath -- "$voxmold"); netrelay=$(realpath -- "$netrelay")
if [ -z "${VOXMOLD_BIND_NETNS:-}" ]; then
  export VOXMOLD_BIND_NETNS=1
  exec unshare -n "$0" "$@"
fi
ip link set lo up
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../support/voxmold_session.sh"
work=$(mktemp -d /tmp/voxmold-bind.XXXXXX)
pid="" relay=""
trap '[ -n "$pid" ] && kill -9 $pid 2>/dev/null; [ -n "$relay" ] && kill -9 $relay 2>/dev/null; rm -rf "$work"' EXIT
fail() {
  echo "FAIL: $*"; echo "--- stdout"; cat "$work/out"
  echo "--- stderr"; grep -av '^rad=' "$work/err" | grep -v '^$' | head -30
  exit 1
}
cd "$work"
export HOME=$work ZOZO_HOME=$work VOXMOLD_HAPTIC_DEVICE=virtual VOXMOLD_HAPTIC_FIFO=0
"$netrelay" -q udp 7400 >"$work/relay.log" 2>&1 &
relay=$!
for _ in $(seq 1 50); do
  ss -lun 2>/dev/null | grep -q ':7401 ' && break
  sleep 0.1
done
ss -lun | grep -q ':7401 ' || { echo "FAIL: the relay does not hold the ports"; cat "$work/relay.log"; exit 1; }
cat >"$work/.zozorc" <<'CFG'
simulator y
walldisplay simulator - window 300x300+0+0
network udp
networkudphost 127.0.0.1
networkport 7400
networkappport 7401
networkupdateinterval 0.1
CFG
voxmold_start "$voxmold"
for _ in $(seq 1 300); do
  grep -q "sharing is off" "$work/out" && break
  kill -0 "$pid" 2>/dev/null || fail "voxmold ended"
  sleep 0.1
done
grep -q "voxmold: networking failed to start (see the VURE messages): sharing is off" "$work/out" ||
  fail "no word that sharing is off"
grep -q "failed to bind to port 7400" "$work/err" || fail "no bind failure reported"
grep -q "the block is shared" "$work/out" && fail "a copy that failed to bind says the block is shared"
kill -TERM "$pid"
voxmold_wait_exit 30
[ "$status" -eq 0 ] || fail "exit status $status"
[ -s "$work/scene.iv" ] || fail "no scene.iv"
echo "the copy that could not bind said that sharing is off and ended cleanly"
