/*
 * Checks an imported Arrow C array tree against the DataType it is expected to have, before
 * anything reads its buffers, and turns each malformed structure into a ValueError that names the
 * type and the problem. validate_array builds a Validator, which copies the C struct, checks the
 * header, then dispatches on the type id to per-layout checks that fill an ArrayData: buffers, a
 * counted null count, children, the dictionary, and the read bounds last_offset and
 * variadic_sizes. Children and dictionaries are validated recursively through validate_array
 * before the parent checks that depend on their lengths. Per-slot scans go through first_failure,
 * which splits large ranges into blocks, checks them in parallel inside compute_without_lock, and
 * reports the lowest failing slot.
 */
#include "arrow/validate.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cstring>
#include <limits>
#include <optional>
#include <string_view>

#include <fmt/format.h>
#include <tbb/parallel_for.h>

#include "frame/errors.hpp"
#include "frame/gil.hpp"
#include "utils/utf8.hpp"

namespace korvane::py::arrow {

namespace {

using std::int64_t;

// Slots per task of the parallel checks; below this an array is checked on the
// calling thread.
constexpr int64_t kBlock = 1 << 16;

// The smallest i in [begin, end) for which check_block reports a failure, or
// -1. check_block(b, e) returns the first failing slot of [b, e) or -1. Large
// ranges are checked in parallel; the answer does not depend on the split.
template <class F>
int64_t first_failure(int64_t begin, int64_t end, F&& check_block) {
    // Small ranges are one call on the calling thread, so check_block must return -1 or a slot in
    // [begin, end).
    if (end - begin <= kBlock) return check_block(begin, end);
    // Rounds up. For example, 150000 slots give 3 blocks of kBlock = 65536, and the last block
    // holds 18928 slots.
    const int64_t blocks = (end - begin + kBlock - 1) / kBlock;
    // The largest int64 means that no failure has been seen yet. Otherwise the value is the
    // smallest failing slot reported so far.
    std::atomic<int64_t> first{std::numeric_limits<int64_t>::max()};
    // The checks read only the producer's buffers: other threads may run meanwhile.
    compute_without_lock([&] {
        tbb::parallel_for(int64_t{0}, blocks, [&](int64_t k) {
            const int64_t b = begin + k * kBlock;
            // A block that starts at or after a known failure can only find larger slots, so it is
            // skipped. The relaxed read is only a shortcut, because the minimum is kept by the
            // exchange loop below.
            if (b >= first.load(std::memory_order_relaxed)) return;
            const int64_t bad = check_block(b, std::min(end, b + kBlock));
            if (bad < 0) return;
            int64_t seen = first.load(std::memory_order_relaxed);
            // Lowers `first` only while bad is smaller. A failed exchange reloads `seen`, so two
            // blocks failing at once still leave the smaller slot. This is why the result does not
            // depend on how the blocks are scheduled.
            while (bad < seen && !first.compare_exchange_weak(seen, bad)) {
            }
        });
    });
    // Read after parallel_for has returned, so every block's report is visible.
    const int64_t found = first.load();
    return found == std::numeric_limits<int64_t>::max() ? -1 : found;
}

// Arrow's least-significant-bit-first order: slot i is bit i % 8 of byte i / 8. For example, slot
// 10 is bit 2 of byte 1.
inline bool bit_is_set(const std::uint8_t* bits, int64_t i) { return (bits[i >> 3] >> (i & 7)) & 1; }

// Reads element `index` of size T through memcpy, so the address needs no alignment. View entries
// are read this way, where index 2 of an int32 load covers bytes 8..11.
template <class T>
T load(const void* base, int64_t index) {
    T v;
    std::memcpy(&v, static_cast<const std::uint8_t*>(base) + index * static_cast<int64_t>(sizeof(T)), sizeof(T));
    return v;
}

// Validates one node. a_ is the copied C struct, t_ is the expected type, and d_ is the result
// built step by step.
class Validator {
public:
    // The C struct is copied: its fields are read once, whatever its producer
    // does with it meanwhile.
    Validator(const ArrowArray& a, const std::shared_ptr<const DataType>& type) : a_(a), t_(*type) {
        // d_ holds the shared type, so the DataType behind t_ lives as long as this Validator.
        d_.type = type;
    }

