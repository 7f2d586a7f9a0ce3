// The Arrow C data interface: the ABI-stable structs that producers and
// consumers exchange through PyCapsules, and the capsule names.
#pragma once

#include <cstdint>

extern "C" {

#ifndef ARROW_C_DATA_INTERFACE
#define ARROW_C_DATA_INTERFACE

// Bit values for ArrowSchema::flags; being powers of two they can be combined.
#define ARROW_FLAG_DICTIONARY_ORDERED 1
#define ARROW_FLAG_NULLABLE 2
#define ARROW_FLAG_MAP_KEYS_SORTED 4

// The field order and types must match the Arrow C data interface exactly, since producers and
// consumers built separately share these structs across the ABI.
struct ArrowSchema {
    const char* format;
    const char* name;
    const char* metadata;
    int64_t flags;
    int64_t n_children;
    struct ArrowSchema** children;
    struct ArrowSchema* dictionary;
    // Per the interface, the consumer calls release once when done, and a null release marks the
    // struct as already released.
    void (*release)(struct ArrowSchema*);
    void* private_data;
};

struct ArrowArray {
    int64_t length;
    int64_t null_count;
    int64_t offset;
    int64_t n_buffers;
    int64_t n_children;
    const void** buffers;
    struct ArrowArray** children;
    struct ArrowArray* dictionary;
    void (*release)(struct ArrowArray*);
    void* private_data;
};

#endif

#ifndef ARROW_C_STREAM_INTERFACE
#define ARROW_C_STREAM_INTERFACE

// get_schema and get_next return 0 on success or an errno-style code, and get_last_error describes
// the last failure.
struct ArrowArrayStream {
    int (*get_schema)(struct ArrowArrayStream*, struct ArrowSchema* out);
    int (*get_next)(struct ArrowArrayStream*, struct ArrowArray* out);
    const char* (*get_last_error)(struct ArrowArrayStream*);
    void (*release)(struct ArrowArrayStream*);
    void* private_data;
};

#endif
}

namespace korvane::py::arrow {

// The names that Arrow PyCapsules carry for each exported struct.
inline constexpr const char* kSchemaCapsuleName = "arrow_schema";
inline constexpr const char* kArrayCapsuleName = "arrow_array";
inline constexpr const char* kStreamCapsuleName = "arrow_array_stream";

}  // namespace korvane::py::arrow
