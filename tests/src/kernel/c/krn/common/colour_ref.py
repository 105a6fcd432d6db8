"""Checks batches of kernel colour results against colourmodel.

  colour_ref.py rows TABLES BATCH     row conversions
  colour_ref.py normalize TABLES BATCH  channel normalisers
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


def normalize(tables, batch):
    """Records: kind, output, count, mask, shift, low, high (64-bit), float low and high, table ids,
    in place, input and output sizes; then the input bytes and the output bytes. Kinds: 0 and 1 the
    table members on packed 12- and 16-bit samples, 2 the value window, 3 the float window, 4 the
    masked 32-bit rescale, 5 the widening of grey bytes."""
    pals, luts = load_tables(tables)
    r = Reader(batch)
    rep = Report()
    while r.more():
        (kind, member, count, mask, shift, low, high, flow, fhigh, lut, lut16, inplace, insize, outsize) = \
            r.ints("3iIiqqff5i")
        inp, out = r.bytes(insize), r.bytes(outsize)
        rep.total += 1
        want = np.full(outsize, 0xA5, np.uint8)
        if inplace:
            want[: min(insize, outsize)] = inp[: min(insize, outsize)]
        bits = OUT_BITS[member]
        if kind in (0, 1):
            s = cm.read12(inp, count) if kind == 0 else cm.words(inp, count, 1)[:, 0]
            m, sh = (mask, shift) if 0 <= shift < 32 else (0, 0)
            vals = cm.normalize_values(pals[lut] if lut else None, luts[lut16] if lut16 else None, (s >> sh) & m, m,
                                       bits, 12 if kind == 0 else 16)
        elif kind == 2:
            s = cm.words(inp, count, 1, np.uint32)[:, 0]
            vals = cm.scale_window_values((s >> shift) & mask, low, high, (1 << bits) - 1)
        elif kind == 3:
            vals = cm.scale_float_values(np.frombuffer(inp.tobytes(), np.float32, count), flow, fhigh, bits)
        elif kind == 4:
            x = (cm.words(inp, count, 1, np.uint32)[:, 0] >> shift) & mask
            vals = x * cm.U32 // mask if mask else 0 * x
        else:
            v = inp[:count].astype(np.int64)
            vals = {12: 16 * v + v // 17, 16: v * 257, 32: v * 0x01010101}[bits]
        if count:
            store(want, vals, bits)
        if not np.array_equal(want, out):
            rep.fail("normaliser kind %d to %d bits, count %d mask 0x%x shift %d low %d high %d float %r..%r "
                     "tables %d/%d%s: %s" % (kind, bits, count, mask, shift, low, high, flow, fhigh, lut, lut16,
                                             " in place" if inplace else "", diff_text(out, want)))
    rep.finish("normaliser runs")


OUT_BITS = {0: 8, 1: 12, 2: 16, 3: 32}


def store(buf, vals, bits):
    if bits == 12:
        cm.write12(buf, vals)
    else:
        cm.put(buf, vals, {8: np.uint8, 16: np.uint16, 32: np.uint32}[bits])


def nearest_batch(batch):
    """Records: palette count, colour count, source count; the palette, the colours (r, g, b bytes),
    the results (u32); the grey map into the palette (256 bytes) and its result; the source palette,
    its map into the palette and into grey (source-count bytes each) and their results."""
    r = Reader(batch)
    rep = Report()
    while r.more():
        count, colours, m = r.ints("3i")
        pal = r.bytes(count * 4).reshape(count, 4)
        rgb = r.bytes(colours * 3).reshape(colours, 3).astype(np.int64)
        got = r.bytes(colours, np.uint32).astype(np.int64)
        (grey_result,) = r.ints("i")
        grey_map = r.bytes(256)
        src = r.bytes(m * 4).reshape(m, 4)
        (pal_result,) = r.ints("i")
        pal_map = r.bytes(m)
        (to_grey_result,) = r.ints("i")
        to_grey_map = r.bytes(m)
        rep.total += 1
        want = cm.nearest(pal, rgb[:, 0], rgb[:, 1], rgb[:, 2])
        bad = np.nonzero(want != got)[0]
        if bad.size:
            k = bad[0]
            rep.fail("palette of %d: colour %s gives %d, model %d (%d differ)" % (
                count, tuple(rgb[k]), got[k], want[k], bad.size))
        for what, (res, M), got_res, got_map in (
                ("grey ramp", cm.map_palettes(None, 256, pal, count), grey_result, grey_map),
                ("palette", cm.map_palettes(src, m, pal, count), pal_result, pal_map),
                ("grey destination", cm.map_palettes(src, m, None, 0), to_grey_result, to_grey_map)):
            if res != got_res or not np.array_equal(M.astype(np.uint8), got_map):
                rep.fail("map of a %s of %d into %d entries: result %d (model %d), %s" % (
                    what, len(got_map), count, got_res, res, diff_text(got_map, M.astype(np.uint8))))
    rep.finish("palette searches")


def fill(tables, batch):
    """Records: bits per pixel, order, low bit, high bit, colours, palette id, table id, table length,
    use-table flag, value, alpha, count, size, status; the buffer before and after."""
    pals, _ = load_tables(tables)
    r = Reader(batch)
    rep = Report()
    while r.more():
        (bpp, order, low, high, colours, pal, lut, lut_len, use_lut, value, alpha, count, size, code) = \
            r.ints("9iIi3i")
        before, after = r.bytes(size), r.bytes(size)
        rep.total += 1
        want_code, want = cm.fill_row(bpp, order, low, high, pals[pal][:colours] if pal else None,
                                      pals[lut][:lut_len] if lut else None, use_lut, value, alpha, count, before)
        if want_code != code or not np.array_equal(want, after):
            rep.fail("fill %d bits order %d window %d..%d palette %d/%d table %d/%d%s value 0x%08x alpha %d "
                     "count %d: status %d (model %d) %s" % (
                         bpp, order, low, high, pal, colours, lut, lut_len, " used" if use_lut else "", value,
                         alpha, count, code, want_code, diff_text(after, want)))
    rep.finish("row fills")


def main():
    what = sys.argv[1]
    if what == "rows":
        rows(sys.argv[2], sys.argv[3])
    elif what == "normalize":
        normalize(sys.argv[2], sys.argv[3])
    elif what == "nearest":
        nearest_batch(sys.argv[2])
    elif what == "fill":
        fill(sys.argv[2], sys.argv[3])
    else:
        raise SystemExit("unknown batch kind " + what)


if __name__ == "__main__":
    main()