    // The header goes first because every later check uses d_.length and d_.offset. Each case sets
    // d_.buffers before validity(), which reads buffers[0]. Each case also validates children
    // before the checks that read their lengths.
    ArrayData run() {
        check_header();
        // A type with no child fields must come with no child arrays. Struct is left to
        // children(), which compares the count against its fields.
        if (t_.children.empty() && t_.id != TypeId::Struct && a_.n_children != 0) {
            fail(fmt::format("expected 0 children, got {}", a_.n_children));
        }
        switch (t_.id) {
            case TypeId::Null: null_array(); break;
            case TypeId::Boolean: buffers(2); validity(); bits_buffer(1); break;
            case TypeId::Binary: case TypeId::Utf8: buffers(3); validity(); binary<std::int32_t>(); break;
            case TypeId::LargeBinary: case TypeId::LargeUtf8: buffers(3); validity(); binary<int64_t>(); break;
            case TypeId::BinaryView: case TypeId::Utf8View: views(); break;
            case TypeId::List: case TypeId::Map: buffers(2); validity(); children(); list<std::int32_t>(); break;
            case TypeId::LargeList: buffers(2); validity(); children(); list<int64_t>(); break;
            case TypeId::ListView: buffers(3); validity(); children(); list_view<std::int32_t>(); break;
            case TypeId::LargeListView: buffers(3); validity(); children(); list_view<int64_t>(); break;
            case TypeId::FixedSizeList: buffers(1); validity(); children(); fixed_size_list(); break;
            case TypeId::Struct: buffers(1); validity(); children(); struct_children(); break;
            case TypeId::SparseUnion: buffers(1); no_nulls("union"); children(); union_array(false); break;
            case TypeId::DenseUnion: buffers(2); no_nulls("union"); children(); union_array(true); break;
            case TypeId::RunEndEncoded: buffers(0); no_nulls("run-end encoded"); children(); run_end_encoded(); break;
            case TypeId::Dictionary: dictionary(); break;
            // Any other type is treated as fixed-width: a validity bitmap and a values buffer.
            // fixed_width() rejects types without a known width.
            default: buffers(2); validity(); fixed_width(); break;
        }
        // Only a Dictionary type may carry a dictionary array.
        if (t_.id != TypeId::Dictionary && a_.dictionary != nullptr) fail("has a dictionary but its type has none");
        // Moved out, because the Validator is discarded right after run().
        return std::move(d_);
    }

private:
    const ArrowArray a_;
    const DataType& t_;
    ArrayData d_;

    // raise_value_error does not return (the function is noreturn), so the checks that follow a
    // fail() can rely on the condition having held.
    [[noreturn]] void fail(std::string_view problem) const {
        raise_value_error(fmt::format("invalid Arrow array of type {}: {}", display(t_), problem));
    }

    // One past the last slot, in buffer coordinates. Every per-slot scan runs over [d_.offset,
    // end()).
    int64_t end() const { return d_.offset + d_.length; }

    // A struct whose release is null was already released, and its buffers may be gone.
    void check_header() {
        if (a_.release == nullptr) fail("the array was already released");
        if (a_.length < 0) fail(fmt::format("negative length {}", a_.length));
        if (a_.offset < 0) fail(fmt::format("negative offset {}", a_.offset));
        // Checked before end() is ever computed, so offset + length cannot overflow. For example,
        // offset = max - 5 with length 10 fails here.
        if (a_.length > std::numeric_limits<int64_t>::max() - a_.offset) fail("offset + length overflows");
        // -1 means that the producer does not know the count. The later checks fill it in or
        // reject it.
        if (a_.null_count < -1 || a_.null_count > a_.length) {
            fail(fmt::format("null count {} outside [0, {}]", a_.null_count, a_.length));
        }
        d_.length = a_.length;
        d_.offset = a_.offset;
        d_.null_count = a_.null_count;
    }

    // The count must match exactly. The pointers are copied so that later reads do not go back
    // through the producer's list.
    void buffers(int64_t n) {
        if (a_.n_buffers != n) fail(fmt::format("expected {} buffers, got {}", n, a_.n_buffers));
        if (n > 0 && a_.buffers == nullptr) fail("the buffer list is null");
        d_.buffers.assign(a_.buffers, a_.buffers + n);
    }

    // Fails on a null pointer, using `what` to name the buffer in the message.
    const void* required_buffer(int i, const char* what) const {
        const void* p = d_.buffers[i];
        if (p == nullptr) fail(fmt::format("{} buffer is null", what));
        return p;
    }

    // Same as required_buffer, but also rejects an address that is not aligned for direct reads of
    // T.
    template <class T>
    const T* aligned_buffer(int i, const char* what) const {
        const void* p = required_buffer(i, what);
        if (reinterpret_cast<std::uintptr_t>(p) % alignof(T) != 0) {
            fail(fmt::format("{} buffer is not aligned to {} bytes", what, alignof(T)));
        }
        return static_cast<const T*>(p);
    }

