"""Checks batches of kernel colour results against colourmodel.

  colour_ref.py rows TABLES BATCH     row conversions
  colour_ref.py normalize BATCH       channel normalisers
  colour_ref.py nearest BATCH         nearest palette entries and palette maps
  colour_ref.py fill TABLES BATCH     rows filled with colour values

Exits 0 when every record matches, else prints the first mismatches and exits 1.
"""
import struct
import sys

import numpy as np

import colourmodel as cm

NAMES = {cm.SRC_GRAY: "SrcGray", cm.DST_GRAY: "DstGray", cm.SRC_WINDOW: "SrcWindow", cm.DST_WINDOW: "DstWindow",
         cm.TRANSPARENCY: "Transparency", cm.SRC_SIGNED: "Signed"}


class Reader:
    def __init__(self, path):
        self.data = open(path, "rb").read()
        self.at = 0

    def more(self):
        return self.at < len(self.data)

    def ints(self, fmt):
        v = struct.unpack_from("<" + fmt, self.data, self.at)
        self.at += struct.calcsize("<" + fmt)
        return v

    def bytes(self, n, dtype=np.uint8):
        size = n * np.dtype(dtype).itemsize
        a = np.frombuffer(self.data, dtype, n, self.at).copy()
        self.at += size
        return a


def load_tables(path):
    """Palette tables 1..3 (65536 RGBQUAD entries each) and 16-bit table 1."""
    r = Reader(path)
    pals = {k: r.bytes(65536 * 4).reshape(65536, 4) for k in (1, 2, 3)}
    lut16 = {1: r.bytes(65536 * 4, np.uint16).reshape(65536, 4).astype(np.int64)}
    return pals, lut16


class Report:
    def __init__(self):
        self.bad = 0
        self.total = 0

    def fail(self, text):
        self.bad += 1
        if self.bad <= 12:
            print(text)

    def finish(self, what):
        if self.bad:
            print("%d of %d %s differ from the model" % (self.bad, self.total, what))
            sys.exit(1)


def flag_text(f):
    return "|".join(v for k, v in NAMES.items() if f & k) or "0"


def diff_text(got, want, limit=4):
    at = np.nonzero(got != want)[0]
    return ", ".join("byte %d got 0x%02x want 0x%02x" % (i, got[i], want[i]) for i in at[:limit]) + \
        (" (%d bytes differ)" % at.size)


def rows(tables, batch):
    pals, luts = load_tables(tables)
    r = Reader(batch)
    rep = Report()
    trees = {}
    while r.more():
        (src, dst, so, do, spal, dpal, lut16, flags, low, high, tc, tree, n, size, code, label) = \
            r.ints("10iI4ii")
        inp, out = r.bytes(size), r.bytes(size)
        rep.total += 1
        dpal_arr = pals[dpal] if dpal else None
        tree_obj = None
        if tree:
            key = (dpal, dst)
            if key not in trees:
                q = dpal_arr[: 1 << dst] if dpal_arr is not None else cm.fixed_palette(dst)
                trees[key] = cm.Tree(q)
            tree_obj = trees[key]
        req = cm.Req(src=src, dst=dst, so=so, do=do, spal=pals[spal] if spal else None, dpal=dpal_arr,
                     lut16=luts[lut16] if lut16 else None, flags=flags, low=low, high=high, tc=tc, tree=tree_obj,
                     n=n)
        try:
            want_code, want = cm.convert(req, inp)
        except IndexError as e:
            rep.fail("model could not index a table (%s): src %d dst %d" % (e, src, dst))
            continue
        if want_code != code or not np.array_equal(want, out):
            what = "%s %d->%d order %d->%d flags %s low %d high %d tc 0x%08x pal %d/%d lut16 %d tree %d n %d: " % (
                "picture" if label else "cell", src, dst, so, do, flag_text(flags), low, high, tc, spal, dpal, lut16,
                tree, n)
            if want_code != code:
                rep.fail(what + "status %d, model %d" % (code, want_code))
            else:
                rep.fail(what + diff_text(out, want))
    rep.finish("row conversions")


