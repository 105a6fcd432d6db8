"""V_InitBitmap's handles against a model of the handle's fields.

Input: records of five int32 (StructSize, Width, Height, BitsPerPixel, result),
the thread defaults (dither method, x and y resolution) once at the start, and
216 bytes of the handle after the call.
"""
import struct
import sys
import numpy as np

FIELDS = {  # name: (offset, format)
    "StructSize": (0, "<I"), "hData": (4, "<I"), "pData": (8, "<I"), "Width": (12, "<i"), "Height": (16, "<i"),
    "BitsPerPixel": (20, "<i"), "BytesPerLine": (24, "<I"), "Flags": (36, "<I"), "nColors": (40, "<I"),
    "pPalette": (44, "<I"), "ViewPerspective": (48, "<i"), "Order": (52, "<i"), "DataSize": (56, "<I"),
    "DitherMethod": (64, "<i"), "XResolution": (72, "<i"), "YResolution": (76, "<i"), "LowBit": (104, "<i"),
    "HighBit": (108, "<i"), "LUTLength": (116, "<I"), "PaintLowBit": (132, "<i"), "PaintHighBit": (136, "<i"),
    "PaintGamma": (140, "<i"), "LUTLength16": (172, "<I"), "DataSize64": (188, "<Q"), "nLockCount": (204, "<i"),
    "pCallbacks": (208, "<I"),
}

data = open(sys.argv[1], "rb").read()
dither, xres, yres = struct.unpack_from("<iii", data, 0)
pos, failures, cases = 12, 0, 0
while pos < len(data):
    size, width, height, bpp, result = struct.unpack_from("<5i", data, pos)
    raw = data[pos + 20:pos + 20 + 216]
    pos += 20 + 216
    cases += 1
    got = {k: struct.unpack_from(f, raw, o)[0] for k, (o, f) in FIELDS.items()}
    # The model: numpy's own 64-bit arithmetic for the row and the data size.
    bpl = int((np.uint64(width) * np.uint64(bpp) + np.uint64(31)) // np.uint64(32) * np.uint64(4))
    total = bpl * height
    exp = {k: 0 for k in FIELDS}
    exp["StructSize"] = size
    expected_result = 1
    if size == 176 and total > 0xFFFF0000:
        exp["StructSize"] = 0
        expected_result = -3
    else:
        high = {16: 15, 48: 15, 64: 15, 24: 7, 32: -1}.get(bpp, bpp - 1)
        exp.update(Width=width, Height=height, BitsPerPixel=bpp, BytesPerLine=bpl, DataSize=total & 0xFFFFFFFF,
                   nColors=(1 << bpp) if bpp <= 8 else 0, ViewPerspective=4,
                   Order=0 if bpp <= 8 else (2 if bpp == 12 else 1), DitherMethod=dither,
                   XResolution=xres if xres > 0 else 150, YResolution=yres if yres > 0 else 150,
                   HighBit=high, PaintHighBit=high, PaintGamma=100)
        if size == 216:
            exp["DataSize64"] = total
    if size == 176:  # past the older layout only the two shared fields are cleared
        exp["DataSize64"] = got["DataSize64"]
        if expected_result != 1:
            exp["nLockCount"], exp["pCallbacks"] = got["nLockCount"], got["pCallbacks"]
    if result != expected_result:
        print(f"{size} {width}x{height}x{bpp}: result {result}, expected {expected_result}")
        failures += 1
    bad = [f"{k} {got[k]} != {exp[k]}" for k in FIELDS if got[k] != exp[k]]
    if bad:
        print(f"{size} {width}x{height}x{bpp}: " + ", ".join(bad))
        failures += 1
if failures or cases == 0:
    print(failures, "of", cases, "cases differ")
    sys.exit(1)
