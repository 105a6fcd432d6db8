"""Helpers of the benchmarks' peer scripts: the best of several timed runs and
libvips' C library loaded for one thread without its operation cache."""
import ctypes
import time


def best_ms(body, runs=7):
    """The shortest of `runs` runs of body(), in milliseconds."""
    t = 1e30
    for _ in range(runs):
        s = time.perf_counter()
        body()
        t = min(t, time.perf_counter() - s)
    return t * 1e3


def open_vips(name):
    """libvips through ctypes, initialised for one thread and no cache."""
    vips = ctypes.CDLL('libvips.so.42')
    vips.vips_init(name.encode())
    vips.vips_concurrency_set(1)
    vips.vips_cache_set_max(0)
    vips.vips_image_new_from_memory.restype = ctypes.c_void_p
    vips.vips_image_write_to_memory.restype = ctypes.c_void_p
    return vips
