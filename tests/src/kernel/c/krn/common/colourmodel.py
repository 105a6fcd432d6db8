"""A numpy model of the kernel's colour formulas: the row conversion engine and
its converters, palette matching, the colour match tree, the channel
normalisers and the row fill with a colour value. Integer formulas are exact;
float steps are computed in float32 and float64 as the kernel does with SSE2.

Rows are uint8 arrays holding the whole buffer; a conversion returns
(status, new buffer). Palettes are (count, 4) uint8 arrays of blue, green, red,
reserved; 16-bit tables (count, 4) uint16 arrays of blue, green, red, reserved.
"""
import numpy as np

SRC_GRAY, DST_GRAY, SRC_WINDOW, DST_WINDOW, TRANSPARENCY, SRC_SIGNED = 0x1, 0x2, 0x4, 0x8, 0x80, 0x100
DEPTHS = (0, 1, 2, 3, 4, 5, 6, 7, 8, 12, 16, 24, 32, 48, 64)
U32 = 0xFFFFFFFF


class Refused(Exception):
    """A converter's -13 (the row as it stands goes back with it)."""


# ---------------------------------------------------------------- palettes

def _level(k, bits):
    return int(np.floor(255 * k / ((1 << bits) - 1) + 0.5))


def _split(depth, r, g, b):
    out = []
    for i in range(1 << depth):
        bb, gg, rr = i & ((1 << b) - 1), (i >> b) & ((1 << g) - 1), i >> (b + g)
        out.append((_level(bb, b), _level(gg, g), _level(rr, r), 0))
    return out


_VGA = [(0, 0, 0), (128, 0, 0), (0, 128, 0), (128, 128, 0), (0, 0, 128), (128, 0, 128), (0, 128, 128),
        (128, 128, 128), (192, 192, 192), (255, 0, 0), (0, 255, 0), (255, 255, 0), (0, 0, 255), (255, 0, 255),
        (0, 255, 255), (255, 255, 255)]
_FIXED = {
    1: [(0, 0, 0, 0), (255, 255, 255, 0)],
    2: [(v, v, v, 0) for v in (0, 85, 170, 255)],
    3: [(255 * (i & 1), 255 * ((i >> 1) & 1), 255 * (i >> 2), 0) for i in range(8)],
    4: [(b, g, r, 0) for (r, g, b) in _VGA],
    5: _split(5, 2, 2, 1), 6: _split(6, 2, 2, 2), 7: _split(7, 2, 3, 2), 8: _split(8, 3, 3, 2),
}


def fixed_palette(depth):
    return np.array(_FIXED[depth], dtype=np.uint8)


def grey_of(pal):
    """(blue + 5 green + 2 red + 4) >> 3 of each entry (8- or 16-bit)."""
    p = pal.astype(np.int64)
    return (p[:, 0] + 5 * p[:, 1] + 2 * p[:, 2] + 4) >> 3


def grey3(r, g, b):
    return (np.asarray(b, np.int64) + 5 * np.asarray(g, np.int64) + 2 * np.asarray(r, np.int64) + 4) >> 3


def order_code(r, g, b):
    r, g, b = (np.asarray(x, np.int64) for x in (r, g, b))
    lo = np.minimum(r, b)
    return 4 * (r < b) + 2 * (g < lo) + 1 * (np.maximum(r, b) < np.maximum(g, lo))


def nearest(pal, r, g, b):
    """find_nearest_palette_index for arrays of colours (pal non-null)."""
    r, g, b = (np.atleast_1d(np.asarray(x, np.int64)) for x in (r, g, b))
    n = len(pal)
    if n == 0:
        return np.full(r.shape, U32, np.int64)
    P = pal.astype(np.int64)
    out = np.empty(r.shape, np.int64)
    d = (P[None, :, 0] - b[:, None]) ** 2 + (P[None, :, 2] - r[:, None]) ** 2 + (P[None, :, 1] - g[:, None]) ** 2
    dmin = d.min(axis=1)
    cand = d == dmin[:, None]
    first = cand.argmax(axis=1)
    same = cand & (order_code(P[:, 2], P[:, 1], P[:, 0])[None, :] == order_code(r, g, b)[:, None])
    last_same = n - 1 - same[:, ::-1].argmax(axis=1)
    out[:] = np.where((dmin > 0) & same.any(axis=1), last_same, first)
    black = lambda e: e[0] == 0 and e[1] == 0 and e[2] == 0
    white = lambda e: e[0] == 255 and e[1] == 255 and e[2] == 255
    kb = (r == 0) & (g == 0) & (b == 0)
    kw = (r == 255) & (g == 255) & (b == 255)
    if black(pal[0]):
        out[kb] = 0
    elif black(pal[n - 1]):
        out[kb] = n - 1
    if white(pal[n - 1]):
        out[kw] = n - 1
    elif white(pal[0]):
        out[kw] = 0
    return out


def map_palettes(src, m, dst, n):
    """map_palette_to_palette: (result, map of m bytes or None when untouched)."""
    if src is None and dst is None:
        return 1, None
    i = np.arange(m)
    if src is None:
        M = nearest(dst[:n], i, i, i) & 0xFF
    elif dst is None:
        M = grey_of(src[:m]) & 0xFF
    elif n >= m and np.array_equal(src[:m], dst[:m]):
        return 1, i.astype(np.int64)
    else:
        M = nearest(dst[:n], src[:m, 2], src[:m, 1], src[:m, 0]) & 0xFF
    return int(np.all(M == i)), M


