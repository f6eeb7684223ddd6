#!/usr/bin/env python3
"""A recorded stylus path that carves a pit into the block's front face, and
what that carving must leave, worked out here independently of the program.

  carve_path.py script <file> [slowdown]
                                writes the stylus script; a slowdown > 1 plays
                                it that many times slower (for a program slowed
                                down by a sanitizer: every cell still gets its
                                carves, so the result is the same)
  carve_path.py check <census> [subset]
                                checks scene_check's output against the path;
                                with "subset" the carving may have left some
                                of the path's cells (too few passes fell on
                                them), but everything it removed lies on it
"""
import math
import sys

PARK = (40.0, 0.0, 40.0)     # beside the block, off its silhouette: before carving
DONE = (40.0, 0.0, 60.0)     # where the path ends; the contact point says "done"
START_MS = 10000.0           # time for the program to open its window first
CELL_MS = 150.0              # dwell per cell: several carves even with slow frames and a loaded machine
CELLS = [-2.5, -1.5, -0.5, 0.5, 1.5, 2.5]
LAYERS = [15.5, 14.5, 13.5]  # three 1 mm layers under the front face (z = 16)


def points():
    """Cell centres in visiting order; consecutive ones differ along one axis."""
    out = []
    for li, z in enumerate(LAYERS):
        rows = CELLS if li % 2 == 0 else CELLS[::-1]
        for ri, y in enumerate(rows):
            cols = CELLS if (ri + li) % 2 == 0 else CELLS[::-1]
            for x in cols:
                out.append((x, y, z))
    # Remove immediate repeats at row/layer turns (same x, y).
    path = [out[0]]
    for p in out[1:]:
        if p != path[-1]:
            path.append(p)
    return path


def write_script(name, slowdown=1.0):
    t = 0.0
    lines = ["# carve a pit into the front face, then park beside the block"]
    def frame(p, button):
        lines.append("%.0f %.3f %.3f %.3f %d" % (t * slowdown, p[0], p[1], p[2], button))
    frame(PARK, 0)
    t = START_MS
    frame(PARK, 0)
    path = points()
    # Out of the material straight to the first cell, button up on the way.
    first = path[0]
    t += 500; frame((first[0], first[1], 40.0), 0)
    t += 500; frame(first, 0)
    t += 200; frame(first, 1)
    for p in path[1:]:
        t += CELL_MS; frame(p, 1)
    t += CELL_MS; frame(path[-1], 1)
    t += 1; frame(path[-1], 0)
    t += 300; frame(path[-1], 0)          # released where it stands
    t += 500; frame((path[-1][0], path[-1][1], 40.0), 0)
    t += 500; frame(DONE, 0)
    open(name, "w").write("\n".join(lines) + "\n")


def removed_cells():
    return sorted({tuple(int(math.floor(c)) for c in p) for p in points()})


class Cube:
    def __init__(self):
        self.val, self.avail, self.child, self.shown = 0, 1, [None] * 8, False


def carve(cur, cen, size, node, radius=0.5):
    """The octree walk, written again from its description."""
    if size <= 1:
        if not node.val:
            node.shown, node.val = False, 1
        return
    bits = [1 if cur[a] - cen[a] >= 0 else 0 for a in range(3)]
    i = 4 * bits[0] + 2 * bits[1] + bits[2]
    q = size / 4.0
    sub = [cen[a] + (q if bits[a] else -q) for a in range(3)]
    if node.val:
        return carve(cur, sub, size // 2, node.child[i], radius)
    node.shown = False
    if float(size // 2) < radius:
        node.avail = 0
        return
    for k in range(8):
        if k != i:
            node.child[k] = Cube()
            node.child[k].shown = bool(node.avail)
            node.child[k].size = size // 2
    node.val = 1
    node.child[i] = Cube()
    carve(cur, sub, size // 2, node.child[i], radius)


def shown_edges():
    root = Cube(); root.shown = True; root.size = 32
    for cell in removed_cells():
        carve(cell, (0, 0, 0), 32, root)
    counts = {}
    stack = [root]
    while stack:
        n = stack.pop()
        if n.shown:
            counts[n.size] = counts.get(n.size, 0) + 1
        stack.extend(c for c in n.child if c)
    return counts


def check_subset(boxes, summary, fail):
    """Carved cells all lie on the path, at least half of the path's cells
    are carved, and nothing else of the block is gone."""
    removed = set(removed_cells())
    if summary[5] != "yes":
        fail("cubes overlap")
    def filled(p):
        return any(all(abs(p[a] - b[1 + a]) < b[0] / 2 for a in range(3)) for b in boxes)
    gone = set()
    for x in range(-6, 6):
        for y in range(-6, 6):
            for z in range(10, 16):
                if not filled((x + 0.5, y + 0.5, z + 0.5)):
                    gone.add((x, y, z))
    for c in sorted(gone - removed):
        fail("cell %s carved, which the path never reaches" % (c,))
    if len(gone) * 2 < len(removed):
        fail("only %d of the path's %d cells carved" % (len(gone), len(removed)))
    if abs(float(summary[3]) - (32 ** 3 - len(gone))) > 1e-3:
        fail("volume %s, want %d: material gone elsewhere" % (summary[3], 32 ** 3 - len(gone)))
    print("%d of the path's %d cells removed, %d cubes shown" % (len(gone), len(removed), len(boxes)))


def check(census_file, subset=False):
    lines = open(census_file).read().split("\n")
    boxes = [tuple(float(v) for v in l.split()) for l in lines if l and not l.startswith("cubes")]
    summary = [l for l in lines if l.startswith("cubes")][0].split()
    ok = True
    def fail(msg):
        nonlocal ok
        print("FAIL:", msg); ok = False
    if subset:
        check_subset(boxes, summary, fail)
        return ok
    removed = removed_cells()
    if summary[5] != "yes":
        fail("cubes overlap")
    if abs(float(summary[3]) - (32 ** 3 - len(removed))) > 1e-3:
        fail("volume %s, want %d" % (summary[3], 32 ** 3 - len(removed)))
    counts = {}
    for b in boxes:
        counts[int(round(b[0]))] = counts.get(int(round(b[0])), 0) + 1
    want = shown_edges()
    if counts != want:
        fail("cubes per edge %s, want %s" % (sorted(counts.items()), sorted(want.items())))
    def filled(p):
        return any(all(abs(p[a] - b[1 + a]) < b[0] / 2 for a in range(3)) for b in boxes)
    for c in removed:
        if filled(tuple(v + 0.5 for v in c)):
            fail("material left at cell %s" % (c,))
    for c in [(-4, 0, 15), (3, 0, 15), (0, 0, 12), (0, 3, 15), (0, -4, 15)]:
        if not filled(tuple(v + 0.5 for v in c)):
            fail("material missing at cell %s, beside the pit" % (c,))
    print("%d cells removed, %d cubes shown" % (len(removed), len(boxes)))
    return ok


if __name__ == "__main__":
    if sys.argv[1] == "script":
        write_script(sys.argv[2], float(sys.argv[3]) if len(sys.argv) > 3 else 1.0)
    elif sys.argv[1] == "check":
        sys.exit(0 if check(sys.argv[2], len(sys.argv) > 3 and sys.argv[3] == "subset") else 1)
    elif sys.argv[1] == "done":
        print("%g %g %g" % DONE)
