"""The peers' side of the colour reduction benchmark, on the picture the run
script made (blue first): Pillow's median-cut quantize without dithering,
convert('1') and quantize with Floyd-Steinberg dithering, and ImageMagick's
"+dither -colors 256" (its time less that of reading the picture alone).
Prints "<peer> <name> <ms>", the best of several runs of each."""
import subprocess
import sys

from PIL import Image
import numpy as np

from peerkit import best_ms

path, width, height = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
rgb = np.ascontiguousarray(np.fromfile(path, np.uint8).reshape(height, width, 3)[:, :, ::-1])
image = Image.fromarray(rgb, "RGB")

print("pillow quantize %.2f" % best_ms(lambda: image.quantize(256, method=Image.MEDIANCUT, dither=Image.NONE), 3))
print("pillow fs1 %.2f" % best_ms(lambda: image.convert("1"), 3))
print("pillow fs256 %.2f" % best_ms(lambda: image.quantize(256, method=Image.MEDIANCUT,
                                                           dither=Image.FLOYDSTEINBERG), 3))
raw = path + ".rgb"
rgb.tofile(raw)
source = ["-size", "%dx%d" % (width, height), "-depth", "8", "rgb:" + raw]
read = best_ms(lambda: subprocess.run(["convert-im6.q16"] + source + ["null:"], check=True), 3)
full = best_ms(lambda: subprocess.run(["convert-im6.q16"] + source + ["+dither", "-colors", "256", "null:"],
                                      check=True), 3)
print("imagemagick quantize %.2f" % (full - read))