    // The null count of a type with a validity bitmap is counted from the
    // bitmap: an unknown count (-1) is filled in, a wrong one is malformed.
    void validity() {
        // A missing bitmap means every slot is valid, so a positive null count is a contradiction.
        // An unknown count (-1) becomes 0.
        const auto* bits = static_cast<const std::uint8_t*>(d_.buffers[0]);
        if (bits == nullptr) {
            if (d_.null_count > 0) fail(fmt::format("null count {} but no validity bitmap", d_.null_count));
            d_.null_count = 0;
            return;
        }
        // Nulls are the unset bits of the window. For example, length 10 with 7 set bits gives 3
        // nulls.
        const int64_t counted = d_.length - count_set_bits(bits, d_.offset, d_.length);
        if (d_.null_count != -1 && d_.null_count != counted) {
            fail(fmt::format("null count {} differs from the {} nulls of the validity bitmap", d_.null_count, counted));
        }
        d_.null_count = counted;
    }

    // Used for layouts without a validity bitmap. Only 0 or an unknown -1 are accepted, and the
    // stored count is 0.
    void no_nulls(const char* kind) {
        if (d_.null_count > 0) fail(fmt::format("a {} array cannot have a null count ({})", kind, d_.null_count));
        d_.null_count = 0;
    }

    // Every slot of a Null array is null, whatever count the producer gives.
    void null_array() {
        // A Null array has no buffers at all.
        buffers(0);
        d_.null_count = d_.length;
    }

    void bits_buffer(int i) {
        // The bit-packed values are needed only when some slot, counting the offset, exists.
        if (end() > 0) required_buffer(i, "values");
    }

    // Fixed-width values: the buffer must exist (and be aligned for the typed
    // reads) when any slot is in range; some types also restrict their values.
    void fixed_width() {
        // A width of 0 is accepted only for FixedSizeBinary, and then no values are read.
        const int width = fixed_byte_width(t_);
        if (width == 0 && t_.id != TypeId::FixedSizeBinary) fail("unsupported layout");
        if (end() == 0 || width == 0) return;
        // Guards end() * width. For example, width 8 fails once end() exceeds max / 8.
        if (end() > std::numeric_limits<int64_t>::max() / width) fail("data size overflows");
        // Alignment is capped at 8, so Decimal128 (width 16) needs 8 and Decimal32 needs 4.
        // FixedSizeBinary is read as bytes.
        const int align = t_.id == TypeId::FixedSizeBinary ? 1 : std::min(width, 8);
        const void* values = required_buffer(1, "values");
        if (reinterpret_cast<std::uintptr_t>(values) % align != 0) {
            fail(fmt::format("values buffer is not aligned to {} bytes", align));
        }
        switch (t_.id) {
            case TypeId::Time32: time_range<std::int32_t>(values); break;
            case TypeId::Time64: time_range<int64_t>(values); break;
            case TypeId::Date64: whole_days(values); break;
            case TypeId::Decimal32: case TypeId::Decimal64: case TypeId::Decimal128: case TypeId::Decimal256:
                // Number of 64-bit words: Decimal32 and Decimal64 give 1, Decimal128 gives 2,
                // Decimal256 gives 4.
                decimal_precision(values, width / 8 == 0 ? 1 : width / 8);
                break;
            default: break;
        }
    }

    // Every valid decimal has at most `precision` digits: |v| < 10^precision.
    // Values are two's complement little-endian integers of `words` 64-bit
    // words (Decimal32 is one 32-bit word, widened).
    void decimal_precision(const void* values, int words) {
        using Wide = std::array<std::uint64_t, 4>;
        // Multiplied by 10 precision times as a 256-bit little-endian number. For example,
        // precision 3 gives {1000, 0, 0, 0}.
        Wide limit{1, 0, 0, 0};  // 10^precision, at most 10^76 < 2^256
        for (int k = 0; k < t_.precision; ++k) {
            // `carry` is the high 64 bits of the previous word's product, added into the next
            // word.
            unsigned __int128 carry = 0;
            for (auto& w : limit) {
                const unsigned __int128 product = static_cast<unsigned __int128>(w) * 10 + carry;
                w = static_cast<std::uint64_t>(product);
                carry = product >> 64;
            }
        }
        const int width = fixed_byte_width(t_);
        const auto* bytes = static_cast<const std::uint8_t*>(values);
        auto magnitude = [&](int64_t i) {
            Wide v{};
            // Decimal32 is sign-extended into word 0. The loop at the widening step fills the
            // higher words.
            if (width == 4) {
                v[0] = static_cast<std::uint64_t>(static_cast<int64_t>(load<std::int32_t>(bytes, i)));
            } else {
                // Wider decimals are copied raw into words 0..words-1.
                std::memcpy(v.data(), bytes + i * width, static_cast<std::size_t>(width));
            }
            // The sign is the top bit of the highest stored word. For Decimal32 this is the sign
            // of the already-widened word 0.
            const bool negative = width == 4 ? static_cast<int64_t>(v[0]) < 0 : (v[words - 1] >> 63) != 0;
            // Sign-extends to 256 bits, so one comparison routine serves every width.
            for (int w = words; w < 4; ++w) v[w] = negative ? ~std::uint64_t{0} : 0;
            // Takes the magnitude as ~v + 1 across four words. The +1 carries into the next word
            // only while the result word is 0. For example, -5 (all ones except ...1011) becomes
            // 5.
            if (negative) {  // two's complement negation of all four words
                bool carry = true;
                for (auto& w : v) {
                    w = ~w + (carry ? 1 : 0);
                    carry = carry && w == 0;
                }
            }
            return v;
        };
        // Compares from the most significant word. Equality with the limit fails, because |v| must
        // be strictly below 10^precision.
        auto fits = [&](const Wide& v) {
            for (int w = 3; w >= 0; --w) {
                if (v[w] != limit[w]) return v[w] < limit[w];
            }
            return false;
        };
        // Only valid slots are checked; the values under nulls may be anything. A null bitmap
        // means every slot is checked.
        const auto* bits = d_.validity();
        const int64_t bad = first_failure(d_.offset, end(), [&](int64_t b, int64_t e) -> int64_t {
            for (int64_t i = b; i < e; ++i) {
                if ((bits == nullptr || bit_is_set(bits, i)) && !fits(magnitude(i))) return i;
            }
            return -1;
        });
        // Slots in messages are counted from the array's own offset.
        if (bad >= 0) fail(fmt::format("decimal at slot {} has more than {} digits", bad - d_.offset, t_.precision));
    }

