"""A model of the kernel's dithering and the records that check it.

  windith_ref.py fetch BATCH    rows of every depth fetched as colour
  windith_ref.py dither BATCH   whole pictures dithered row by row

Each batch is a run of records of little-endian 32-bit fields and sized byte
blocks (rowrecords.h). Exits 0 when every record matches the model.
"""
import sys

import numpy as np

import colourmodel as cm
from rowrecords import Records

ORDERED = np.array([
    [0, 128, 32, 160, 8, 136, 40, 168], [192, 64, 224, 96, 200, 72, 232, 104],
    [48, 176, 16, 144, 56, 184, 24, 152], [236, 112, 208, 80, 244, 120, 216, 88],
    [12, 140, 44, 172, 4, 132, 36, 164], [204, 76, 232, 108, 196, 68, 228, 100],
    [60, 188, 28, 156, 52, 180, 20, 148], [248, 124, 220, 92, 240, 116, 212, 84]])
CLUSTERED = np.array([
    [112, 40, 72, 104, 144, 176, 208, 136], [88, 8, 16, 48, 192, 232, 240, 168],
    [56, 24, 0, 80, 160, 224, 248, 200], [96, 64, 32, 120, 128, 216, 184, 152],
    [148, 180, 212, 140, 116, 44, 76, 108], [196, 236, 244, 172, 92, 12, 20, 52],
    [164, 228, 252, 204, 60, 28, 4, 84], [132, 220, 188, 156, 100, 68, 36, 124]])

# Error-diffusion kernels: divisor and {(dx, dy): weight}, scanned left to right.
KERNELS = {
    1: (16, {(1, 0): 7, (-1, 1): 3, (0, 1): 5, (1, 1): 1}),
    2: (42, {(1, 0): 8, (2, 0): 4, (-2, 1): 2, (-1, 1): 4, (0, 1): 8, (1, 1): 4, (2, 1): 2,
             (-2, 2): 1, (-1, 2): 2, (0, 2): 4, (1, 2): 2, (2, 2): 1}),
    3: (32, {(1, 0): 8, (2, 0): 4, (-2, 1): 2, (-1, 1): 4, (0, 1): 8, (1, 1): 4, (2, 1): 2}),
    4: (32, {(1, 0): 5, (2, 0): 3, (-2, 1): 2, (-1, 1): 4, (0, 1): 5, (1, 1): 4, (2, 1): 2,
             (-1, 2): 2, (0, 2): 3, (1, 2): 2}),
    5: (200, {(2, 0): 32, (-3, 1): 12, (-1, 1): 26, (1, 1): 30, (3, 1): 16, (-2, 2): 12, (0, 2): 26, (2, 2): 12,
              (-3, 3): 5, (-1, 3): 12, (1, 3): 12, (3, 3): 5}),
    6: (48, {(1, 0): 7, (2, 0): 5, (-2, 1): 3, (-1, 1): 5, (0, 1): 7, (1, 1): 5, (2, 1): 3,
             (-2, 2): 1, (-1, 2): 3, (0, 2): 5, (1, 2): 3, (2, 2): 1}),
}


