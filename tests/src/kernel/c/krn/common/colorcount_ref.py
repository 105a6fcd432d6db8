"""Colour counts checked with np.unique: colorcount_ref.py BATCH.

Each record (rowrecords.h) describes a bitmap (depth, order, grey window,
table, list capacity), holds its palette, table, stored rows and region mask,
and what the kernel gave: the count and the list. Pixels are keyed as the
kernel keys them; the distinct keys and the colours first met are worked out
with numpy in row-major order inside the mask."""
import sys

import numpy as np

import colourmodel as cm
from rowrecords import Records


def w5(v):
    return (v << 3) | (v >> 2)


def first_entries(pal):
    """The first entry of each palette entry's colour."""
    c = [tuple(e[:3]) for e in pal]
    return np.array([c.index(x) for x in c])


def keys_and_entries(bits, order, low, high, lut, with_list, pal, first, row, w):
    """(keys, entries (w, 4)) of one stored row."""
    if bits <= 8:
        idx = cm.read_indices(row, w, bits)
        return first[idx], pal[idx]
    if order == 2 and bits in (12, 16, 32):
        s = cm.read12(row, w) if bits == 12 else row[:w * bits // 8].view(
            np.uint16 if bits == 16 else np.uint32).astype(np.int64)
        lo = max(low, 0)
        hi = bits - 1 if high < 0 else high
        use_lut = lut is not None and bits != 32
        n = min(hi - lo + 1, 8 if with_list and lut is None else bits)
        v = (s >> (hi - n + 1)) & ((1 << n) - 1)
        if use_lut:
            e = lut[np.minimum(v, len(lut) - 1)]
            k = (e[:, 0].astype(np.int64) << 16) | (e[:, 1].astype(np.int64) << 8) | e[:, 2]
            return k, e
        return v, np.stack([v, v, v, 0 * v], 1)
    if bits == 16:
        p = row[:2 * w].view(np.uint16).astype(np.int64)
        if order in (0, 1):
            p &= 0x7FFF
            lo5, mid, hi5 = w5(p & 31), w5((p >> 5) & 31), w5(p >> 10)
            e = np.stack([lo5, mid, hi5, 0 * p], 1) if order == 1 else np.stack([hi5, mid, lo5, 0 * p], 1)
            return p, e
        g6 = (p >> 5) & 63
        return p, np.stack([w5(p & 31), (g6 << 2) | (g6 >> 4), w5(p >> 11), 0 * p], 1)
    size = bits // 8
    px = row[:size * w].reshape(w, size).astype(np.int64)
    b = px[:, :3] if bits in (24, 32) else px[:, 1:6:2]
    k = (b[:, 0] << 16) | (b[:, 1] << 8) | b[:, 2]
    blue_first = order == 1 or (order == 5 and bits in (24, 48))
    e = np.stack([b[:, 0], b[:, 1], b[:, 2], 0 * k], 1) if blue_first else np.stack([b[:, 2], b[:, 1], b[:, 0], 0 * k], 1)
    return k, e


def main(path):
    rd = Records(path)
    case = 0
    while rd.more():
        bits, order, low, high, lutkind, cap, w, h, got_count = (rd.field() for _ in range(9))
        pal, lut, rows, mask, got_list = (rd.block() for _ in range(5))
        pal = pal.reshape(-1, 4)
        lut = lut.reshape(-1, 4) if lutkind else None
        stride = (w * bits + 31) // 32 * 4
        rows = rows.reshape(h, stride)
        mask = mask.reshape(h, w).astype(bool)
        ks, es = [], []
        first = first_entries(pal) if bits <= 8 else None
        for y in range(h):
            k, e = keys_and_entries(bits, order, low, high, lut, cap > 0, pal, first, rows[y], w)
            ks.append(k[mask[y]])
            es.append(e[mask[y]])
        k, e = np.concatenate(ks), np.concatenate(es)
        _, first = np.unique(k, return_index=True)
        first.sort()
        distinct = len(first)
        want = min(distinct, cap + 1) if cap else distinct
        if got_count != want:
            print("case", case, "bits", bits, "order", order, "count", got_count, "want", want)
            return 1
        stored = min(want, cap)
        got = got_list.reshape(-1, 4)[:stored]
        if cap and not np.array_equal(got, e[first[:stored]].astype(np.uint8)):
            i = np.nonzero((got != e[first[:stored]]).any(1))[0][0]
            print("case", case, "bits", bits, "order", order, "list entry", i, "got", got[i], "want",
                  e[first[i]])
            return 1
        case += 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