    // One day in the type's unit. An unlisted unit gives 0, and then every valid value fails the
    // range check.
    int64_t ticks_per_day() const {
        switch (t_.unit) {
            case TimeUnit::Second: return 86'400;
            case TimeUnit::Millisecond: return 86'400'000;
            case TimeUnit::Microsecond: return 86'400'000'000;
            case TimeUnit::Nanosecond: return 86'400'000'000'000;
        }
        return 0;
    }

    // Times of day lie in [0, one day) for every valid slot.
    template <class T>
    void time_range(const void* values) {
        // Read directly as T, since fixed_width has already checked the buffer's alignment.
        const T* v = static_cast<const T*>(values);
        const int64_t limit = ticks_per_day();
        const auto* bits = d_.validity();
        const int64_t bad = first_failure(d_.offset, end(), [&](int64_t b, int64_t e) -> int64_t {
            for (int64_t i = b; i < e; ++i) {
                if ((bits == nullptr || bit_is_set(bits, i)) && (v[i] < 0 || v[i] >= limit)) return i;
            }
            return -1;
        });
        if (bad >= 0) fail(fmt::format("time of day {} at slot {} is outside one day", v[bad], bad - d_.offset));
    }

    void whole_days(const void* values) {
        // Date64 counts milliseconds, and 86,400,000 is one day. For example, 172800000 passes,
        // while 172800001 and -1 fail. Negative whole days such as -86400000 pass, because their
        // remainder is 0.
        const int64_t* v = static_cast<const int64_t*>(values);
        const auto* bits = d_.validity();
        const int64_t bad = first_failure(d_.offset, end(), [&](int64_t b, int64_t e) -> int64_t {
            for (int64_t i = b; i < e; ++i) {
                if ((bits == nullptr || bit_is_set(bits, i)) && v[i] % 86'400'000 != 0) return i;
            }
            return -1;
        });
        if (bad >= 0) fail(fmt::format("date64 value {} at slot {} is not a whole day", v[bad], bad - d_.offset));
    }

    // The string types whose bytes must be valid UTF-8. The binary types accept any bytes.
    bool checks_utf8() const { return t_.id == TypeId::Utf8 || t_.id == TypeId::LargeUtf8 || t_.id == TypeId::Utf8View; }

    // Offsets of [offset, offset + length]: non-negative first, non-decreasing,
    // the last within `limit` (the child's length) when that is known. The first
    // and last offsets are read once; the last is kept as the bound of every
    // later read (d_.last_offset), whatever the buffer holds by then.
    template <class O>
    const O* offsets(int i, int64_t limit) {
        // An empty array needs no offsets; when it has them, its one offset
        // must still not be negative.
        if (d_.length == 0 && d_.buffers[i] == nullptr) return nullptr;
        // Offsets are read directly as O, so they must be aligned.
        const O* off = aligned_buffer<O>(i, "offsets");
        // Read once: `first` is both the non-negativity check and the lower bound used against the
        // last offset.
        const int64_t first = off[d_.offset];
        if (first < 0) fail(fmt::format("first offset {} is negative", first));
        // For an empty array the bound is its one offset.
        d_.last_offset = first;
        if (d_.length == 0) return nullptr;
        // The scan compares each slot's offset with the next, covering all length + 1 offsets of
        // [offset, end()].
        const int64_t bad = first_failure(d_.offset, end(), [&](int64_t b, int64_t e) -> int64_t {
            for (int64_t k = b; k < e; ++k) {
                if (off[k + 1] < off[k]) return k;
            }
            return -1;
        });
        if (bad >= 0) fail(fmt::format("offsets decrease at slot {}", bad - d_.offset));
        // Re-read after the scan. If a producer rewrites the buffer during the scan, the last
        // offset can fall below the first, which is caught here.
        const int64_t last = off[end()];
        if (last < first) fail("offsets changed while the array was validated");
        // A negative limit means there is no child to bound by, as with binary data, whose size
        // the C struct does not give.
        if (limit >= 0 && last > limit) {
            fail(fmt::format("last offset {} is beyond the child array's length {}", last, limit));
        }
        d_.last_offset = last;
        return off;
    }