def cube():
    return np.array([(51 * (i % 6), 51 * ((i // 6) % 6), 51 * (i // 36), 0) if i < 216 else (0, 0, 0, 0)
                     for i in range(256)], np.uint8)


def grey8(r, g, b):
    return (2 * np.asarray(r, np.int64) + 5 * np.asarray(g, np.int64) + np.asarray(b, np.int64) + 4) >> 3


# ---------------------------------------------------------------- fetch

def widen5(v):
    return (v << 3) | (v >> 2)


def widen6(v):
    return (v << 2) | (v >> 4)


def fetch(bpp, order, row, n, pal, mask, shift, lut, lut16):
    """(n, 3) red, green, blue of a row."""
    row = row.astype(np.int64)

    def grey(s):
        v = (s >> shift) & mask
        if lut16 is not None:
            e = lut16[np.minimum(v, len(lut16) - 1)].astype(np.int64) >> 8
            return np.stack([e[:, 2], e[:, 1], e[:, 0]], 1)
        if lut is not None:
            e = lut[np.minimum(v, len(lut) - 1)].astype(np.int64)
            return np.stack([e[:, 2], e[:, 1], e[:, 0]], 1)
        g = v * 255 // mask if mask < 255 else v
        g = g & 0xFF
        return np.stack([g, g, g], 1)

    def entries(idx):
        e = pal[idx].astype(np.int64)
        return np.stack([e[:, 2], e[:, 1], e[:, 0]], 1)

    if bpp <= 8:
        return entries(cm.read_indices(row.astype(np.uint8), n, bpp).astype(np.int64))
    if bpp == 12:
        return grey(cm.read12(row.astype(np.uint8), n).astype(np.int64))
    if bpp == 16:
        s = row[0:2 * n:2] | (row[1:2 * n:2] << 8)
        if order == 2:
            return grey(s)
        if order == 1:
            return np.stack([widen5((s >> 10) & 31), widen5((s >> 5) & 31), widen5(s & 31)], 1)
        if order == 0:
            return np.stack([widen5(s & 31), widen5((s >> 5) & 31), widen5((s >> 10) & 31)], 1)
        return np.stack([widen5(s >> 11), widen6((s >> 5) & 63), widen5(s & 31)], 1)
    if bpp in (24, 48):
        k = bpp // 8
        px = row[:k * n].reshape(n, k)
        if bpp == 48:
            px = px[:, 0::2] | (px[:, 1::2] << 8)
        if order not in (0, 1):
            dtype = np.uint8 if bpp == 24 else np.uint16
            buf = px.astype(dtype).ravel().view(np.uint8).copy()
            cm.matrix5(buf, n, 8 if bpp == 24 else 16, inverse=True)
            px = buf.view(dtype).astype(np.int64).reshape(n, 3)
            order = 1
        if bpp == 48:
            px = px >> 8
        return px[:, ::-1] if order == 1 else px
    if bpp == 32:
        px = row[:4 * n].reshape(n, 4)
        if order == 2:
            return grey(px[:, 0] | (px[:, 1] << 8) | (px[:, 2] << 16) | (px[:, 3] << 24))
        return px[:, 2::-1] if order == 1 else px[:, :3]
    if bpp == 64:
        px = row[:8 * n].reshape(n, 8)[:, 1:7:2]
        return px[:, ::-1] if order == 1 else px
    raise ValueError(bpp)


def check_fetch(path):
    rd = Records(path)
    case = 0
    while rd.more():
        bpp, order, n, mask, shift, lutkind = (rd.field() for _ in range(6))
        mask &= 0xFFFFFFFF
        row, pal, lut, got = rd.block(), rd.block().reshape(-1, 4), rd.block(), rd.block()
        l8 = lut.reshape(-1, 4) if lutkind == 1 else None
        l16 = lut.view(np.uint16).reshape(-1, 4) if lutkind == 2 else None
        want = fetch(bpp, order, row, n, pal, mask, shift, l8, l16).astype(np.uint8).ravel()
        if not np.array_equal(got, want):
            bad = np.nonzero(got != want)[0][0] // 3
            print("fetch case", case, "bpp", bpp, "order", order, "pixel", bad, "got", got[3 * bad:3 * bad + 3],
                  "want", want[3 * bad:3 * bad + 3])
            return 1
        case += 1
    return 0


# ---------------------------------------------------------------- dither

def choose(palette, count, lookup_given):
    """(kind, chosen palette (count, 4), match palette [(entry, index)])."""
    depth = 1
    while (1 << depth) < count:
        depth += 1
    fixed = cm.fixed_palette(depth)
    chosen = palette if palette is not None else fixed
    if lookup_given:
        kind = 1
    elif palette is None or np.array_equal(palette[:count], fixed[:count]):
        kind = depth + 1
    elif depth == 8 and np.array_equal(palette[:count], cube()[:count]):
        kind = 10
    else:
        kind = 0
    match = []
    if kind <= 1:
        match = [i for i in range(count) if not (chosen[i, 3] & 3)] or list(range(count))
    return kind, chosen[:count].copy(), match, depth


def fixed_index(k, r, g, b):
    """The index formula of the fixed kinds 2 to 10, on ints or int arrays."""
    if k == 2:
        return (2 * r + 5 * g + b + 4) >> 10
    if k == 3:
        return (2 * r + 5 * g + b + 4) >> 9
    if k == 4:
        return ((r >> 7) << 2) | ((g >> 7) << 1) | (b >> 7)
    if k == 5:
        v = ((b >> 7) << 2) | ((g >> 7) << 1) | (r >> 7)
        return (v != 0) * (8 + v)
    if k == 6:
        return ((r >> 6) << 3) | ((g >> 6) << 1) | (b >> 7)
    if k == 7:
        return ((r >> 6) << 4) | ((g >> 6) << 2) | (b >> 6)
    if k == 8:
        return ((r >> 6) << 5) | ((g >> 5) << 2) | (b >> 6)
    if k == 9:
        return ((r >> 5) << 5) | ((g >> 5) << 2) | (b >> 6)
    return 36 * (r // 51) + 6 * (g // 51) + b // 51


class Model:
    def __init__(self, method, palette, count, bits):
        self.method, self.count, self.bits = method, count, bits
        self.kind, self.target, self.match, _ = choose(palette, count, False)
        self.mpal = self.target[self.match] if self.match else None
        # The lookup starts with every match entry in its own cell (the lowest wins).
        self.lookup = {}
        for i in self.match:
            e = self.target[i].astype(np.int64)
            self.lookup.setdefault(((e[2] >> 3) << 10) | ((e[1] >> 3) << 5) | (e[0] >> 3), i)
        t = np.zeros((256, 4), np.int64)
        t[:count] = self.target
        self.tgt = t

    def indexes(self, r, g, b):
        """The index of each colour (arrays) for the kind."""
        r, g, b = (np.asarray(v, np.int64) for v in (r, g, b))
        k = self.kind
        if k <= 1:
            shape = r.shape
            r, g, b = r.ravel(), g.ravel(), b.ravel()
            key = ((r >> 3) << 10) | ((g >> 3) << 5) | (b >> 3)
            cells, first = np.unique(key, return_index=True)
            todo = [i for i, c in zip(first, cells) if int(c) not in self.lookup]
            if todo:
                todo = np.array(todo)
                found = cm.nearest(self.mpal, r[todo] & 0xF8, g[todo] & 0xF8, b[todo] & 0xF8)
                for i, f in zip(todo, found):
                    self.lookup[int(key[i])] = self.match[int(f)]
            return np.array([self.lookup[int(c)] for c in key], np.int64).reshape(shape)
        return fixed_index(k, r, g, b)

    def index(self, r, g, b):
        """indexes() for one colour of Python ints."""
        k = self.kind
        if k <= 1:
            key = ((r >> 3) << 10) | ((g >> 3) << 5) | (b >> 3)
            hit = self.lookup.get(key)
            if hit is None:
                hit = self.lookup[key] = self.match[int(cm.nearest(self.mpal, r & 0xF8, g & 0xF8, b & 0xF8)[0])]
            return hit
        return fixed_index(k, r, g, b)

    def offset(self, m):
        """The threshold offset of matrix values m (array)."""
        step = {3: 2, 4: 3, 6: 5, 7: 6, 8: 7, 9: 8, 10: 6}.get(self.kind, self.bits)
        if step < 1 or step > 8:
            return 0 * m
        return m // step - {1: 128, 2: 64, 3: 42, 4: 32, 5: 25, 6: 21, 7: 18, 8: 16}[step]

    def run(self, rgb):
        """rgb: (h, w, 3) int; the (h, w) indexes."""
        h, w, _ = rgb.shape
        m = self.method
        r, g, b = rgb[:, :, 0], rgb[:, :, 1], rgb[:, :, 2]
        if m == 0:
            return self.indexes(r, g, b)
        if m in (7, 8):
            t = (ORDERED if m == 7 else CLUSTERED)[np.arange(h)[:, None] & 7, np.arange(w)[None, :] & 7]
            if self.kind == 2:
                return (grey8(r, g, b) > t).astype(np.int64)
            if self.kind == 5:
                v = ((b > t) << 2) | ((g > t) << 1) | (r > t).astype(np.int64)
                return np.where(v != 0, 8 + v, 0)
            o = self.offset(t)
            return self.indexes(*(np.clip(c + o, 0, 255) for c in (r, g, b)))
        # Error diffusion over rows padded by 3 columns on each side: errors sent
        # into the padding or below the last row are never read.
        div, weights = KERNELS[m]
        stride = w + 6
        taps = [(dy * stride + dx, wgt) for (dx, dy), wgt in weights.items()]
        err = [[0] * (stride * (h + 4)) for _ in range(3)]
        er, eg, eb = err
        tgt = [(int(e[2]), int(e[1]), int(e[0])) for e in self.tgt]
        src = rgb.tolist()
        out = np.zeros((h, w), np.int64)
        index = self.index
        def carried(s, v):
            v += -((-s) // div) if s < 0 else s // div
            return 0 if v < 0 else 255 if v > 255 else v

        for y in range(h):
            row = src[y]
            base = y * stride + 3
            for x in range(w):
                i = base + x
                p = row[x]
                c0, c1, c2 = carried(er[i], p[0]), carried(eg[i], p[1]), carried(eb[i], p[2])
                k = index(c0, c1, c2)
                out[y, x] = k
                t = tgt[k & 0xFF]
                a0, a1, a2 = c0 - t[0], c1 - t[1], c2 - t[2]
                for off, wgt in taps:
                    j = i + off
                    er[j] += a0 * wgt
                    eg[j] += a1 * wgt
                    eb[j] += a2 * wgt
        return out


def pack(idx, bits):
    h, w = idx.shape
    stride = (w * bits + 7) // 8
    out = np.zeros((h, stride), np.uint8)
    for y in range(h):
        buf = np.zeros(stride, np.uint8)
        cm.write_indices(buf, idx[y], bits)
        out[y] = buf
    return out


def check_dither(path):
    rd = Records(path)
    case = 0
    while rd.more():
        method, bits, count, w, h, given = (rd.field() for _ in range(6))
        pal, src, got = rd.block().reshape(-1, 4), rd.block(), rd.block()
        bgr = src.reshape(h, w, 3).astype(np.int64)
        model = Model(method, pal if given else None, count, bits)
        want = pack(model.run(bgr[:, :, ::-1]), bits).ravel()
        if not np.array_equal(got, want):
            at = np.nonzero(got != want)[0][0]
            stride = (w * bits + 7) // 8
            print("dither case", case, "method", method, "bits", bits, "count", count, "kind", model.kind,
                  "first difference at row", at // stride, "byte", at % stride, "got", got[at], "want", want[at])
            return 1
        case += 1
    return 0


def check_pillow1(grey_path, mine_path, w, h):
    """Floyd-Steinberg to black and white next to Pillow's, which makes white
    above 128 where the kernel does from 128 on: the pixels part ways, so the
    share of white (within 0.0005) and box means are compared. Either result
    stays within about 2/255 of the picture in 32 x 32 boxes, so the two are
    held within 3/255 there and within 1/255 in 64 x 64 boxes."""
    from PIL import Image
    w, h = int(w), int(h)
    grey = np.fromfile(grey_path, np.uint8).reshape(h, w)
    mine = np.unpackbits(np.fromfile(mine_path, np.uint8).reshape(h, -1), axis=1)[:, :w].astype(np.float64)
    pil = (np.array(Image.fromarray(grey, "L").convert("1")) != 0).astype(np.float64)
    status = 0
    if abs(mine.mean() - pil.mean()) > 0.0005:
        print("white share", mine.mean(), "Pillow", pil.mean())
        status = 1
    for size, limit in ((32, 3 / 255), (64, 1 / 255)):
        bh, bw = h // size, w // size
        box = lambda a: a[:bh * size, :bw * size].reshape(bh, size, bw, size).mean(axis=(1, 3))
        worst = np.abs(box(mine) - box(pil)).max()
        if worst > limit:
            print("largest", size, "x", size, "box difference", worst, "(limit", limit, ")")
            status = 1
    return status


if __name__ == "__main__":
    commands = {"fetch": check_fetch, "dither": check_dither, "pillow1": check_pillow1}
    sys.exit(commands[sys.argv[1]](*sys.argv[2:]))
