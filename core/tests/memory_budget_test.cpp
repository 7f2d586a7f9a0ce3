/*
 * Tests the memory budget and its refusal messages: how sizes and counts are printed, how charges
 * add up against a limit, how estimates given as doubles are truncated or refused, and how the
 * default limit comes from available memory. Refusals are thrown as SizeOverflow and failure_of
 * returns their text, so most checks compare whole messages. A budget keeps a running total, so
 * the order of charges within a test matters.
 */
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "failure_of.hpp"
#include "utils/checked.hpp"
#include "utils/memory_budget.hpp"

namespace korvane {
namespace {

constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
constexpr double kInf = std::numeric_limits<double>::infinity();

// How a size reads in a refusal, taken from its "available" part.
std::string size_text(std::uint64_t bytes) {
    // Only the available bytes vary; the text between the two fixed phrases around them is the
    // printed size.
    const std::string text = refusal_message({0, 1, "rows", false, 0, bytes});
    const std::string before = "; about ", after = " of memory is available";
    const std::size_t at = text.find(before) + before.size();
    return text.substr(at, text.size() - at - after.size());
}

// Sizes step by 1000 and show one decimal below 10 and whole numbers from 10 up, after rounding:
// 9,949 prints 9.9 kB, 9,950 rounds to 10 kB, and 999,500 rounds into the next unit as 1.0 MB.
TEST(RefusalMessage, SizesHaveTwoOrThreeFiguresInDecimalUnits) {
    const struct {
        std::uint64_t bytes;
        const char* text;
    } cases[] = {
        {0, "0 bytes"},
        {1, "1 byte"},
        {999, "999 bytes"},
        {1'000, "1.0 kB"},
        {9'949, "9.9 kB"},
        {9'950, "10 kB"},
        {99'499, "99 kB"},
        {99'501, "100 kB"},
        {999'499, "999 kB"},
        {999'500, "1.0 MB"},
        {16'000'000'000, "16 GB"},
        {123'456'789'012, "123 GB"},
        {1'152'000'000'000, "1.2 TB"},
        {9'949'999'999'999, "9.9 TB"},
        {9'950'000'000'000, "10 TB"},
        {2'500'000'000'000'000, "2.5 PB"},
        {kMax, "18 EB"},
    };
    for (const auto& c : cases) EXPECT_EQ(size_text(c.bytes), c.text) << c.bytes;
}

TEST(RefusalMessage, Forms) {
    // The fields are the count, the bytes per item, the noun, whether the product overflowed, the
    // bytes counted before and the bytes available. For example, 2.4e10 rows of 48 bytes is
    // 1.152e12 bytes, printed 1.2 TB.
    const struct {
        Refusal refusal;
        const char* text;
    } cases[] = {
        {{2.4e10, 48, "rows", false, 0, 16'000'000'000},
         "the call would need about 1.2 TB (2.4e10 rows of 48 bytes); about 16 GB of memory is available"},
        // Earlier charges of the budget count toward the limit too.
        {{2.4e10, 48, "rows", false, 3'100'000'000, 16'000'000'000},
         "the call would need about 1.2 TB (2.4e10 rows of 48 bytes) and 3.1 GB counted before; "
         "about 16 GB of memory is available"},
        // Counts are exact below 10^7, scientific from there.
        {{1'234, 48, "edges", false, 0, 1'000},
         "the call would need about 59 kB (1,234 edges of 48 bytes); about 1.0 kB of memory is available"},
        {{9'999'999, 8, "pairs", false, 0, 1'000},
         "the call would need about 80 MB (9,999,999 pairs of 8 bytes); about 1.0 kB of memory is available"},
        {{1e7, 8, "pairs", false, 0, 1'000},
         "the call would need about 80 MB (1.0e7 pairs of 8 bytes); about 1.0 kB of memory is available"},
        {{1, 40'000'000'000, "entries", false, 0, 16'000'000'000},
         "the call would need about 40 GB (1 entry of 40 GB); about 16 GB of memory is available"},
        // A product past 64 bits is not printed wrapped.
        {{0x1.0p62, 16, "values", true, 5'000, 16'000'000'000},
         "the call would need 4.6e18 values of 16 bytes, a size that overflows 64 bits; "
         "about 16 GB of memory is available"},
        // Estimates past the exabytes, or infinite.
        {{1e20, 48, "rows", false, 0, 16'000'000'000},
         "the call would need about 4.8e21 bytes (1.0e20 rows of 48 bytes); about 16 GB of memory is available"},
        {{kInf, 48, "rows", false, 0, 16'000'000'000},
         "the call would need unbounded memory (infinitely many rows of 48 bytes); "
         "about 16 GB of memory is available"},
    };
    for (const auto& c : cases) EXPECT_EQ(refusal_message(c.refusal), c.text);
}

TEST(MemoryBudget, ChargesAddUpUntilTheLimit) {
    MemoryBudget budget(100);
    budget.charge(10, 5, "rows");
    budget.charge(5, 10, "rows");
    // The two charges above are 50 bytes each and fill the limit of 100 exactly, so a single
    // further byte is refused.
    EXPECT_EQ(failure_of<SizeOverflow>([&] { budget.charge(1, 1, "rows"); }),
              "the call would need about 1 byte (1 row of 1 byte) and 100 bytes counted before; "
              "about 100 bytes of memory is available");
    // 2^40 times 2^40 is 2^80, past 64 bits, so the message names the overflow instead of a size;
    // each item of 2^40 bytes prints as 1.1 TB.
    EXPECT_EQ(failure_of<SizeOverflow>([&] { budget.charge(std::uint64_t{1} << 40, std::uint64_t{1} << 40, "pairs"); }),
              "the call would need 1.1e12 pairs of 1.1 TB, a size that overflows 64 bits; "
              "about 100 bytes of memory is available");
    // A fresh budget has nothing counted before, so that part of the message is left out.
    EXPECT_EQ(failure_of<SizeOverflow>([] { MemoryBudget(1'000).charge(200, 8, "values"); }),
              "the call would need about 1.6 kB (200 values of 8 bytes); about 1.0 kB of memory is available");
    EXPECT_GT(physical_memory_bytes(), 0u);
}

TEST(MemoryBudget, EstimatesShowTheirOwnCount) {
    MemoryBudget budget(1'000);
    // Negative estimates charge nothing, fractions are left out.
    budget.charge_estimate(-5.0, 8, "rows");
    // This charges 100 rows, 800 bytes; the infinite count at 0 bytes charges nothing, and 25 rows
    // of 8 then bring the total to exactly 1,000.
    budget.charge_estimate(100.9, 8, "rows");
    budget.charge_estimate(kInf, 0, "rows");
    budget.charge(25, 8, "rows");
    EXPECT_EQ(failure_of<SizeOverflow>([&] { budget.charge(1, 1, "rows"); }),
              "the call would need about 1 byte (1 row of 1 byte) and 1.0 kB counted before; "
              "about 1.0 kB of memory is available");
    MemoryBudget fresh(1'000);
    // 2^70 rows overflows as a count, yet an estimate is reported as its byte total in scientific
    // form, not with the overflow wording.
    EXPECT_EQ(failure_of<SizeOverflow>([&] { fresh.charge_estimate(0x1.0p70, 8, "rows"); }),
              "the call would need about 9.4e21 bytes (1.2e21 rows of 8 bytes); about 1.0 kB of memory is available");
    EXPECT_EQ(failure_of<SizeOverflow>([&] { fresh.charge_estimate(kInf, 8, "rows"); }),
              "the call would need unbounded memory (infinitely many rows of 8 bytes); "
              "about 1.0 kB of memory is available");
    // Past 64 bits, or not a number, is refused whatever the limit.
    MemoryBudget unlimited(kMax);
    EXPECT_EQ(failure_of<SizeOverflow>([&] { unlimited.charge_estimate(std::nan(""), 8, "rows"); }),
              "the call would need an unknown amount of memory (an unknown number of rows of 8 bytes); "
              "about 18 EB of memory is available");
    // NaN is refused even at 0 bytes per item, where no product could pass the limit.
    EXPECT_TRUE(failure_of<SizeOverflow>([&] { unlimited.charge_estimate(std::nan(""), 0, "rows"); }));
    EXPECT_TRUE(failure_of<SizeOverflow>([&] { unlimited.charge_estimate(0x1.0p64, 1, "rows"); }));
    const std::uint64_t half = std::uint64_t{1} << 32;
    // 2^32 squared is 2^64, one past the largest uint64, while kMax times 1 below just fits.
    EXPECT_TRUE(failure_of<SizeOverflow>([&] { unlimited.charge(half, half, "rows"); }));
    unlimited.charge(kMax, 1, "bytes");
}

// A tried estimate charges what would fit, and nothing (without a refusal) what would not.
TEST(MemoryBudget, TriedEstimatesChargeOnlyWhatFits) {
    MemoryBudget budget(1'000);
    EXPECT_TRUE(budget.try_charge_estimate(100.0, 8));
    // After 800 bytes, 26 rows of 8 would make 1,008. They are refused without charging, so 25
    // rows still fit afterwards and reach exactly 1,000.
    EXPECT_FALSE(budget.try_charge_estimate(26.0, 8));
    EXPECT_FALSE(budget.try_charge_estimate(std::nan(""), 8));
    EXPECT_FALSE(budget.try_charge_estimate(0x1.0p64, 1));
    EXPECT_TRUE(budget.try_charge_estimate(25.0, 8));
    EXPECT_EQ(failure_of<SizeOverflow>([&] { budget.charge_estimate(1.0, 1, "rows"); }),
              "the call would need about 1 byte (1 row of 1 byte) and 1.0 kB counted before; "
              "about 1.0 kB of memory is available");
}

TEST(MemoryBudget, DefaultLimitIsTheMemoryStillAvailable) {
    // Memory in use (this process, the kernel) leaves less than the whole
    // machine: a result as large as the physical memory is refused before it
    // is allocated, rather than filled until the process is killed.
    const std::uint64_t available = available_memory_bytes();
    EXPECT_GT(available, 0u);
    EXPECT_LT(available, physical_memory_bytes());
    MemoryBudget budget;
    EXPECT_THROW(budget.charge(physical_memory_bytes(), 1, "bytes"), SizeOverflow);
    // Only a figure is charged here and nothing is allocated; a quarter of what is available must
    // fit the default limit.
    budget.charge(available / 4, 1, "bytes");
}

TEST(SizeOverflow, ArithmeticOverflowSaysSoAndCopiesKeepTheText) {
    // checked_mul raises the same SizeOverflow type, with a fixed message of its own.
    EXPECT_EQ(failure_of<SizeOverflow>([] { checked_mul(kMax, std::uint64_t{2}); }),
              "a size computed from the arguments is too large to represent");
    const SizeOverflow refusal(refusal_message({3, 8, "rows", false, 0, 10}));
    // The string given to the constructor is a temporary, so the copy's what() must still match
    // the source's after that string is gone.
    const SizeOverflow copy = refusal;
    EXPECT_STREQ(copy.what(), refusal.what());
    EXPECT_STREQ(copy.what(),
                 "the call would need about 24 bytes (3 rows of 8 bytes); about 10 bytes of memory is available");
}

}  // namespace
}  // namespace korvane