    template <class O>
    void binary() {
        // The data buffer's size is unknown, so the only bound is the validated last offset.
        const O* off = offsets<O>(1, -1);
        // No value has any bytes, either because the array is empty without offsets or because
        // first and last offsets are equal.
        if (off == nullptr || d_.last_offset == off[d_.offset]) {
            // No value has bytes: reads are bounded by an empty data buffer.
            if (d_.buffers[2] == nullptr) d_.last_offset = 0;
            return;
        }
        // Some value has bytes, so the data buffer must exist. Plain binary needs nothing more.
        const auto* data = static_cast<const char*>(required_buffer(2, "data"));
        if (!checks_utf8()) return;
        // Without nulls, the bitmap is ignored and every slot is checked.
        const auto* bits = d_.null_count > 0 ? d_.validity() : nullptr;
        // The bytes from offset k to offset j, each read once and bounded by
        // the last offset; an empty optional when they no longer fit.
        const auto size = static_cast<std::uint64_t>(d_.last_offset);
        // Each call reads both offsets once. Unsigned comparison also turns an offset rewritten to
        // a negative value into a huge one, which fails `to > size`.
        auto bytes = [&](int64_t k, int64_t j) -> std::optional<std::string_view> {
            const auto from = static_cast<std::uint64_t>(off[k]), to = static_cast<std::uint64_t>(off[j]);
            if (from > to || to > size) return std::nullopt;
            return std::string_view(data + from, static_cast<std::size_t>(to - from));
        };
        const int64_t bad = first_failure(d_.offset, end(), [&](int64_t b, int64_t e) -> int64_t {
            if (bits == nullptr) {
                // Fast path: the block's bytes as one run, each slot starting on a character.
                const auto all = bytes(b, e);
                bool ok = all && is_valid_utf8(*all);
                for (int64_t k = b + 1; ok && k < e; ++k) {
                    ok = is_utf8_boundary(*all, static_cast<std::size_t>(static_cast<std::uint64_t>(off[k]) -
                                                                          static_cast<std::uint64_t>(off[b])));
                }
                // On failure, the per-slot loop below locates the exact failing slot.
                if (ok) return -1;
            }
            for (int64_t k = b; k < e; ++k) {
                // The bytes under a null slot are never read as text, so they are not checked.
                if (bits != nullptr && !bit_is_set(bits, k)) continue;
                const auto slot = bytes(k, k + 1);
                if (!slot || !is_valid_utf8(*slot)) return k;
            }
            return -1;
        });
        if (bad < 0) return;
        // Tells apart a slot whose range no longer fits (a changed buffer) from one that holds bad
        // UTF-8.
        if (!bytes(bad, bad + 1)) fail("offsets changed while the array was validated");
        fail(fmt::format("invalid UTF-8 in the string at slot {}", bad - d_.offset));
    }

