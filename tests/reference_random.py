"""Python transcription of the module's generator (core/src/utils/random.hpp), for oracles.

Every draw consumes outputs exactly as the native code does, so a test can replay a seeded
kernel step by step. Integers are Python ints kept to 64 bits with MASK.
"""

import struct

MASK = (1 << 64) - 1
GOLDEN_GAMMA = 0x9E3779B97F4A7C15


def splitmix64_finalize(x):
    x &= MASK
    x ^= x >> 30
    x = (x * 0xBF58476D1CE4E5B9) & MASK
    x ^= x >> 27
    x = (x * 0x94D049BB133111EB) & MASK
    x ^= x >> 31
    return x


def _rotl(x, k):
    return ((x << k) | (x >> (64 - k))) & MASK


def _expand(seed):
    return [splitmix64_finalize(seed + k * GOLDEN_GAMMA) for k in (1, 2, 3, 4)]


class Xoshiro256pp:
    """xoshiro256++ seeded by SplitMix64 expansion of a 64-bit seed."""

    def __init__(self, seed=0, state=None):
        if state is not None:
            self.s = [v & MASK for v in state]
        else:
            self.s = _expand(seed & MASK)
            if not any(self.s):
                self.s = _expand(0)

    @classmethod
    def outputting(cls, x):
        """A generator whose next output is x (with s0 = 0 the output is rotl(s3, 23))."""
        return cls(state=(0, 1, 0, ((x >> 23) | (x << 41)) & MASK))

    def next_u64(self):
        s = self.s
        result = (_rotl((s[0] + s[3]) & MASK, 23) + s[0]) & MASK
        t = (s[1] << 17) & MASK
        s[2] ^= s[0]
        s[3] ^= s[1]
        s[1] ^= s[2]
        s[0] ^= s[3]
        s[2] ^= t
        s[3] = _rotl(s[3], 45)
        return result

    def uniform_unit_f64(self):
        """[0, 1) from the top 52 bits: bit pattern (x >> 12) | exponent of 1.0, minus 1.0."""
        bits = (self.next_u64() >> 12) | 0x3FF0000000000000
        return struct.unpack("<d", struct.pack("<Q", bits))[0] - 1.0

    def uniform_unit_f64_53bit(self):
        """[0, 1) from the top 53 bits: (x >> 11) * 2^-53."""
        return float(self.next_u64() >> 11) * 2.0 ** -53

    def uniform_index_below(self, n):
        """[0, n) by widening multiplication, rejecting low words above the zone."""
        if n == 0:
            raise ValueError("cannot sample empty range")
        zone = ((n << (64 - n.bit_length())) & MASK) - 1
        while True:
            product = self.next_u64() * n
            if product & MASK <= zone:
                return product >> 64
