#!/usr/bin/env python3
"""A stylus script that presses the button briefly in cells scattered over
the whole block, one cell in each of the chosen 2 mm cubes, and what that
carving must leave, worked out here with the carving rule of carve_path.py.

  scatter_path.py script <file> <cells> [press_ms] [travel_ms] [start_ms]
  scatter_path.py script-from <first> <file> <cells> [press_ms] [travel_ms] [start_ms]
                                         the same presses from the first-th cell on
  scatter_path.py count <cells>          cubes the carving rule leaves
  scatter_path.py cells <cells>          the carving points, "x y z" per line
  scatter_path.py done                   where the path parks at its end

Each press holds the stylus still in its cell for press_ms (default 30) with
the button down, then 20 ms more with the button up; between presses it
travels travel_ms (default 10) with the button up. Every press must carve: a lost press leaves fewer cubes.
"""
import sys

import carve_path

PARK = (40.0, 0.0, 40.0)  # beside the block, before the presses
DONE = (40.0, 0.0, 60.0)  # where the path ends; the contact point says "done"


def cells(n):
    """Carving points (the integer point a carve is made at), scattered:
    one cell in each of n distinct 2 mm cubes, in a fixed pseudo-random
    order that does not depend on the Python version."""
    state = 18

    def rand():
        nonlocal state
        state = (state * 1103515245 + 12345) % (1 << 31)
        return state >> 8

    cubes = [(x, y, z) for z in range(16) for y in range(16) for x in range(16)]
    for i in range(len(cubes) - 1, 0, -1):
        j = rand() % (i + 1)
        cubes[i], cubes[j] = cubes[j], cubes[i]
    out = []
    for cx, cy, cz in cubes[:n]:
        pick = rand() % 8
        p = (2 * cx - 16 + (pick >> 2 & 1), 2 * cy - 16 + (pick >> 1 & 1), 2 * cz - 16 + (pick & 1))
        # Kept from -15 up, as the recorded scene (scatter100.iv.gz) was
        # made when the lowest cells could not be pressed.
        p = tuple(max(v, -15) for v in p)
        out.append(p)
    return out


def stylus_at(p):
    """A stylus position in the cell whose lowest corner is p."""
    return tuple(v + 0.5 for v in p)


def write_script(name, n, press_ms=30.0, travel_ms=10.0, start_ms=10000.0, hold_ms=20.0, first=0):
    lines = ["# press briefly in scattered cells %d to %d, then park beside the block" % (first, n - 1)]
    t = 0.0

    def frame(p, button):
        lines.append("%.1f %.3f %.3f %.3f %d" % (t, p[0], p[1], p[2], button))

    frame(PARK, 0)
    t = start_ms
    frame(PARK, 0)
    for c in cells(n)[first:]:
        t += travel_ms
        frame(stylus_at(c), 1)
        t += press_ms
        frame(stylus_at(c), 0)
        # The update loop carves with the button state of the pass before,
        # at the stylus of this pass: the stylus waits where it was released
        # until the release is surely seen.
        t += hold_ms
        frame(stylus_at(c), 0)
    t += 500
    frame(DONE, 0)
    open(name, "w").write("\n".join(lines) + "\n")


def count(n):
    root = carve_path.Cube()
    root.shown, root.size = True, 32
    for c in cells(n):
        carve_path.carve(c, (0, 0, 0), 32, root)
    shown, stack = 0, [root]
    while stack:
        node = stack.pop()
        shown += 1 if node.shown else 0
        stack.extend(k for k in node.child if k)
    return shown


if __name__ == "__main__":
    if sys.argv[1] == "script":
        args = [float(a) for a in sys.argv[4:7]]
        write_script(sys.argv[2], int(sys.argv[3]), *args)
    elif sys.argv[1] == "script-from":
        args = [float(a) for a in sys.argv[5:8]]
        write_script(sys.argv[3], int(sys.argv[4]), *args, first=int(sys.argv[2]))
    elif sys.argv[1] == "cells":
        for c in cells(int(sys.argv[2])):
            print("%d %d %d" % c)
    elif sys.argv[1] == "count":
        print(count(int(sys.argv[2])))
    elif sys.argv[1] == "done":
        print("%g %g %g" % DONE)