    void views() {
        // Buffer layout: validity, views, the variadic data buffers, and a final buffer of their
        // sizes. With exactly 3 buffers there are no data buffers.
        if (a_.n_buffers < 3) fail(fmt::format("expected at least 3 buffers, got {}", a_.n_buffers));
        if (a_.buffers == nullptr) fail("the buffer list is null");
        d_.buffers.assign(a_.buffers, a_.buffers + a_.n_buffers);
        validity();
        const int64_t variadic = a_.n_buffers - 3;
        if (variadic > 0) {
            // The sizes are copied, and every later bound uses the copy.
            const auto* sizes = aligned_buffer<int64_t>(static_cast<int>(a_.n_buffers - 1), "variadic sizes");
            d_.variadic_sizes.assign(sizes, sizes + variadic);
            for (int64_t k = 0; k < variadic; ++k) {
                const int64_t size = d_.variadic_sizes[k];
                if (size < 0) fail(fmt::format("data buffer {} has negative size {}", k, size));
                // A data buffer with a positive size must exist. An empty one may be null.
                if (size > 0) required_buffer(static_cast<int>(2 + k), "data");
            }
        }
        // No view is read when there are no slots.
        if (end() == 0) return;
        const auto* views = static_cast<const std::uint8_t*>(required_buffer(1, "views"));
        if (reinterpret_cast<std::uintptr_t>(views) % 4 != 0) fail("views buffer is not aligned to 4 bytes");
        const auto* bits = d_.null_count > 0 ? d_.validity() : nullptr;
        const bool utf8 = checks_utf8();
        std::string problem;
        const int64_t bad = first_failure(d_.offset, end(), [&](int64_t b, int64_t e) -> int64_t {
            for (int64_t k = b; k < e; ++k) {
                if (bits != nullptr && !bit_is_set(bits, k)) continue;  // entries under nulls are never read
                // Each view entry is 16 bytes, and its int32 length sits at bytes 0..3.
                const std::uint8_t* v = views + 16 * k;
                const std::int32_t length = load<std::int32_t>(v, 0);
                std::string_view bytes;
                if (length < 0) return k;
                // An inline value keeps up to 12 bytes at bytes 4..15, and the rest must be zero.
                // For example, length 5 uses bytes 4..8 and requires bytes 9..15 to be zero.
                if (length <= 12) {
                    for (int p = 4 + length; p < 16; ++p) {
                        if (v[p] != 0) return k;
                    }
                    bytes = {reinterpret_cast<const char*>(v + 4), static_cast<std::size_t>(length)};
                } else {
                    // A longer value keeps a 4-byte prefix at bytes 4..7, the buffer index at
                    // bytes 8..11 and the start at bytes 12..15.
                    const std::int32_t index = load<std::int32_t>(v, 2), start = load<std::int32_t>(v, 3);
                    if (index < 0 || index >= variadic || start < 0 ||
                        static_cast<int64_t>(start) + length > d_.variadic_sizes[index]) {
                        return k;
                    }
                    const auto* data = static_cast<const char*>(d_.buffers[2 + index]) + start;
                    // The prefix must repeat the first 4 bytes of the referenced data.
                    if (std::memcmp(data, v + 4, 4) != 0) return k;
                    bytes = {data, static_cast<std::size_t>(length)};
                }
                if (utf8 && !is_valid_utf8(bytes)) return k;
            }
            return -1;
        });
        // The reason is worked out afresh from the failing entry, so the parallel scan needs no
        // shared message.
        if (bad >= 0) fail(fmt::format("view at slot {} {}", bad - d_.offset, describe_bad_view(views + 16 * bad, variadic, utf8)));
    }

    // Why a view failed (only called on the error path).
    std::string describe_bad_view(const std::uint8_t* v, int64_t variadic, bool utf8) const {
        const std::int32_t length = load<std::int32_t>(v, 0);
        if (length < 0) return fmt::format("has negative length {}", length);
        if (length <= 12) {
            for (int p = 4 + length; p < 16; ++p) {
                if (v[p] != 0) return "is inline but its padding bytes are not zero";
            }
        } else {
            const std::int32_t index = load<std::int32_t>(v, 2), start = load<std::int32_t>(v, 3);
            if (index < 0 || index >= variadic) {
                return fmt::format("refers to data buffer {} of {}", index, variadic);
            }
            if (start < 0 || static_cast<int64_t>(start) + length > d_.variadic_sizes[index]) {
                return fmt::format("range [{}, {}) is outside data buffer {} of size {}", start,
                                   static_cast<int64_t>(start) + length, index, d_.variadic_sizes[index]);
            }
            const auto* data = static_cast<const char*>(d_.buffers[2 + index]) + start;
            if (std::memcmp(data, v + 4, 4) != 0) return "has a prefix that differs from its data";
        }
        return utf8 ? "holds invalid UTF-8" : "is malformed";
    }

    // Each child is validated recursively against its field's type, before the parent's checks
    // that read child lengths. A child's failure reports the child's type.
    void children() {
        const auto& fields = t_.children;
        if (a_.n_children != static_cast<int64_t>(fields.size())) {
            fail(fmt::format("expected {} children, got {}", fields.size(), a_.n_children));
        }
        if (a_.n_children > 0 && a_.children == nullptr) fail("the child list is null");
        d_.children.reserve(fields.size());
        for (std::size_t i = 0; i < fields.size(); ++i) {
            const ArrowArray* child = a_.children[i];
            if (child == nullptr) fail(fmt::format("child {} is null", i));
            d_.children.push_back(validate_array(*child, fields[i].type));
        }
    }

    template <class O>
    void list() {
        // Offsets must stay within the child, so every list slices only existing child slots.
        offsets<O>(1, d_.children[0].length);
        // Map entries are a struct whose first child holds the keys, and neither entries nor keys
        // may be null.
        if (t_.id == TypeId::Map) {
            const ArrayData& entries = d_.children[0];
            if (entries.null_count != 0) fail("map entries must not be null");
            if (entries.children[0].null_count != 0) fail("map keys must not be null");
        }
    }

