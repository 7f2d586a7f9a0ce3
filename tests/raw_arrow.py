"""A minimal Arrow C data producer for tests: builds ArrowSchema/ArrowArray
structs from raw bytes with ctypes, so that arrays can be malformed in ways
that no library would export, and hands them out as PyCapsules."""

import ctypes
import struct

import korvane._testhooks as hooks

_keep_alive = []  # every struct, buffer and callback handed out stays valid for the process


class ArrowSchemaC(ctypes.Structure):
    pass


class ArrowArrayC(ctypes.Structure):
    pass



ArrowSchemaC._fields_ = [
    ("format", ctypes.c_char_p), ("name", ctypes.c_char_p), ("metadata", ctypes.c_char_p),
    ("flags", ctypes.c_int64), ("n_children", ctypes.c_int64),
    ("children", ctypes.POINTER(ctypes.POINTER(ArrowSchemaC))), ("dictionary", ctypes.POINTER(ArrowSchemaC)),
    ("release", ctypes.c_void_p), ("private_data", ctypes.c_void_p),
]
ArrowArrayC._fields_ = [
    ("length", ctypes.c_int64), ("null_count", ctypes.c_int64), ("offset", ctypes.c_int64),
    ("n_buffers", ctypes.c_int64), ("n_children", ctypes.c_int64),
    ("buffers", ctypes.POINTER(ctypes.c_void_p)), ("children", ctypes.POINTER(ctypes.POINTER(ArrowArrayC))),
    ("dictionary", ctypes.POINTER(ArrowArrayC)), ("release", ctypes.c_void_p), ("private_data", ctypes.c_void_p),
]


# Memory stays in _keep_alive; releasing only marks the struct released (done
# in native code, so consumers may release while an exception is pending).
_SCHEMA_RELEASE_ADDRESS, _ARRAY_RELEASE_ADDRESS = hooks.raw_release_callbacks()


_capsule_new = ctypes.pythonapi.PyCapsule_New
_capsule_new.restype = ctypes.py_object
_capsule_new.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_void_p]
_SCHEMA_NAME = ctypes.create_string_buffer(b"arrow_schema")
_ARRAY_NAME = ctypes.create_string_buffer(b"arrow_array")


def _aligned(data: bytes):
    """A 64-byte aligned copy of data (or NULL for None)."""
    if data is None:
        return None
    raw = ctypes.create_string_buffer(len(data) + 64)
    _keep_alive.append(raw)
    start = (ctypes.addressof(raw) + 63) // 64 * 64
    ctypes.memmove(start, data, len(data))
    return start


class RawArray:
    """One array node: format, length, buffers (bytes or None), children, dictionary."""

    def __init__(self, format, length, buffers, *, null_count=-1, offset=0, children=(), dictionary=None,
                 name="", nullable=True):
        self.format, self.length, self.null_count, self.offset = format, length, null_count, offset
        self.raw_buffers = list(buffers)
        self.buffers = [_aligned(b) for b in buffers]
        self.children, self.dictionary, self.name, self.nullable = list(children), dictionary, name, nullable

    def _schema(self):
        s = ArrowSchemaC()
        s.format, s.name, s.metadata = self.format.encode(), self.name.encode(), None
        s.flags = 2 if self.nullable else 0
        s.n_children = len(self.children)
        kids = (ctypes.POINTER(ArrowSchemaC) * max(1, len(self.children)))(
            *[ctypes.pointer(c._schema()) for c in self.children])
        s.children = kids if self.children else None
        s.dictionary = ctypes.pointer(self.dictionary._schema()) if self.dictionary else None
        s.release = _SCHEMA_RELEASE_ADDRESS
        _keep_alive.extend([s, kids])
        return s

    def _array(self):
        a = ArrowArrayC()
        a.length, a.null_count, a.offset = self.length, self.null_count, self.offset
        a.n_buffers = len(self.buffers)
        bufs = (ctypes.c_void_p * max(1, len(self.buffers)))(*self.buffers)
        a.buffers = bufs
        a.n_children = len(self.children)
        kids = (ctypes.POINTER(ArrowArrayC) * max(1, len(self.children)))(
            *[ctypes.pointer(c._array()) for c in self.children])
        a.children = kids if self.children else None
        a.dictionary = ctypes.pointer(self.dictionary._array()) if self.dictionary else None
        a.release = _ARRAY_RELEASE_ADDRESS
        _keep_alive.extend([a, bufs, kids])
        return a

    def __arrow_c_array__(self, requested_schema=None):
        schema, array = self._schema(), self._array()
        return (_capsule_new(ctypes.addressof(schema), _SCHEMA_NAME, None),
                _capsule_new(ctypes.addressof(array), _ARRAY_NAME, None))


def pack(fmt, values):
    return struct.pack("<" + fmt * len(values), *values)


def bitmap(flags):
    out = bytearray((len(flags) + 7) // 8)
    for i, f in enumerate(flags):
        if f:
            out[i // 8] |= 1 << (i % 8)
    return bytes(out)
