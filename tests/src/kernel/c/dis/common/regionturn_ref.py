"""Region turns checked on the host with numpy. A stored image in view
perspective c is the seen image flipped (np.flipud) when c's pair says so, then
turned clockwise (np.rot90, negative k) by its angle; the pairs are those of
the TIFF orientation codes.

Arguments: the batch's JSON and binary files (pixelkit). Cases come in pairs
that share params["case"]:
- "turn": role "before" and "after" (the bitmap and its region, turned by
  params["angle"] hundredths of a degree clockwise as seen): the region after is
  the region before turned, and so are the pixels;
- "perspective": role "input" (a region in the frame of perspective T, the
  handle's vp) and "output" (the region set on a bitmap through a transform of
  perspective T with offsets dx, dy): the input moved, cut to its frame and
  brought from T into the bitmap's perspective;
- "copy": role "source" (a bitmap's region) and "copy" (its copy in
  perspective 1): the source as seen."""
import sys

import numpy as np

import pixelcases as pc

PAIRS = {1: (0, 0), 2: (1, 180), 3: (0, 180), 4: (1, 0), 5: (1, 90), 6: (0, 270), 7: (1, 270), 8: (0, 90)}


def stored(code, seen):
    flip, angle = PAIRS[code]
    if flip:
        seen = np.flipud(seen)
    return np.rot90(seen, -(angle // 90))


def seen_of(code, image):
    flip, angle = PAIRS[code]
    image = np.rot90(image, angle // 90)
    return np.flipud(image) if flip else image


def shifted(mask, dx, dy):
    out = np.zeros_like(mask)
    h, w = mask.shape
    ys, xs = np.nonzero(mask)
    ys, xs = ys + dy, xs + dx
    keep = (ys >= 0) & (ys < h) & (xs >= 0) & (xs < w)
    out[ys[keep], xs[keep]] = True
    return out


def main():
    problems = []
    cases = pc.load(sys.argv[1], sys.argv[2])
    pairs = {}
    for c in cases:
        pairs.setdefault(c.params["case"], {})[c.params["role"]] = c
    for key, pair in sorted(pairs.items()):
        op = next(iter(pair.values())).params["op"]
        if op == "turn":
            a, b = pair["before"], pair["after"]
            k = (a.params["angle"] // 9000) % 4
            want = stored(b.vp, np.rot90(seen_of(a.vp, a.mask), -k))
            text = pc.mismatch(b.label + " region", b.mask, want)
            if not text and a.bpp <= 8:
                want = stored(b.vp, np.rot90(seen_of(a.vp, a.indices()), -k))
                text = pc.mismatch(b.label + " pixels", b.indices(), want)
        elif op == "perspective":
            a, b = pair["input"], pair["output"]
            moved = shifted(a.mask, a.params["dx"], a.params["dy"])
            text = pc.mismatch(b.label, b.mask, stored(b.vp, seen_of(a.vp, moved)))
        else:
            a, b = pair["source"], pair["copy"]
            text = pc.mismatch(b.label, b.mask, seen_of(a.vp, a.mask))
        if text:
            problems.append(text)
    for text in problems[:10]:
        print(text)
    print(len(pairs), "pairs,", len(problems), "problems")
    return 1 if problems or not pairs else 0


sys.exit(main())