def normalize(batch):
    """Records: kind, member, count, mask, shift, low, high (64-bit), lut ids, then input and output bytes."""
    pals, luts = None, None
    r = Reader(batch)
    rep = Report()
    while r.more():
        (kind, member, count, mask, shift, low, high, flow, fhigh, lut, lut16, insize, outsize) = \
            r.ints("3iIiqqffiiii")
        if lut or lut16:
            raise SystemExit("tables are given inline")
        inp, out = r.bytes(insize), r.bytes(outsize)
        lut_arr = r.bytes(insize * 0) if False else None
        rep.total += 1
        want = out_model(kind, member, count, mask, shift, low, high, flow, fhigh, inp, out)
        if not np.array_equal(want, out):
            rep.fail("normaliser kind %d member %d count %d mask 0x%x shift %d low %d high %d: %s" % (
                kind, member, count, mask, shift, low, high, diff_text(out, want)))
    rep.finish("normaliser runs")


OUT_BITS = {0: 8, 1: 12, 2: 16, 3: 32}


def store(buf, vals, bits):
    if bits == 12:
        cm.write12(buf, vals)
    else:
        cm.put(buf, vals, {8: np.uint8, 16: np.uint16, 32: np.uint32}[bits])


def out_model(kind, member, count, mask, shift, low, high, flow, fhigh, inp, out):
    """The expected output buffer: the given output buffer's bytes outside the
    written samples stay (they are the pre-filled pattern)."""
    want = out.copy()
    bits = OUT_BITS[member]
    # The writes change only the samples; start from the pattern the test pre-filled.
    want[:] = 0xA5
    if kind in (0, 1):  # 12- or 16-bit table members without tables
        s = cm.read12(inp, count) if kind == 0 else cm.words(inp, count, 1)[:, 0]
        x = (s >> shift) & mask if shift < 32 else 0 * s
        vals = cm.normalize_values(None, None, x, mask if shift < 32 else 0, bits, 12 if kind == 0 else 16)
    elif kind == 2:  # value window
        s = cm.words(inp, count, 1, np.uint32)[:, 0]
        vals = cm.scale_window_values((s >> shift) & mask, low, high, (1 << bits) - 1 if bits < 32 else cm.U32)
    elif kind == 3:  # float window
        s = np.frombuffer(inp.tobytes(), np.float32, count)
        vals = cm.scale_float_values(s, flow, fhigh, bits)
    else:  # masked 32-bit rescale
        s = cm.words(inp, count, 1, np.uint32)[:, 0]
        x = (s >> shift) & mask
        vals = x * cm.U32 // mask if mask else 0 * x
    if count:
        store(want, vals, bits)
    return want


def nearest(batch):
    """Records: count, colours, then palette entries, colours (r, g, b bytes), results (u32),
    the palette map of the colours as a grey-ramp source (bytes) and its result."""
    r = Reader(batch)
    rep = Report()
    while r.more():
        count, colours, map_result = r.ints("3i")
        pal = r.bytes(count * 4).reshape(count, 4)
        rgb = r.bytes(colours * 3).reshape(colours, 3).astype(np.int64)
        got = r.bytes(colours, np.uint32).astype(np.int64)
        got_map = r.bytes(256)
        rep.total += 1
        want = cm.nearest(pal, rgb[:, 0], rgb[:, 1], rgb[:, 2]) if count else np.full(colours, cm.U32)
        bad = np.nonzero(want != got)[0]
        if bad.size:
            k = bad[0]
            rep.fail("palette of %d: colour %s gives %d, model %d" % (count, tuple(rgb[k]), got[k], want[k]))
        res, M = cm.map_palettes(None, 256, pal, count)
        if count and (res != map_result or not np.array_equal(M, got_map)):
            rep.fail("grey map into a palette of %d: result %d (model %d), %s" % (
                count, map_result, res, diff_text(got_map, M.astype(np.uint8))))
    rep.finish("palette searches")


def main():
    what = sys.argv[1]
    if what == "rows":
        rows(sys.argv[2], sys.argv[3])
    elif what == "normalize":
        normalize(sys.argv[2])
    elif what == "nearest":
        nearest(sys.argv[2])
    else:
        raise SystemExit("unknown batch kind " + what)


if __name__ == "__main__":
    main()
