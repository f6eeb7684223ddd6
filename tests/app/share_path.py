#!/usr/bin/env python3
"""Stylus scripts for copies of voxmold that sculpt one block together, and
what the block must be once they are done, worked out here from the cells
each script carves (not from anything a copy writes).

  share_path.py script <file> <copy> [start_ms]
                          writes copy's stylus script (copies a, b carve
                          cells of their own, overlapping a little; any
                          other copy only parks beside the block)
  share_path.py scene <file> <copy>...
                          writes a scene.iv as voxmold writes it, with the
                          copies' cells carved away (for a copy to open)
  share_path.py count <copy>...   cells the copies carve together
  share_path.py cubes <copy>...   cubes the block then shows
  share_path.py check <census> <copy>...
                          checks scene_check's output: exactly the union of
                          the copies' cells is gone, and the cubes shown are
                          the octree cubes without a removed cell whose
                          parent has one
  share_path.py with <census> <copy>...   cells gone in the census or
                          carved by the copies
  share_path.py partial <census> <cells|-> [--holds <census>...] [--all <copy>...]
                          <copy>...
                          for a run that ended while carving: only cells of
                          the copies are gone, that many of them (- for any
                          number), every cell gone in each --holds census
                          and every cell of each --all copy is gone too, and
                          the cubes shown fit the cells gone
"""
import math
import sys

PARK = (40.0, 0.0, 40.0)
MOVE_MS = 100.0   # from one cell to the next, button up
DWELL_MS = 400.0  # button down in each cell: carves even when a loaded machine
                  # leaves the application thread unscheduled for a while

# Where each copy presses (cell centres, millimetres in the block's frame):
# two rows of the front layer and one below it. The program takes each
# coordinate of the stylus position down to whole millimetres, and that
# value c names the cell [c, c + 1) that holds it: a press at -6.5 carves
# the cell [-7, -6).
CENTRES = {
    "a": [(x + 0.5, 0.5, 15.5) for x in range(-7, 2)] + [(x + 0.5, 0.5, 14.5) for x in range(-3, 1)],
    "b": [(x + 0.5, 0.5, 15.5) for x in range(0, 8)] + [(x + 0.5, 1.5, 14.5) for x in range(0, 3)],
    # Not carved by a copy: opened from a file (a row along the top face).
    "opened": [(x + 0.5, 15.5, 0.5) for x in range(-4, 4)],
}


def centres(copy):
    return CENTRES.get(copy, [])


def cells(copy):
    return sorted({tuple(int(math.floor(v)) for v in p) for p in centres(copy)})


def write_script(name, copy, start_ms):
    t = 0.0
    lines = ["# copy %s: carve its cells, then park beside the block" % copy]
    def frame(p, button):
        lines.append("%.0f %.3f %.3f %.3f %d" % (t, p[0], p[1], p[2], button))
    frame(PARK, 0)
    t = start_ms
    frame(PARK, 0)
    # Each cell is pressed on its own: the stylus moves there with the
    # button up, holds it down for a while, and lets go, so nothing on the
    # way between cells is carved. The path is played twice: a press that
    # fell where a loaded machine did not run the program at all gets a
    # second chance, and carving a cell again changes nothing.
    for _ in range(2):
        for p in centres(copy):
            t += MOVE_MS; frame(p, 0)
            t += 1; frame(p, 1)
            t += DWELL_MS; frame(p, 0)
    t += 300; frame(PARK, 0)
    open(name, "w").write("\n".join(lines) + "\n")


def write_scene(name, copies):
    """The block with the copies' cells carved away, each cube split into
    its eight octants down to the cubes that hold no removed cell."""
    removed = {(x + 16, y + 16, z + 16) for (x, y, z) in union(copies)}
    out = []

    def cube(x0, y0, z0, e, offset):
        inside = sum(1 for (x, y, z) in removed
                     if x0 <= x < x0 + e and y0 <= y < y0 + e and z0 <= z < z0 + e)
        out.append("TransformSeparator {\n MatrixTransform { matrix 1 0 0 0 0 1 0 0 0 0 1 0 %g %g %g 1 }\n"
                   " Material { }\n" % offset)
        if inside == 0:
            out.append(" Cube { width %d height %d depth %d }\n" % (e, e, e))
        elif inside < e * e * e:
            h = e // 2
            for i in range(8):
                bx, by, bz = (i >> 2) & 1, (i >> 1) & 1, i & 1
                cube(x0 + bx * h, y0 + by * h, z0 + bz * h, h,
                     tuple((b - 0.5) * h for b in (bx, by, bz)))
        out.append("}\n")

    cube(0, 0, 0, 32, (0, 0, 0))
    open(name, "w").write("#Inventor V2.1 ascii\n\nDEF OIVSceneRoot Separator {\n"
                          " DEF ghost_separator Separator {\n  DEF newCube_separator Separator {\n"
                          + "".join(out) + "  }\n }\n}\n")


def union(copies):
    out = set()
    for c in copies:
        out.update(cells(c))
    return out


