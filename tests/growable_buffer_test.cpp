// The byte block behind every array of a DSP instance: grows to exactly the size asked, keeps
// its contents, never shrinks, and survives a refused growth unchanged.
#include "dsp/growable_buffer.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "dsp/memory.h"

using namespace tessivane;

namespace {

// Records the sizes asked of the allocator and refuses while `refusing` is set.
std::vector<std::size_t> asked;
bool refusing = false;
bool watch_allocation(std::size_t bytes)
{
    asked.push_back(bytes);
    return !refusing;
}

class BufferGrowth : public ::testing::Test {
protected:
    void SetUp() override
    {
        asked.clear();
        refusing = false;
        set_allocation_hook(watch_allocation);
    }
    void TearDown() override { set_allocation_hook(nullptr); }

    // Writes a pattern into the first `bytes` bytes.
    static void write_pattern(GrowableBuffer& buffer, std::size_t bytes)
    {
        auto* data = static_cast<unsigned char*>(buffer.data());
        for (std::size_t i = 0; i < bytes; ++i)
            data[i] = static_cast<unsigned char>(i * 7 + 3);
    }
    static bool holds_pattern(const GrowableBuffer& buffer, std::size_t bytes)
    {
        const auto* data = static_cast<const unsigned char*>(buffer.data());
        for (std::size_t i = 0; i < bytes; ++i)
            if (data[i] != static_cast<unsigned char>(i * 7 + 3))
                return false;
        return true;
    }
};

TEST_F(BufferGrowth, StartsEmptyAndAskingForNothingAllocatesNothing)
{
    GrowableBuffer buffer;
    EXPECT_EQ(buffer.data(), nullptr);
    EXPECT_EQ(buffer.size(), 0u);
    EXPECT_TRUE(buffer.secure(0));
    EXPECT_EQ(buffer.data(), nullptr);
    EXPECT_TRUE(asked.empty());
}

TEST_F(BufferGrowth, FollowsASequenceOfRequests)
{
    struct Step {
        std::size_t request;
        std::size_t allocation;  // bytes asked of the allocator, 0 for none
        std::size_t size_after;
    };
    const Step steps[] = {
        {24, 24, 24},    // grows to exactly the size asked
        {24, 0, 24},     // the same size again: nothing new
        {8, 0, 24},      // smaller: never shrinks
        {25, 25, 25},    // one byte more: exactly that
        {1000, 1000, 1000},
        {0, 0, 1000},
        {999, 0, 1000},
        {4096, 4096, 4096},
    };
    GrowableBuffer buffer;
    std::size_t patterned = 0;
    for (const Step& step : steps) {
        asked.clear();
        const void* before = buffer.data();
        ASSERT_TRUE(buffer.secure(step.request)) << step.request;
        EXPECT_EQ(buffer.size(), step.size_after) << step.request;
        if (step.allocation == 0) {
            EXPECT_TRUE(asked.empty()) << step.request;
            EXPECT_EQ(buffer.data(), before) << step.request;
        } else {
            EXPECT_EQ(asked, std::vector<std::size_t>{step.allocation}) << step.request;
        }
        // What was written before the growth is still there.
        EXPECT_TRUE(holds_pattern(buffer, patterned)) << step.request;
        write_pattern(buffer, buffer.size());
        patterned = buffer.size();
    }
}

TEST_F(BufferGrowth, ARefusedGrowthKeepsTheOldBlockAndSize)
{
    GrowableBuffer buffer;
    ASSERT_TRUE(buffer.secure(64));
    write_pattern(buffer, 64);
    const void* block = buffer.data();

    refusing = true;
    EXPECT_FALSE(buffer.secure(65));
    EXPECT_EQ(buffer.data(), block);
    EXPECT_EQ(buffer.size(), 64u);
    EXPECT_TRUE(holds_pattern(buffer, 64));
    // A request it already covers needs no memory and still succeeds.
    EXPECT_TRUE(buffer.secure(64));

    refusing = false;
    EXPECT_TRUE(buffer.secure(65));
    EXPECT_EQ(buffer.size(), 65u);
    EXPECT_TRUE(holds_pattern(buffer, 64));
}

TEST_F(BufferGrowth, ARefusedFirstGrowthLeavesItEmpty)
{
    refusing = true;
    GrowableBuffer buffer;
    EXPECT_FALSE(buffer.secure(16));
    EXPECT_EQ(buffer.data(), nullptr);
    EXPECT_EQ(buffer.size(), 0u);
}

TEST_F(BufferGrowth, BlocksAreAlignedForVectors)
{
    GrowableBuffer buffers[4];
    for (std::size_t i = 0; i < 4; ++i) {
        ASSERT_TRUE(buffers[i].secure(8 * (i + 1) + 3));
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(buffers[i].data()) % 32, 0u);
    }
}

TEST(ArrayBytes, MultipliesOrReportsOverflow)
{
    const std::size_t most = std::numeric_limits<std::size_t>::max();
    struct Case {
        std::size_t count;
        std::size_t element_size;
        std::size_t bytes;
        bool ok;
    };
    const Case cases[] = {
        {0, 8, 0, true},
        {3, 8, 24, true},
        {5, 0, 0, true},
        {most / 8, 8, most / 8 * 8, true},
        {most / 8 + 1, 8, 0, false},
        {most, 2, 0, false},
    };
    for (const Case& c : cases) {
        bool ok = true;
        EXPECT_EQ(array_bytes(c.count, c.element_size, ok), c.bytes) << c.count << " × " << c.element_size;
        EXPECT_EQ(ok, c.ok) << c.count << " × " << c.element_size;
    }
    // A failure reported earlier is not cleared by a product that fits.
    bool ok = false;
    EXPECT_EQ(array_bytes(2, 4, ok), 8u);
    EXPECT_FALSE(ok);
}

}  // namespace
