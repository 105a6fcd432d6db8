"""Model of the kernel's image fitting (sizes in double precision rounded up,
centring offsets rounded half away from zero), checked exactly against its
results. Argument: a file of lines "w h left top right bottom mode ha va
left' top' right' bottom'"."""
import math
import sys


def fit(w, h, l, t, r, b, mode, ha, va):
    rw, rh = float(r - l), float(b - t)
    w, h = float(w), float(h)
    near = lambda x: math.trunc(x + 0.5)
    if mode == 1:
        mode = 0 if w <= rw and h <= rh else 2
    nw, nh = w, h
    if mode == 2:
        if rw > rh:
            s = rw / w
            if near(h * s) > rh:
                s = rh / h
        else:
            s = rh / h
            if near(w * s) > rw:
                s = rw / w
        nw, nh = math.ceil(w * s), math.ceil(h * s)
    elif mode in (3, 5):
        s = rw / w if mode == 3 else rh / h
        nw, nh = math.ceil(w * s), math.ceil(h * s)
    elif mode == 4:
        nw, nh = rw, rh

    def offset(a, size, n):
        if a == 0 or (a == 1 and n >= size):
            return 0
        if a in (1, 2):
            half = (size - n) * 0.5
            return math.trunc(half - 0.5 if half < 0 else half + 0.5)
        return size - n if n < size else 0

    left, top = l + offset(ha, rw, nw), t + offset(va, rh, nh)
    return [int(left), int(top), int(left + nw), int(top + nh)]


bad = 0
for line in open(sys.argv[1]):
    v = [int(x) for x in line.split()]
    want = fit(*v[:9])
    if want != v[9:]:
        if bad < 5:
            print("w %d h %d rect %s mode %d align %d %d: got %s expected %s" % (v[0], v[1], v[2:6], v[6], v[7], v[8], v[9:], want))
        bad += 1
sys.exit(1 if bad else 0)
