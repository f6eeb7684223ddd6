#!/usr/bin/env bash
# The installed programs run from wherever the installed tree lies: it is
# installed into one prefix, moved to another, and run there with no library
# path set. voxmold is configured with the daemon tracker fed by the
# installed trackerd and feels the installed hapticbridge as its arm; it opens
# its simulator window, takes Escape and ends cleanly.
# Usage: installed_programs_test.sh <source dir> <build dir>
set -uo pipefail
src=$1 build=$2
work=$(mktemp -d /tmp/zozo-installed.XXXXXX)
voxmold_pid="" daemon_pid="" bridge_pid=""
# The daemon removes its segments when it gets SIGTERM; only a process that
# ignores it is killed outright.
stop() {
  kill "$1" 2>/dev/null || return 0
  for _ in $(seq 1 50); do kill -0 "$1" 2>/dev/null || break; sleep 0.1; done
  kill -9 "$1" 2>/dev/null
  wait "$1" 2>/dev/null
}
cleanup() {
  for p in $voxmold_pid $daemon_pid $bridge_pid; do stop "$p"; done
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*"
  for f in out err trackerd.log bridge.log; do
    [ -f "$work/$f" ] && { echo "--- $f"; tail -n 40 "$work/$f"; }
  done
  exit 1
}

cmake --install "$build" --prefix "$work/first" >/dev/null || fail "install"
mv "$work/first" "$work/moved"
bin=$work/moved/bin
for program in voxmold trackerd hapticbridge; do
  [ -x "$bin/$program" ] || fail "$program is not installed in bin/"
done
unset LD_LIBRARY_PATH

# A key pair of this test's own, so parallel tests never meet at a segment.
key=$((0x7c000000 + ($$ & 0xffff) * 4))
"$bin/trackerd" -k $key -c $((key + 1)) -n 2 -b 3 -v 2 >"$work/trackerd.log" 2>&1 &
daemon_pid=$!
for _ in $(seq 1 100); do
  grep -q "trackerd: publishing" "$work/trackerd.log" && break
  kill -0 $daemon_pid 2>/dev/null || fail "the installed trackerd ended at once"
  sleep 0.1
done
grep -q "trackerd: publishing" "$work/trackerd.log" || fail "trackerd did not start"

"$bin/hapticbridge" --socket "$work/haptic.sock" --seconds 120 >"$work/bridge.log" 2>&1 &
bridge_pid=$!
for _ in $(seq 1 100); do
  [ -S "$work/haptic.sock" ] && break
  kill -0 $bridge_pid 2>/dev/null || fail "the installed hapticbridge ended at once"
  sleep 0.1
done

cd "$work"
cat >"$work/.zozorc" <<CFG
simulator y
trackertype daemon
controllertype daemon
trackerdaemonkey $key
controllerdaemonkey $((key + 1))
CFG
export HOME=$work ZOZO_HOME=$work VOXMOLD_HAPTIC_DEVICE="bridge:$work/haptic.sock" VOXMOLD_HAPTIC_FIFO=0
# voxmold_start and friends use $work, $pid and fail().
source "$src/tests/support/voxmold_session.sh"
pid=""
voxmold_start "$bin/voxmold"
voxmold_pid=$pid
voxmold_windows 1
grep -q "Unsupported" "$work/err" && fail "the daemon tracker or controller was not taken"
voxmold_quit 30
voxmold_pid=""
[ "$status" -eq 0 ] || fail "installed voxmold ended with status $status"

# The bridge notices that voxmold went away and reports the forces it read.
for _ in $(seq 1 100); do
  kill -0 $bridge_pid 2>/dev/null || break
  sleep 0.1
done
grep -q "hapticbridge: [1-9][0-9]* forces" "$work/bridge.log" ||
  fail "the hapticbridge read no forces from voxmold"
stop $daemon_pid
daemon_pid=""
echo "installed voxmold, trackerd and hapticbridge ran from a moved prefix"