    template <class O>
    void list_view() {
        // An empty array needs neither buffer.
        if (end() == 0) return;
        const O* off = aligned_buffer<O>(1, "offsets");
        const O* sizes = aligned_buffer<O>(2, "sizes");
        const int64_t limit = d_.children[0].length;
        const int64_t bad = first_failure(d_.offset, end(), [&](int64_t b, int64_t e) -> int64_t {
            for (int64_t k = b; k < e; ++k) {
                // Each offset and size is read once into int64. Testing `s > limit - o` instead of
                // `o + s > limit` avoids overflow.
                const int64_t o = off[k], s = sizes[k];
                if (o < 0 || s < 0 || o > limit || s > limit - o) return k;
            }
            return -1;
        });
        if (bad >= 0) {
            fail(fmt::format("list view at slot {} (offset {}, size {}) is outside the child array of length {}",
                             bad - d_.offset, static_cast<int64_t>(off[bad]), static_cast<int64_t>(sizes[bad]), limit));
        }
    }

    void fixed_size_list() {
        // The division test comes before the multiplication, so end() * width cannot overflow. For
        // example, 10 lists of 3 over 29 child slots: 10 > 9 gives -1 and fails; over 30 slots it
        // gives 30 and passes.
        const int64_t needed = t_.width == 0 ? 0 : end() > d_.children[0].length / t_.width ? -1 : end() * t_.width;
        if (needed < 0 || needed > d_.children[0].length) {
            fail(fmt::format("child array of length {} is shorter than {} lists of {}", d_.children[0].length, end(), t_.width));
        }
    }

    // Each child must be at least as long as end(), the parent's last slot.
    void struct_children() {
        for (std::size_t i = 0; i < d_.children.size(); ++i) {
            if (d_.children[i].length < end()) {
                fail(fmt::format("child {} has length {}, shorter than {}", i, d_.children[i].length, end()));
            }
        }
    }

    void union_array(bool dense) {
        // A sparse union indexes every child at the parent's slot, so each child needs the
        // parent's length. A dense union relies on its offsets instead.
        if (!dense) struct_children();
        if (end() == 0) return;
        const auto* ids = static_cast<const std::int8_t*>(required_buffer(0, "type ids"));
        const std::int32_t* off = dense ? aligned_buffer<std::int32_t>(1, "offsets") : nullptr;
        // Maps a type code to its child index. An entry of -1 marks a code the type does not
        // declare.
        std::array<int, 128> child_of{};
        child_of.fill(-1);
        for (std::size_t i = 0; i < t_.type_codes.size(); ++i) child_of[t_.type_codes[i]] = static_cast<int>(i);
        const int64_t bad = first_failure(d_.offset, end(), [&](int64_t b, int64_t e) -> int64_t {
            for (int64_t k = b; k < e; ++k) {
                // A negative id is rejected before it can index child_of.
                if (ids[k] < 0 || child_of[ids[k]] < 0) return k;
            }
            return -1;
        });
        if (bad >= 0) fail(fmt::format("unknown type id {} at slot {}", ids[bad], bad - d_.offset));
        if (!dense) return;
        // Each child's slots are taken in order: its offsets never decrease.
        std::vector<std::int32_t> last(t_.type_codes.size(), 0);
        // Scanned sequentially, because each child's offsets must be checked in slot order.
        for (int64_t k = d_.offset; k < end(); ++k) {
            // Read once each: the type ids were checked above, but the buffer may
            // have changed since.
            const std::int8_t id = ids[k];
            const std::int32_t offset = off[k];
            const int child = id < 0 ? -1 : child_of[id];
            if (child < 0) fail(fmt::format("unknown type id {} at slot {}", id, k - d_.offset));
            // The offset must name an existing slot of the child selected by the type id.
            if (offset < 0 || offset >= d_.children[child].length) {
                fail(fmt::format("offset {} at slot {} is outside its child", offset, k - d_.offset));
            }
            // Equal offsets are allowed: several slots may share one child value.
            if (offset < last[child]) fail(fmt::format("offset {} at slot {} decreases within its child", offset, k - d_.offset));
            last[child] = offset;
        }
    }

    // Child 0 holds the run ends and child 1 holds the values of the runs.
    void run_end_encoded() {
        const ArrayData& ends = d_.children[0];
        const ArrayData& values = d_.children[1];
        if (ends.null_count != 0) fail("run ends must not be null");
        // Each run needs a value at its index.
        if (ends.length > values.length) fail(fmt::format("{} run ends but only {} values", ends.length, values.length));
        if (ends.length == 0) {
            if (d_.length > 0) fail("a non-empty array has no runs");
            return;
        }
        // Run ends are Int16, Int32, or otherwise read as int64.
        switch (ends.type->id) {
            case TypeId::Int16: run_ends<std::int16_t>(ends); break;
            case TypeId::Int32: run_ends<std::int32_t>(ends); break;
            default: run_ends<int64_t>(ends); break;
        }
    }

