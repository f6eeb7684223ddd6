#!/usr/bin/env bash
# Runs one case of voxmold_drawing_check (the block drawn as its mesh and cube
# by cube, compared) in a directory of its own.
# Usage: voxmold_drawing_check.sh <voxmold_drawing_check> <case>
set -euo pipefail
check=$1 case=$2
work=$(mktemp -d /tmp/voxmold-drawing.XXXXXX)
trap 'rm -rf "$work"' EXIT
cp "$ZOZO_SOURCE_DIR/data/vtkdefect.iv" "$work/"
status=0
timeout 120 "$check" "$case" "$work" >"$work/out" 2>"$work/err" || status=$?
grep -E '^(picture|differ|frames|FAIL)' "$work/out" | sed "s|$work/||" || true
if [ "$status" -ne 0 ]; then
  echo "FAIL: $case ended with status $status"
  grep -av '^rad=' "$work/err" | grep -v '^$' | tail -20
  exit 1
fi
echo "the mesh and the cubes draw the same $case"