def expected_edges(removed):
    """Cubes per edge: every octree cube with no removed cell whose parent has one."""
    idx = {(x + 16, y + 16, z + 16) for (x, y, z) in removed}
    def any_in(x0, y0, z0, e):
        return any(x0 <= x < x0 + e and y0 <= y < y0 + e and z0 <= z < z0 + e for (x, y, z) in idx)
    if not idx:
        return {32: 1}
    counts = {}
    todo = [(0, 0, 0, 32)]
    while todo:
        x0, y0, z0, e = todo.pop()
        h = e // 2
        if h == 0:
            continue
        for i in range(8):
            x, y, z = x0 + (h if i & 4 else 0), y0 + (h if i & 2 else 0), z0 + (h if i & 1 else 0)
            if any_in(x, y, z, h):
                todo.append((x, y, z, h))
            else:
                counts[h] = counts.get(h, 0) + 1
    return counts


def read_census(census_file):
    """The census's boxes, whether its cubes are disjoint, and the cells no box fills."""
    lines = open(census_file).read().split("\n")
    boxes = [tuple(float(v) for v in l.split()) for l in lines if l and not l.startswith("cubes")]
    summary = [l for l in lines if l.startswith("cubes")][0].split()
    filled = set()
    for e, cx, cy, cz in boxes:
        n = int(round(e))
        x0, y0, z0 = (int(round(c - e / 2)) for c in (cx, cy, cz))
        for x in range(x0, x0 + n):
            for y in range(y0, y0 + n):
                for z in range(z0, z0 + n):
                    filled.add((x, y, z))
    gone = {(x, y, z) for x in range(-16, 16) for y in range(-16, 16) for z in range(-16, 16)} - filled
    return boxes, summary[5] == "yes", gone


def report(problems, boxes, gone, summary):
    """Adds the octree's shape to the problems (the cubes of each edge that
    the gone cells call for), prints them or the summary, and says whether
    there were none."""
    counts = {}
    for b in boxes:
        counts[int(round(b[0]))] = counts.get(int(round(b[0])), 0) + 1
    want = expected_edges(gone)
    if counts != want:
        problems.append("cubes per edge %s, want %s" % (sorted(counts.items()), sorted(want.items())))
    for p in problems:
        print("FAIL:", p)
    if not problems:
        print(summary)
    return not problems


def partial(census_file, cells_wanted, holds, alls, copies):
    boxes, disjoint, gone = read_census(census_file)
    allowed = union(copies)
    problems = []
    if not disjoint:
        problems.append("cubes overlap")
    for c in sorted(gone - allowed)[:5]:
        problems.append("cell %s gone, which no copy carved" % (c,))
    if cells_wanted != "-" and len(gone) != int(cells_wanted):
        problems.append("%d cells gone, not the %s the copy counted" % (len(gone), cells_wanted))
    for other in holds:
        for c in sorted(read_census(other)[2] - gone)[:5]:
            problems.append("cell %s gone in %s but not here" % (c, other))
    for c in sorted(union(alls) - gone)[:5]:
        problems.append("material left at cell %s" % (c,))
    return report(problems, boxes, gone, "%d cells removed (of the %d copies %s carve), %d cubes shown" %
                  (len(gone), len(allowed), " ".join(copies), len(boxes)))


def check(census_file, copies):
    lines = open(census_file).read().split("\n")
    boxes = [tuple(float(v) for v in l.split()) for l in lines if l and not l.startswith("cubes")]
    summary = [l for l in lines if l.startswith("cubes")][0].split()
    removed = union(copies)
    problems = []
    if summary[5] != "yes":
        problems.append("cubes overlap")
    filled = set()
    for e, cx, cy, cz in boxes:
        n = int(round(e))
        x0, y0, z0 = (int(round(c - e / 2)) for c in (cx, cy, cz))
        for x in range(x0, x0 + n):
            for y in range(y0, y0 + n):
                for z in range(z0, z0 + n):
                    filled.add((x, y, z))
    gone = {(x, y, z) for x in range(-16, 16) for y in range(-16, 16) for z in range(-16, 16)} - filled
    for c in sorted(removed - gone)[:5]:
        problems.append("material left at cell %s" % (c,))
    for c in sorted(gone - removed)[:5]:
        problems.append("cell %s gone, which no copy carved" % (c,))
    return report(problems, boxes, removed, "%d cells removed (the union of copies %s), %d cubes shown" %
                  (len(removed), " ".join(copies), len(boxes)))


if __name__ == "__main__":
    if sys.argv[1] == "script":
        write_script(sys.argv[2], sys.argv[3], float(sys.argv[4]) if len(sys.argv) > 4 else 4000.0)
    elif sys.argv[1] == "scene":
        write_scene(sys.argv[2], sys.argv[3:])
    elif sys.argv[1] == "count":
        print(len(union(sys.argv[2:])))
    elif sys.argv[1] == "cubes":
        print(sum(expected_edges(union(sys.argv[2:])).values()))
    elif sys.argv[1] == "with":
        print(len(read_census(sys.argv[2])[2] | union(sys.argv[3:])))
    elif sys.argv[1] == "partial":
        rest, holds, alls, copies = sys.argv[4:], [], [], []
        while rest:
            if rest[0] == "--holds":
                holds.append(rest[1]); rest = rest[2:]
            elif rest[0] == "--all":
                alls.append(rest[1]); rest = rest[2:]
            else:
                copies.append(rest[0]); rest = rest[1:]
        sys.exit(0 if partial(sys.argv[2], sys.argv[3], holds, alls, copies) else 1)
    elif sys.argv[1] == "check":
        sys.exit(0 if check(sys.argv[2], sys.argv[3:]) else 1)