class Tree:
    """The colour match tree, built and searched as the kernel builds it."""

    def __init__(self, pal):
        self.pal = [tuple(int(v) for v in e[:3]) for e in pal]  # (b, g, r)
        self.root = self._level(0, None, None)

    def _level(self, depth, bk, gk):
        slot = {}
        for i, (b, g, r) in enumerate(self.pal):
            if depth == 0:
                s = slot.get(b)
                if s is None:
                    slot[b] = i
                elif isinstance(s, int):
                    slot[b] = self._level(1, b, None)
            elif depth == 1:
                if b != bk:
                    continue
                s = slot.get(g)
                if s is None:
                    slot[g] = i
                elif isinstance(s, int) and self.pal[s][2] != r:
                    slot[g] = self._level(2, bk, g)
            else:
                if b == bk and g == gk and r not in slot:
                    slot[r] = i
        return slot

    def lookup1(self, r, g, b):
        s = self.root.get(b)
        for key in (g, r):
            if s is None:
                return -1
            if isinstance(s, int):
                return s
            s = s.get(key)
        return -1 if s is None else s

    def lookup(self, r, g, b):
        r, g, b = (np.atleast_1d(np.asarray(x, np.int64)) for x in (r, g, b))
        return np.array([self.lookup1(int(x), int(y), int(z)) for x, y, z in zip(r, g, b)], np.int64)


# ---------------------------------------------------------------- row layouts

def read_indices(buf, n, bits):
    nb = (n * bits + 7) // 8
    b = np.unpackbits(buf[:nb])[: n * bits].reshape(n, bits).astype(np.int64)
    return (b << np.arange(bits - 1, -1, -1)).sum(axis=1)


def write_indices(buf, vals, bits):
    n = len(vals)
    nb = (n * bits + 7) // 8
    b = np.unpackbits(buf[:nb])
    v = (np.asarray(vals, np.int64) & ((1 << bits) - 1))[:, None] >> np.arange(bits - 1, -1, -1)
    b[: n * bits] = (v & 1).ravel()
    buf[:nb] = np.packbits(b)


def read12(buf, n):
    j = np.arange(n)
    o = j + j // 2
    w = buf[o].astype(np.int64) | (buf[o + 1].astype(np.int64) << 8)
    return np.where(j & 1, w >> 4, w & 0xFFF)


def write12(buf, vals):
    v = np.asarray(vals, np.int64) & 0xFFF
    n = len(v)
    even, odd = v[0::2], v[1::2]
    k = np.arange(len(even))
    buf[3 * k] = even & 0xFF
    buf[3 * k + 1] = (buf[3 * k + 1] & 0xF0) | (even >> 8)
    k = np.arange(len(odd))
    buf[3 * k + 1] = (buf[3 * k + 1] & 0x0F) | ((odd & 0xF) << 4)
    buf[3 * k + 2] = odd >> 4


def words(buf, n, k, dtype=np.uint16):
    size = np.dtype(dtype).itemsize
    return buf[: n * k * size].view(dtype).reshape(n, k).astype(np.int64)


def put(buf, arr, dtype):
    a = np.ascontiguousarray((np.asarray(arr, np.int64) & ((1 << (8 * np.dtype(dtype).itemsize)) - 1)).astype(dtype))
    raw = a.view(np.uint8).ravel() if a.dtype != np.uint8 else a.ravel()
    buf[: raw.size] = raw


def ones(w):
    return (1 << min(max(w, 0), 32)) - 1


# ---------------------------------------------------------------- engine

class Req:
    def __init__(self, **kw):
        self.src = kw.get("src", 24)
        self.dst = kw.get("dst", 24)
        self.so = kw.get("so", 1)
        self.do = kw.get("do", 1)
        self.spal = kw.get("spal")   # palette or 8-bit table (count, 4) uint8, or None
        self.dpal = kw.get("dpal")
        self.lut16 = kw.get("lut16")  # (count, 4) int64, or None
        self.flags = kw.get("flags", 0)
        self.low = kw.get("low", -1)
        self.high = kw.get("high", -1)
        self.tc = kw.get("tc", 0)
        self.tree = kw.get("tree")
        self.n = kw.get("n", 1)


def _window_ok(r, depth):
    low = max(r.low, 0)
    high = depth - 1 if r.high < 0 else r.high
    return low <= high <= 31


def convert(r, buf):
    buf = buf.copy()
    if r.n < 1:
        return -13, buf
    f = r.flags
    f = f | SRC_GRAY if r.so == 2 else f & ~(SRC_GRAY | SRC_WINDOW)
    f = f | DST_GRAY if r.do == 2 else f & ~DST_GRAY
    if (f & SRC_WINDOW) and (f & DST_WINDOW):
        return -13, buf
    if (f & DST_WINDOW) and not (f & DST_GRAY):
        return -13, buf
    if r.src == 12 and not (f & SRC_GRAY):
        return -13, buf
    if r.dst == 12 and not (f & DST_GRAY):
        return -13, buf
    for flag, depth in ((SRC_WINDOW, r.src), (DST_WINDOW, r.dst)):
        if f & flag:
            if r.low <= 0 and (r.high == depth - 1 or r.high < 0):
                f &= ~flag
            elif not _window_ok(r, depth):
                return -13, buf
            break
    if r.src not in DEPTHS:
        return -13, buf
    r.flags = f
    try:
        if r.src == 0:
            from_grey_bytes(r, buf)
        elif r.src <= 8:
            from_palette(r, buf)
        elif r.src in (24, 48, 64):
            from_colour(r, buf)
        elif r.src == 12:
            from_12(r, buf)
        elif r.src == 16:
            from_16(r, buf)
        else:
            from_32(r, buf)
    except Refused:
        return -13, buf
    if r.do == 5 and r.so != 5:
        if r.dst == 24:
            matrix5(buf, r.n, 8)
        elif r.dst == 48:
            matrix5(buf, r.n, 16)
        else:
            return -16, buf
    return 1, buf


