#!/usr/bin/env bash
# The whole program opening a block and exporting it, as a user would: files
# that are not voxmold's block are refused (the message names the file and
# the reason, the exit status is 1, nothing starts); the recorded scattered
# block opened with a runtime option beside it is shown as it was (the block
# in scene.iv at exit is the opened one, byte for byte), E writes scene.stl
# while the program runs, and Escape writes scene.iv and scene.stl.
# (The byte-identical two-halves replay is block_file_test's TwoHalves.)
# Usage: voxmold_open_export.sh <voxmold> <expected.iv.gz>
set -euo pipefail
voxmold=$1 recorded=$2
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../support/voxmold_session.sh"
work=$(mktemp -d /tmp/voxmold-open.XXXXXX)
pid=""
trap '[ -n "$pid" ] && kill -9 $pid 2>/dev/null; rm -rf "$work"' EXIT
cd "$work"
export HOME=$work ZOZO_HOME=$work VOXMOLD_HAPTIC_DEVICE=virtual VOXMOLD_HAPTIC_FIFO=0

fail() {
  echo "FAIL: $*"; echo "--- stdout"; cat "$work/out" 2>/dev/null || true
  echo "--- stderr (without the per-pass radius)"
  grep -av '^rad=' "$work/err" 2>/dev/null | grep -v '^$' | head -30 || true
  exit 1
}

gzip -dc "$recorded" >"$work/piece.iv"
head -c 20000 "$work/piece.iv" >"$work/cut.iv"
printf '#Inventor V2.1 ascii\n\nSeparator { Cone { } }\n' >"$work/cone.iv"
for bad in cut.iv cone.iv missing.iv; do
  status=0
  timeout 60 "$voxmold" -units meters "$bad" >"$work/out" 2>"$work/err" || status=$?
  [ "$status" -eq 1 ] || fail "voxmold $bad: exit status $status, not 1"
  grep -q "cannot open the block \"$bad\": " "$work/err" || fail "voxmold $bad: no message naming the file"
  ! grep -q "starting main loop" "$work/out" || fail "voxmold $bad started"
  [ ! -e "$work/scene.iv" ] || fail "voxmold $bad wrote scene.iv"
done

voxmold_start "$voxmold" -units meters piece.iv
cubes=$(python3 "$here/scatter_path.py" count 100)
grep -q "opened piece.iv: $cubes cubes, 100 of 32768 cells carved away" "$work/out" ||
  fail "piece.iv not opened as the recorded block"
voxmold_windows 1
voxmold_press e 0.5
for _ in $(seq 1 100); do
  grep -q "wrote scene.stl" "$work/out" && break
  sleep 0.1
done
grep -q "wrote scene.stl" "$work/out" || fail "E wrote no scene.stl"
[ -s "$work/scene.stl" ] || fail "no scene.stl after E"
rm "$work/scene.stl"
voxmold_quit 20
[ "$status" -eq 0 ] || fail "exit status $status"
[ -s "$work/scene.stl" ] || fail "no scene.stl at exit"
block() { sed -n '/DEF newCube_separator/,$p' "$1"; }
cmp -s <(block "$work/piece.iv") <(block "$work/scene.iv") ||
  fail "the block in scene.iv is not the opened one"
echo "bad files refused; piece.iv opened beside a runtime option, exported on E and at exit"
