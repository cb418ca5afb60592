"""The engine's integer and floating-point arithmetic in Python.

Python ints do not overflow: wrap32 / wrap64 give the two's-complement
value where the engine's integer types wrap, cdiv is C's truncating
division and f32 rounds a double to single precision.
"""

import math
import struct


def wrap32(v):
    """Two's-complement 32-bit value of the integer v."""
    v &= 0xFFFFFFFF
    return v - 0x100000000 if v & 0x80000000 else v


def wrap64(v):
    """Two's-complement 64-bit value of the integer v."""
    v &= 0xFFFFFFFFFFFFFFFF
    return v - 0x10000000000000000 if v & 0x8000000000000000 else v


def cdiv(a, b):
    """C integer division: the quotient truncated toward zero."""
    q = abs(a) // abs(b)
    return q if (a >= 0) == (b >= 0) else -q


def f32(x):
    """Round a double to single precision."""
    return struct.unpack('f', struct.pack('f', x))[0]


def row_pad(n):
    """Pad bytes after n packed 24-bit pixels to reach a multiple of four."""
    return (4 - (3 * n) % 4) % 4


def is_finite(x):
    return not (math.isinf(x) or math.isnan(x))