M5 = np.array([[7151, 897, 145], [394, 7067, 731], [1067, 2841, 4284]], np.int64)
M5I = np.array([[9467, -1151, -125], [-305, 10232, -1735], [-2156, -6498, 16846]], np.int64)


def matrix5(buf, n, bits, inverse=False):
    dtype = np.uint8 if bits == 8 else np.uint16
    c = words(buf, n, 3, dtype)
    if inverse:
        s = c @ M5I.T + 4095
        v = np.sign(s) * (np.abs(s) // 8192)  # truncation toward zero
    else:
        v = (c @ M5.T + 4095) >> 13
    put(buf, np.clip(v, 0, (1 << bits) - 1), dtype)


def dst_window(r):
    """(low, width) of a grey destination."""
    if not (r.flags & DST_WINDOW):
        return 0, r.dst
    low = max(r.low, 0)
    high = r.dst - 1 if r.high < 0 else r.high
    width = min(high - low + 1, r.dst)
    return high - width + 1, width


def level8_window(g, w):
    low, width = w
    g = np.asarray(g, np.int64)
    v = g >> (8 - width) if width <= 8 else g * ones(width) // 255
    return (v << low) & U32


def level16_window(g16, w):
    low, width = w
    return (((np.asarray(g16, np.int64) * 65537) >> (32 - width)) << low) & U32


def level8_index(g, shift, width):
    """An 8-bit level scaled to an index window of `width` bits at `shift` (the
    grey destinations of 16- and 32-bit colour sources)."""
    g = np.asarray(g, np.int64)
    v = g * ones(width) // 255 if width > 8 else g >> (8 - width) if width < 8 else g
    return (v << shift) & U32


def pack16(red, green, blue, order):
    red, green, blue = (np.asarray(x, np.int64) for x in (red, green, blue))
    if order == 1:
        return ((red >> 3) << 10) | ((green >> 3) << 5) | (blue >> 3)
    if order == 0:
        return ((blue >> 3) << 10) | ((green >> 3) << 5) | (red >> 3)
    return ((red >> 3) << 11) | ((green >> 2) << 5) | (blue >> 3)


def three(red, green, blue, order):
    """Channels in the layout of an order: red first for 0, blue first else."""
    return np.stack([red, green, blue] if order == 0 else [blue, green, red], axis=1)


def dst_palette(r):
    return r.dpal[: 1 << r.dst] if r.dpal is not None else fixed_palette(r.dst)


def palette_index(r, red, green, blue):
    """The tree's answer when one is lent, else the nearest entry."""
    if r.tree is not None:
        return r.tree.lookup(red, green, blue)
    return nearest(dst_palette(r), red, green, blue)


def put_index(r, buf, idx):
    idx = np.asarray(idx, np.int64) & ((1 << r.dst) - 1)
    if r.dst == 8:
        buf[: len(idx)] = idx
    else:
        write_indices(buf, idx, r.dst)


def index_form(tc):
    return (tc >> 24) == 1


def tp_entry(pal, idx, tc):
    """match_transparent_color on entries idx of pal."""
    if index_form(tc):
        return idx == (tc & 0xFF)
    e = pal[idx].astype(np.int64)
    return (e[:, 2] == (tc & 0xFF)) & (e[:, 1] == ((tc >> 8) & 0xFF)) & (e[:, 0] == ((tc >> 16) & 0xFF))


def tp_entry16(lut16, idx, tc):
    if index_form(tc):
        return idx == (tc & 0xFF)
    e = lut16[idx] >> 8
    return (e[:, 2] == (tc & 0xFF)) & (e[:, 1] == ((tc >> 8) & 0xFF)) & (e[:, 0] == ((tc >> 16) & 0xFF))


def tp_gray(level, tc):
    level = np.asarray(level, np.int64) & 0xFF
    if index_form(tc):
        return level == (tc & 0xFF)
    return (level == (tc & 0xFF)) & (level == ((tc >> 8) & 0xFF)) & (level == ((tc >> 16) & 0xFF))


def tp_rgb(red, green, blue, tc):
    if index_form(tc):
        return np.zeros(len(red), bool)
    return (red == (tc & 0xFF)) & (green == ((tc >> 8) & 0xFF)) & (blue == ((tc >> 16) & 0xFF))


def refuse_unless(ok):
    if not ok:
        raise Refused()


# ---------------------------------------------------------------- palette and grey-byte sources

def _palette_destination_ok(r, source):
    d, o, gray = r.dst, r.do, bool(r.flags & DST_GRAY)
    if d in range(0, 9) or d == 12:
        return True
    if d == 16:
        return gray or o in (0, 1, 7)
    if d in (24, 48, 64):
        return o in (0, 1, 5)
    if d == 32:
        if gray:
            return source != 0
        return o in (0, 1) or (o == 5 and source != 8)
    return False


def _write_entries(r, buf, red, green, blue, level, transparent):
    """Colour and grey destinations of palette-like sources, per pixel."""
    d, o = r.dst, r.do
    gray = r.flags & DST_GRAY
    w = dst_window(r)
    if d == 12:
        write12(buf, level8_window(level, w))
    elif d == 16 and gray:
        put(buf, level8_window(level, w), np.uint16)
    elif d == 16:
        put(buf, pack16(red, green, blue, o), np.uint16)
    elif d == 24:
        put(buf, three(red, green, blue, o), np.uint8)
    elif d == 32 and gray:
        put(buf, level8_window(level, w), np.uint32)
    elif d == 32:
        put(buf, np.column_stack([three(red, green, blue, o), np.where(transparent, 0, 255)]), np.uint8)
    elif d == 48:
        put(buf, three(red * 257, green * 257, blue * 257, o), np.uint16)
    elif d == 64:
        put(buf, np.column_stack([three(red * 257, green * 257, blue * 257, o), np.where(transparent, 0, 65535)]),
            np.uint16)


def from_palette(r, buf):
    s = r.src
    refuse_unless(_palette_destination_ok(r, s))
    P = r.spal[: 1 << s] if r.spal is not None else fixed_palette(s)
    idx = read_indices(buf, r.n, s)
    if r.dst == 0:
        buf[: r.n] = grey_of(P)[idx]
        return
    if 1 <= r.dst <= 8:
        Q = dst_palette(r)
        if r.dst == s and np.array_equal(P, Q):
            return
        _, M = map_palettes(P, 1 << s, Q, 1 << r.dst)
        put_index(r, buf, M[idx])
        return
    E = P[idx].astype(np.int64)
    keyed = bool(r.flags & TRANSPARENCY)
    transparent = tp_entry(P, idx, r.tc) if keyed else np.zeros(r.n, bool)
    _write_entries(r, buf, E[:, 2], E[:, 1], E[:, 0], grey_of(P)[idx], transparent)


def from_grey_bytes(r, buf):
    refuse_unless(_palette_destination_ok(r, 0))
    g = buf[: r.n].astype(np.int64)
    if r.dst == 0:
        return
    if 1 <= r.dst <= 8:
        _, M = map_palettes(None, 256, dst_palette(r), 1 << r.dst)
        put_index(r, buf, M[g])
        return
    transparent = tp_gray(g, r.tc) if r.flags & TRANSPARENCY else np.zeros(r.n, bool)
    _write_entries(r, buf, g, g, g, g, transparent)


# ---------------------------------------------------------------- colour sources

def from_colour(r, buf):
    B = r.src // 8
    so = r.so
    if r.src == 64:
        refuse_unless(so in (0, 1))
    else:
        refuse_unless(so in (0, 1, 5))
        if so == 5 and r.do != 5:
            matrix5(buf, r.n, 8 if r.src == 24 else 16, inverse=True)
            so = 1
    d, o, gray = r.dst, r.do, bool(r.flags & DST_GRAY)
    ok = d in range(0, 9) or d == 12 or (d == 16 and (gray or o in (0, 1, 7))) or \
        (d in (24, 48, 64) and o in (0, 1, 5)) or (d == 32 and (gray or o in (0, 1)))
    refuse_unless(ok)
    if r.src == 24:
        c = words(buf, r.n, 3, np.uint8)
        hi = c
        alpha = None
    else:
        c = words(buf, r.n, 4 if r.src == 64 else 3, np.uint16)
        alpha = c[:, 3] if r.src == 64 else None
        c = c[:, :3]
        hi = c >> 8
    # Which channel is red: channel 2 for order 1, channel 0 for order 0 and
    # for an order-5 source read without the inverse matrix.
    red_ch = 2 if so == 1 else 0
    R, G, Bl = hi[:, red_ch], hi[:, 1], hi[:, 2 - red_ch]
    swap = (so == 0) != (o == 0)
    keyed = bool(r.flags & TRANSPARENCY) and r.src != 64
    if d == 0:
        buf[: r.n] = grey3(R, G, Bl)
    elif 1 <= d <= 8:
        put_index(r, buf, palette_index(r, R, G, Bl))
    elif gray:
        w = dst_window(r)
        if r.src == 24:
            v = level8_window(grey3(R, G, Bl), w)
        else:
            v = level16_window(grey3(c[:, red_ch], c[:, 1], c[:, 2 - red_ch]), w)
        if d == 12:
            write12(buf, v)
        else:
            put(buf, v, np.uint16 if d == 16 else np.uint32)
    elif d == 16:
        put(buf, pack16(R, G, Bl, o), np.uint16)
    elif d in (24, 32):
        ch = hi[:, [2, 1, 0]] if swap else hi
        if d == 24:
            put(buf, ch, np.uint8)
        else:
            if r.src == 64:
                a = alpha >> 8
            else:
                a = np.where(keyed & tp_rgb(R, G, Bl, r.tc), 0, 255)
            put(buf, np.column_stack([ch, a]), np.uint8)
    else:
        full = c if r.src != 24 else c * 257
        ch = full[:, [2, 1, 0]] if swap else full
        if d == 48:
            put(buf, ch, np.uint16)
        else:
            if r.src == 64:
                a = alpha
            else:
                # The 24-bit source tests channel 0 as red only in order 0.
                kr = (0 if so == 0 else 2) if r.src == 24 else red_ch
                a = np.where(keyed & tp_rgb(hi[:, kr], hi[:, 1], hi[:, 2 - kr], r.tc), 0, 65535)
            put(buf, np.column_stack([ch, a]), np.uint16)


# ---------------------------------------------------------------- 12- and 16-bit sources

def _cap_by_destination(r, small):
    d, dgray = r.dst, bool(r.flags & DST_GRAY)
    if d in (48, 64):
        return 16
    if d in (0, 24):
        return 8
    if 1 <= d <= 8 or d == 12:
        return small
    if d == 32:
        return 32 if dgray else 8
    return 16 if dgray else 8


def sample_index_12_16(r, S):
    """(mask, shift, width) of the sample index of a 12- or 16-bit source."""
    grey, dgray = bool(r.flags & SRC_GRAY), bool(r.flags & DST_GRAY)
    lut, lut16 = r.spal is not None, r.lut16 is not None
    tables = lut or lut16
    d, low = r.dst, max(r.low, 0)
    if r.flags & SRC_WINDOW:
        high = S - 1 if r.high < 0 else r.high
        cap = S if tables else _cap_by_destination(r, d)
        width = min(high - low + 1, cap)
    elif r.flags & DST_WINDOW:
        high = d - 1 if r.high < 0 else r.high
        cap = 12 if S == 12 else 16 if lut16 else 8 if lut else d
        width = min(high - low + 1, cap)
    elif S == 12:
        high = 11
        cap = 12 if tables else _cap_by_destination(r, 16 if dgray else 8)
        width = min(12, cap)
    elif grey and lut16 and not lut:
        high, width = 15, 16
    elif grey and lut and not dgray:
        high, width = 15, 16
    elif grey and not tables:
        high = 15
        c = 16 if d in (48, 64) else 8 if d == 0 else d if dgray else 8
        width = min(16, c)
    elif dgray:
        high = d - 1
        c = 16 if d in (16, 48, 64) else 8
        width = min(high + 1, c)
    else:
        high, width = 15, 8
    width = max(width, 0)
    if 1 <= d <= 8 and not tables and width > 8:
        width = 8  # a palette map holds at most 256 levels
    return ones(width), high - width + 1, width


def _grey_colours(r, i):
    """8-bit components of index i through the tables, or i itself."""
    if r.lut16 is not None:
        e = r.lut16[i] >> 8
        return e[:, 2], e[:, 1], e[:, 0]
    if r.spal is not None:
        e = r.spal[i].astype(np.int64)
        return e[:, 2], e[:, 1], e[:, 0]
    return i, i, i


def level8(r, i, mask, width):
    """The 8-bit level of index i put out as 8-bit components without a table: a
    source window narrower than 8 bits scales 0..mask to 0..255 (truncating),
    any other index gives its low byte."""
    if r.flags & SRC_WINDOW and width < 8:
        return i * 255 // mask if mask else 0 * i
    return i & 0xFF


def _grey_transparent(r, i, level):
    if not (r.flags & TRANSPARENCY):
        return np.zeros(len(i), bool)
    if r.lut16 is not None:
        return tp_entry16(r.lut16, i, r.tc)
    if r.spal is not None:
        return tp_entry(r.spal, i, r.tc)
    return tp_gray(level, r.tc)


def _grey_to_palette_or_colour(r, buf, i, mask, width, keyed64=True):
    d, o = r.dst, r.do
    tables = r.spal is not None or r.lut16 is not None
    if 1 <= d <= 8:
        if tables:
            idx = palette_index(r, *_grey_colours(r, i))
        else:
            _, M = map_palettes(None, 1 << width, dst_palette(r), 1 << d)
            idx = M[i]
        put_index(r, buf, idx)
    elif d in (24, 32):
        level = i if tables else level8(r, i, mask, width)
        red, green, blue = _grey_colours(r, i) if tables else (level, level, level)
        ch = three(red, green, blue, o)
        if d == 24:
            put(buf, ch, np.uint8)
        else:
            put(buf, np.column_stack([ch, np.where(_grey_transparent(r, i, level), 0, 255)]), np.uint8)
    elif d in (48, 64):
        if r.lut16 is not None:
            e = r.lut16[i]
            red, green, blue = e[:, 2], e[:, 1], e[:, 0]
        elif r.spal is not None:
            e = r.spal[i].astype(np.int64) * 257
            red, green, blue = e[:, 2], e[:, 1], e[:, 0]
        else:
            red = green = blue = i * 65535 // mask if mask else 0 * i
        ch = three(red, green, blue, o)
        if d == 48:
            put(buf, ch, np.uint16)
        else:
            tp = _grey_transparent(r, i, red >> 8) if keyed64 else np.zeros(len(i), bool)
            put(buf, np.column_stack([ch, np.where(tp, 0, 65535)]), np.uint16)
    else:
        raise AssertionError("unexpected destination %d" % d)


def _grey_destination_ok(r, colour16_any):
    d, o, gray = r.dst, r.do, bool(r.flags & DST_GRAY)
    if d in range(0, 9) or d == 12:
        return True
    if d == 16:
        return gray or colour16_any or o in (0, 1, 7)
    if d in (24, 48, 64):
        return o in (0, 1, 5)
    if d == 32:
        return gray or o in (0, 1)
    return False


def _g16(r, k):
    e = r.lut16[k]
    return grey3(e[:, 2], e[:, 1], e[:, 0])


def _g8(r, k):
    e = r.spal[k].astype(np.int64)
    return grey3(e[:, 2], e[:, 1], e[:, 0])


def top_bits(s, bits, width, shift):
    s = np.asarray(s, np.int64)
    v = s >> (bits - width) if width <= bits else s << (width - bits)
    return (v << shift) & U32


def from_12(r, buf):
    refuse_unless(_grey_destination_ok(r, False))
    n, d, o = r.n, r.dst, r.do
    srcw, dstw = bool(r.flags & SRC_WINDOW), bool(r.flags & DST_WINDOW)
    mask, shift, width = sample_index_12_16(r, 12)
    s = read12(buf, n)
    i = (s >> shift) & mask
    if d == 0:
        buf[:n] = normalize_values(r.spal, r.lut16, i, mask, 8, 12)
    elif d == 12:
        k = i if srcw else s
        if r.lut16 is not None:
            v = (_g16(r, k) >> (16 - width)) << shift if dstw else _g16(r, k) >> 4
        elif r.spal is not None:
            v = (_g8(r, k) * ones(width) // 255) << shift if dstw else _g8(r, k) * 4095 // 255
        elif srcw:
            v = i
        elif dstw:
            v = top_bits(s, 12, width, shift)
        else:
            return
        write12(buf, v)
    elif r.flags & DST_GRAY and d in (16, 32):
        if dstw:
            v = top_bits(s, 12, width, shift)
        elif d == 16:
            v = i * 65535 // mask
        else:
            v = i * U32 // mask
        put(buf, v, np.uint16 if d == 16 else np.uint32)
    elif d == 16:
        tables = r.spal is not None or r.lut16 is not None
        level = level8(r, i, mask, width)
        put(buf, pack16(*(_grey_colours(r, i) if tables else (level, level, level)), o), np.uint16)
    else:
        _grey_to_palette_or_colour(r, buf, i, mask, width)


def _colour16(s, so):
    x5 = lambda f: (f << 3) | (f >> 2)
    if so == 7:
        g6 = (s >> 5) & 63
        return x5(s >> 11), (g6 << 2) | (g6 >> 4), x5(s & 31), np.zeros_like(s)
    hi, g, lo = (s >> 10) & 31, (s >> 5) & 31, s & 31
    if so == 1:
        return x5(hi), x5(g), x5(lo), s >> 15
    return x5(lo), x5(g), x5(hi), s >> 15


def from_16(r, buf):
    so = r.so
    refuse_unless(so in (0, 1, 2, 7))
    grey = bool(r.flags & SRC_GRAY)
    refuse_unless(_grey_destination_ok(r, grey))
    n, d, o = r.n, r.dst, r.do
    srcw, dstw = bool(r.flags & SRC_WINDOW), bool(r.flags & DST_WINDOW)
    dgray = bool(r.flags & DST_GRAY)
    mask, shift, width = sample_index_12_16(r, 16)
    s = words(buf, n, 1)[:, 0]
    i = (s >> shift) & mask
    if not grey:
        red, green, blue, top = _colour16(s, so)
        g8 = grey3(red, green, blue)

        windowed = lambda g: level8_index(g, shift, width)
        if d == 0:
            buf[:n] = g8
        elif 1 <= d <= 8:
            put_index(r, buf, palette_index(r, red, green, blue))
        elif d == 12:
            write12(buf, windowed(g8))
        elif d == 16 and dgray:
            put(buf, windowed(g8) if dstw else g8 * 257, np.uint16)
        elif d == 16:
            if so == o:
                return
            keep = so != 7 and o != 7
            put(buf, pack16(red, green, blue, o) | ((top << 15) if keep else 0), np.uint16)
        elif d == 32 and dgray:
            put(buf, windowed(g8) if dstw else g8 * 0x01010101, np.uint32)
        elif d in (24, 32):
            ch = three(red, green, blue, o)
            if d == 32:
                ch = np.column_stack([ch, np.full(n, 255)])
            put(buf, ch, np.uint8)
        else:
            ch = three(red * 257, green * 257, blue * 257, o)
            if d == 64:
                # 5-5-5 takes alpha from bit 15; 5-6-5 has no alpha bit and is opaque.
                ch = np.column_stack([ch, np.where((so == 7) | (top == 1), 65535, 0)])
            put(buf, ch, np.uint16)
        return
    tables = r.spal is not None or r.lut16 is not None
    if d == 0:
        buf[:n] = normalize_values(r.spal, r.lut16, i, mask, 8, 16)
    elif d == 12:
        if srcw:
            v = normalize_values(r.spal, r.lut16, i, mask, 12, 16)
        elif r.lut16 is not None:
            v = (_g16(r, s) * ones(width) // 65535) << shift if dstw else _g16(r, s) >> 4
        elif r.spal is not None:
            v = (_g8(r, s) * ones(width) // 255) << shift if dstw else _g8(r, s) * 4095 // 255
        else:
            v = top_bits(s, 16, width, shift) if dstw else s >> 4
        write12(buf, v)
    elif dgray and d in (16, 32):
        signed = bool(r.flags & SRC_SIGNED) and d == 16 and not tables
        sv = np.where(s >= 0x8000, s - 0x10000, s) if signed else s
        if tables:
            k = i if srcw else s
            wide = r.lut16 is not None
            g = _g16(r, k) if wide else _g8(r, k)
            if srcw:
                v = g if wide else (g * 257 if d == 16 else g)
            else:
                v = g * ones(width) // (65535 if wide else 255)
                v = (v if d == 16 else v & 0xFFFF) << shift
        elif srcw:
            ii = (sv >> shift) & mask
            v = ii * 65535 // mask if d == 16 else ii * U32 // mask
        elif dstw:
            v = top_bits(sv, 16, width, shift)
        elif d == 16:
            return
        else:
            v = s * 0x10001
        put(buf, v, np.uint16 if d == 16 else np.uint32)
    elif d == 16:
        if tables:
            v = pack16(*_grey_colours(r, i), o if o in (0, 1) else 7)
        else:
            b = level8(r, i, mask, width)
            v = pack16(b, b, b, 7 if o == 7 else 1)
        put(buf, v, np.uint16)
    else:
        _grey_to_palette_or_colour(r, buf, i, mask, width, keyed64=False)


# ---------------------------------------------------------------- 32-bit source

def sample_index_32(r):
    grey, dgray = bool(r.flags & SRC_GRAY), bool(r.flags & DST_GRAY)
    lut, lut16 = r.spal is not None, r.lut16 is not None
    tables = lut or lut16
    d, low = r.dst, max(r.low, 0)
    if r.flags & SRC_WINDOW:
        high = 31 if r.high < 0 else r.high
        cap = 32 if tables else _cap_by_destination(r, d)
        width = min(high - low + 1, cap)
    elif r.flags & DST_WINDOW:
        high = d - 1 if r.high < 0 else r.high
        width = min(high - low + 1, 16 if lut16 else 8 if lut else d)
    elif grey and not tables:
        high = 31
        width = min(32, 16 if d in (48, 64) else 8 if d == 0 else d if dgray else 8)
    elif dgray:
        high = d - 1
        width = min(high + 1, 16 if d in (48, 64) else 16 if lut16 else 8)
    elif grey:
        high, width = 31, 32
    else:
        high, width = 31, 8
    if grey and 1 <= d <= 8 and tables:
        # The tables are read at the index: no wider than the table's entries.
        width = min(width, 16 if lut16 else 8)
    width = max(width, 0)
    return ones(width), high - width + 1, width


def from_32(r, buf):
    so = r.so
    refuse_unless(so in (0, 1, 2))
    grey = so == 2
    d, o, n = r.dst, r.do, r.n
    dgray = bool(r.flags & DST_GRAY)
    ok = d in range(0, 9) or d == 12 or (d == 16 and (dgray or o in (0, 1, 7))) or \
        (d in (24, 48, 64) and o in (0, 1, 5)) or (d == 32 and (dgray or grey or o in (0, 1, 5)))
    refuse_unless(ok)
    srcw, dstw = bool(r.flags & SRC_WINDOW), bool(r.flags & DST_WINDOW)
    mask, shift, width = sample_index_32(r)
    top = lambda s: ((s >> (32 - width)) << shift) & U32 if width else 0 * s
    if grey:
        s = words(buf, n, 1, np.uint32)[:, 0]
        i = (s >> shift) & mask
        if d == 0:
            buf[:n] = scale_window_values(i, 0, mask, 255)
        elif 1 <= d <= 8:
            if r.lut16 is not None or r.spal is not None:
                idx = palette_index(r, *_grey_colours(r, i))
            else:
                _, M = map_palettes(None, 1 << width, dst_palette(r), 1 << d)
                idx = M[i]
            put_index(r, buf, idx)
        elif d == 12:
            if srcw:
                v = scale_window_values(i, 0, mask, 4095)
            elif dstw:
                v = top(s) & 0xFFFF
            else:
                v = s >> 20
            write12(buf, v)
        elif dgray and d == 16:
            v = i * 65535 // mask if srcw else top(s) if dstw else (s >> (32 - width) if width else 0 * s)
            put(buf, v, np.uint16)
        elif dgray:
            v = i * U32 // mask if srcw else top(s)
            put(buf, v, np.uint32)
        elif d == 16:
            b = level8(r, i, mask, width)
            put(buf, pack16(b, b, b, 7 if o == 7 else 1), np.uint16)
        elif d in (24, 32):
            b = level8(r, i, mask, width)
            ch = np.stack([b, b, b], axis=1)
            if d == 32:
                tp = tp_gray(b, r.tc) & bool(r.flags & TRANSPARENCY)
                ch = np.column_stack([ch, np.where(tp, 0, 255)])
            put(buf, ch, np.uint8)
        else:
            v = i * 65535 // mask
            ch = np.stack([v, v, v], axis=1)
            if d == 64:
                ch = np.column_stack([ch, np.full(n, 65535)])
            put(buf, ch, np.uint16)
        return
    c = words(buf, n, 4, np.uint8)
    red_ch = 0 if so == 0 else 2
    R, G, B, A = c[:, red_ch], c[:, 1], c[:, 2 - red_ch], c[:, 3]
    g8 = grey3(R, G, B)
    swap = (so == 0) != (o == 0)

    windowed = lambda g: level8_index(g, shift, width)
    if d == 0:
        buf[:n] = g8
    elif 1 <= d <= 8:
        put_index(r, buf, palette_index(r, R, G, B))
    elif d == 12:
        write12(buf, windowed(g8) & 0xFFFF)
    elif d == 16 and dgray:
        put(buf, windowed(g8), np.uint16)
    elif d == 16:
        put(buf, pack16(R, G, B, o) | np.where((o != 7) & (A > 127), 0x8000, 0), np.uint16)
    elif d == 24:
        put(buf, c[:, [2, 1, 0]] if swap else c[:, :3], np.uint8)
    elif d == 32 and dgray:
        put(buf, windowed(g8) if dstw else g8 * 0x01010101, np.uint32)
    elif d == 32:
        if swap:
            put(buf, c[:, [2, 1, 0, 3]], np.uint8)
    else:
        ch = (c[:, [2, 1, 0]] if swap else c[:, :3]) * 257
        if d == 64:
            ch = np.column_stack([ch, A * 257])
        put(buf, ch, np.uint16)


# ---------------------------------------------------------------- channel normalisers

def normalize_values(lut, lut16, x, mask, out_bits, in_bits):
    """The table members on windowed values x: output values (not yet packed)."""
    x = np.asarray(x, np.int64)
    if lut16 is not None:
        g = grey_of(lut16[x]) if x.size else x
        return {8: g >> 8, 12: g >> 4, 16: g, 32: g * 65537}[out_bits]
    if lut is not None:
        g = grey_of(lut[x]) if x.size else x
        return {8: g, 12: g * 4095 // 255, 16: g * 257, 32: g * 0x01010101}[out_bits]
    if mask == 0:
        return 0 * x
    if out_bits == 8:
        return x * 255 // mask if mask < 255 else x & 0xFF
    if out_bits == 12:
        if in_bits == 16 and mask >= 4095:
            return x & 0xFFF
        return x * 4095 // mask
    if out_bits == 16:
        return x * 65535 // mask
    return x * U32 // mask


def mul_div(a, b, c):
    """The platform's MulDiv on arrays: rounding halves away from zero, -1 on a
    zero divisor or a quotient beyond 32 bits."""
    a = np.asarray(a, np.int64)
    p = a * b
    if c == 0:
        return np.full(a.shape, -1, np.int64)
    q = (np.abs(p) + abs(c) // 2) // abs(c)
    q = np.where((p < 0) != (c < 0), -q, q)
    return np.where(np.abs(q) > 0x7FFFFFFF, -1, q)


def scale_window_values(x, low, high, top):
    """The value-window members on windowed values (low and high 64-bit, low 32 bits used)."""
    x = np.asarray(x, np.int64)
    lo, hi = low & U32, high & U32
    if lo == hi:
        return np.full(x.shape, top, np.int64)
    rng = (hi - lo) & U32
    d = (x - lo) & U32
    if not (hi & 0x80000000) and rng < 0x80000000:
        ds = np.where(d >= 0x80000000, d - (1 << 32), d)
        return mul_div(ds, top, rng)
    return d * top // rng


def scale_float_values(src, low, high, out_bits):
    """The float members: (values, None), truncating as the kernel does."""
    src = np.asarray(src, np.float32)
    scale = {8: 255.0, 12: 4095.0, 16: 65535.0, 32: 4294967296.0}[out_bits]
    top = {8: 255, 12: 4095, 16: 65535, 32: 0xFFFFFFFE}[out_bits]
    fill = {8: 0x80, 12: 0x800, 16: 0x8080, 32: 0x80808080}[out_bits]
    low, high = np.float32(low), np.float32(high)
    rng = np.float32(high - low)
    if rng <= 0:
        return np.full(src.shape, fill, np.int64)
    with np.errstate(all="ignore"):
        d = (src - low).astype(np.float32)
        q = (d * np.float32(scale)).astype(np.float32) / rng
        t = q.astype(np.float32).astype(np.float64) + 0.5
        if out_bits in (12, 32):
            fits = (t >= -9223372036854775808.0) & (t < 9223372036854775808.0)
            v = np.where(fits, np.trunc(np.where(fits, t, 0)), 0).astype(np.int64)
            v = np.where(fits, v, np.int64(-0x8000000000000000))
        else:
            fits = (t > -2147483649.0) & (t < 2147483648.0)
            v = np.where(fits, np.trunc(np.where(fits, t, 0)), 0).astype(np.int64)
            v = np.where(fits, v, -0x80000000)
    v = np.where(d >= rng, top, v)
    return v & ((1 << out_bits) - 1)


# ---------------------------------------------------------------- colour values

def fill_row(bpp, order, low, high, pal, lut, use_lut, value, alpha, count, buf):
    """fill_row_with_color on a bitmap of the given fields; pal is the bitmap's
    palette (nColors entries) or None, lut its 8-bit table (LUTLength entries) or None."""
    buf = buf.copy()
    grey_ordered = order == 2
    bits = shift = 0
    if grey_ordered:
        hi = bpp - 1 if high < 0 else high
        lo = max(low, 0)
        if lo > hi or hi > 31:
            return -13, buf
        bits = min(hi - lo + 1, bpp)
        shift = hi - bits + 1
    lut_active = lut is not None and use_lut
    v = value
    if (v >> 24) == 0x04 and (not grey_ordered or lut_active):
        g = (v >> 8) & 0xFF
        v = g | (g << 8) | (g << 16)
    kind = v >> 24
    red, green, blue = v & 0xFF, (v >> 8) & 0xFF, (v >> 16) & 0xFF

    def palette_index():
        if kind == 0x01:
            return v
        if pal is None or len(pal) == 0:
            return 0
        return int(nearest(pal[:256], red, green, blue)[0])

    n = max(count, 0)
    if bpp == 1:
        buf[: (n + 7) // 8] = 0xFF if palette_index() & 1 else 0
    elif bpp == 2:
        buf[: (n + 3) // 4] = (palette_index() & 3) * 0x55
    elif bpp == 4:
        buf[: (n + 1) // 2] = (palette_index() & 15) * 0x11
    elif bpp == 8:
        buf[:n] = palette_index() & 0xFF
    elif bpp in (3, 5, 6, 7):
        if n:
            write_indices(buf, np.full(n, palette_index() & ((1 << bpp) - 1)), bpp)
    elif bpp in (12, 16):
        g = int(grey3(red, green, blue))
        if bpp == 12 or grey_ordered:
            if kind in (0x01, 0x04):
                s = v & (0xFFF if bpp == 12 else 0xFFFF)
            elif bpp == 12 and kind == 0x02:
                s = ((v & 0xFFFF) >> (16 - bits)) << shift
            elif lut_active:
                s = int(nearest(lut, red, green, blue)[0]) << shift
            elif bpp == 12 or shift != 0:
                s = ((g * 257) >> (16 - bits)) << shift
            else:
                s = g * 257
        else:
            s = int(pack16(red, green, blue, order if order in (0, 1) else 7))
        if n:
            if bpp == 12:
                write12(buf, np.full(n, s & 0xFFF))
            else:
                put(buf, np.full(n, s & 0xFFFF), np.uint16)
    elif bpp == 24:
        if order == 1:
            px = [blue, green, red]
        elif order == 0:
            px = [red, green, blue]
        else:
            t = np.array([blue, green, red], np.uint8)
            matrix5(t, 1, 8)
            px = list(t)
        put(buf, np.tile(np.array(px, np.int64), (n, 1)), np.uint8)
    elif bpp == 32:
        px = [blue, green, red, alpha] if order == 1 else [red, green, blue, alpha]
        put(buf, np.tile(np.array(px, np.int64), (n, 1)), np.uint8)
    elif bpp == 48:
        if order == 1:
            px = [blue * 257, green * 257, red * 257]
        elif order == 0:
            px = [red * 257, green * 257, blue * 257]
        else:
            t = np.array([blue * 257, green * 257, red * 257], np.uint16).view(np.uint8).copy()
            matrix5(t, 1, 16)
            px = list(t.view(np.uint16))
        put(buf, np.tile(np.array(px, np.int64), (n, 1)), np.uint16)
    elif bpp == 64:
        px = [blue, green, red] if order == 1 else [red, green, blue]
        put(buf, np.tile(np.array([c * 257 for c in px] + [alpha * 257], np.int64), (n, 1)), np.uint16)
    return 1, buf
