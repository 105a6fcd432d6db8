"""The view-perspective algebra against a numpy model of the eight codes, and
the quarter-wave sine table against 16384 sin.

A seen image S (4 wide, 3 high, every value distinct) is stored in code c as
pair_c(S), with the pairs of the code table: flip (np.flipud) first, then a
clockwise turn (np.rot90 with negative k).
  viewperspective_ref.py algebra FILE   (JSON written by the test)
  viewperspective_ref.py sine FILE      (i32: 9001 table entries, then sin and cos of 0..36000)
"""
import json
import sys
import numpy as np

PAIRS = {1: (0, 0), 2: (1, 180), 3: (0, 180), 4: (1, 0), 5: (1, 90), 6: (0, 270), 7: (1, 270), 8: (0, 90)}
SEEN = np.arange(12).reshape(3, 4)


def apply(flip, angle, image):
    if flip:
        image = np.flipud(image)
    return np.rot90(image, -(angle // 90))


def stored(code, seen=SEEN):
    return apply(*PAIRS[code], seen)


def fail(message):
    print(message)
    sys.exit(1)


def algebra(path):
    got = json.load(open(path))
    if not np.array_equal(stored(5), SEEN.T) or not np.array_equal(stored(2), np.fliplr(SEEN)):
        fail("model: codes 5 and 2 are not the transpose and the mirror")
    for case in got["deltas"]:
        s, d, flip, angle = case
        if not np.array_equal(apply(flip, angle, stored(s)), stored(d)):
            fail("delta %d -> %d gave flip %d angle %d" % (s, d, flip, angle))
    for s, d, pts in got["points"]:
        a, b = stored(s), stored(d)
        for x, y, mx, my in pts:
            if not (0 <= my < b.shape[0] and 0 <= mx < b.shape[1]) or a[y, x] != b[my, mx]:
                fail("point (%d, %d) %d -> %d went to (%d, %d)" % (x, y, s, d, mx, my))
    for s, d, rect, mapped in got["rects"]:
        a, b = stored(s), stored(d)
        l, t, r, bt = rect
        ml, mt, mr, mb = mapped
        if set(a[t:bt, l:r].ravel()) != set(b[mt:mb, ml:mr].ravel()) or (mr - ml) * (mb - mt) != (r - l) * (bt - t):
            fail("rect %s %d -> %d went to %s" % (rect, s, d, mapped))
    # Code tables: the seen image turned, flipped or mirrored with the rows kept.
    changes = {"rotate": lambda v: np.rot90(v, -1), "flip": np.flipud, "mirror": np.fliplr}
    for name, table in got["tables"].items():
        for code in range(1, 9):
            new = table[code - 1]
            if not np.array_equal(stored(new, changes[name](SEEN)), stored(code)):
                fail("%s table: %d -> %d" % (name, code, new))


def sine(path):
    v = np.fromfile(path, dtype=np.int32)
    table, s, c = v[:9001], v[9001:9001 + 36001], v[9001 + 36001:]
    want = np.floor(16384.0 * np.sin(np.radians(np.arange(9001) / 100.0)) + 0.5)
    bad = np.nonzero(table != want)[0]
    if bad.size:
        fail("table entry %d is %d, expected %d" % (bad[0], table[bad[0]], want[bad[0]]))
    a = np.radians(np.arange(36001) / 100.0)
    for name, got, exact in (("sin", s, np.sin(a)), ("cos", c, np.cos(a))):
        want = np.sign(exact) * np.floor(np.abs(16384.0 * exact) + 0.5)
        bad = np.nonzero(got != want)[0]
        if bad.size:
            fail("%s of %d is %d, expected %d" % (name, bad[0], got[bad[0]], want[bad[0]]))


{"algebra": algebra, "sine": sine}[sys.argv[1]](sys.argv[2])