    template <class R>
    void run_ends(const ArrayData& ends) {
        // Every run end up to end() must be representable in R.
        if (end() > std::numeric_limits<R>::max()) fail("offset + length does not fit the run-end type");
        // The run ends' values buffer, shifted by the child's own offset.
        const R* v = static_cast<const R*>(ends.buffers[1]) + ends.offset;
        if (v[0] <= 0) fail(fmt::format("first run end {} is not positive", static_cast<int64_t>(v[0])));
        // Starts at run 1 and compares each end with the one before it.
        const int64_t bad = first_failure(1, ends.length, [&](int64_t b, int64_t e) -> int64_t {
            for (int64_t k = b; k < e; ++k) {
                if (v[k] <= v[k - 1]) return k;
            }
            return -1;
        });
        if (bad >= 0) fail(fmt::format("run ends are not strictly increasing at run {}", bad));
        // The last run must reach end(), or some slots would have no run.
        if (v[ends.length - 1] < end()) {
            fail(fmt::format("last run end {} does not cover offset + length {}", static_cast<int64_t>(v[ends.length - 1]), end()));
        }
    }

    // The indices carry the validity bitmap. The dictionary itself is validated against the value
    // type and kept shared.
    void dictionary() {
        buffers(2);
        validity();
        if (a_.dictionary == nullptr) fail("dictionary is null");
        d_.dictionary = std::make_shared<const ArrayData>(validate_array(*a_.dictionary, t_.value_type));
        if (end() == 0) return;
        const void* keys = required_buffer(1, "indices");
        const int width = fixed_byte_width(*t_.index_type);
        // The indices are read directly as K, so they must be aligned to their width.
        if (reinterpret_cast<std::uintptr_t>(keys) % width != 0) fail("indices buffer is misaligned");
        // The signed and unsigned integer index types. Any other type is read as uint64.
        switch (t_.index_type->id) {
            case TypeId::Int8: keys_within<std::int8_t>(keys); break;
            case TypeId::UInt8: keys_within<std::uint8_t>(keys); break;
            case TypeId::Int16: keys_within<std::int16_t>(keys); break;
            case TypeId::UInt16: keys_within<std::uint16_t>(keys); break;
            case TypeId::Int32: keys_within<std::int32_t>(keys); break;
            case TypeId::UInt32: keys_within<std::uint32_t>(keys); break;
            case TypeId::Int64: keys_within<int64_t>(keys); break;
            default: keys_within<std::uint64_t>(keys); break;
        }
    }

    // Every key of a valid slot indexes the dictionary.
    template <class K>
    void keys_within(const void* keys) {
        const K* k = static_cast<const K*>(keys);
        const auto size = static_cast<std::uint64_t>(d_.dictionary->length);
        const auto* bits = d_.null_count > 0 ? d_.validity() : nullptr;
        // Negative signed keys are rejected before the cast. The cast then compares both kinds of
        // key as uint64.
        auto out_of_range = [&](K key) {
            if constexpr (std::is_signed_v<K>) {
                if (key < 0) return true;
            }
            return static_cast<std::uint64_t>(key) >= size;
        };
        const int64_t bad = first_failure(d_.offset, end(), [&](int64_t b, int64_t e) -> int64_t {
            for (int64_t i = b; i < e; ++i) {
                if ((bits == nullptr || bit_is_set(bits, i)) && out_of_range(k[i])) return i;
            }
            return -1;
        });
        if (bad >= 0) {
            fail(fmt::format("dictionary key {} at slot {} is outside the dictionary of length {}",
                             static_cast<std::conditional_t<std::is_signed_v<K>, int64_t, std::uint64_t>>(k[bad]),
                             bad - d_.offset, size));
        }
    }
};

}  // namespace

// Counts in three phases: single bits up to a byte boundary, then 64 at a time with memcpy and
// popcount, then the tail. For example, offset 3 and length 100 count bits 3..7 singly, then bits
// 8..71 as one word, then bits 72..102 singly.
std::int64_t count_set_bits(const std::uint8_t* bits, std::int64_t offset, std::int64_t length) {
    int64_t count = 0, i = offset;
    const int64_t stop = offset + length;
    for (; i < stop && (i & 7) != 0; ++i) count += bit_is_set(bits, i);
    for (; i + 64 <= stop; i += 64) {
        std::uint64_t word;
        std::memcpy(&word, bits + (i >> 3), 8);
        count += std::popcount(word);
    }
    for (; i < stop; ++i) count += bit_is_set(bits, i);
    return count;
}

// Validates one node, and is called recursively for children and dictionaries.
ArrayData validate_array(const ArrowArray& array, const std::shared_ptr<const DataType>& type) {
    return Validator(array, type).run();
}

}  // namespace korvane::py::arrow
