// A rate whose bank would need more than the largest block length is refused before anything
// is allocated: the chunk leaves the list, the instance stays unconfigured, and the next stereo
// chunk at a usable rate builds its bank as usual. For each way of reaching the bound, the
// first refused rate is the one after the fastest that fits: taps·R/44100 (made odd) plus
// delay·R/44100 must stay within 2^21.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <vector>

#include "component/crossover_dsp.h"
#include "dsp/memory.h"
#include "component/settings.h"
#include "hostside/memory_chunks.h"
#include "tests/settings_fixture.h"

using namespace tessivane;

namespace {

std::atomic<long> allocations{0};

bool count_allocation(std::size_t)
{
    allocations.fetch_add(1);
    return true;
}

struct LimitCase {
    const char* name;
    std::int32_t taps;   // stored in all three tap settings
    std::int32_t delay;  // stored in all three delay settings
    std::uint32_t first_refused_rate;
};

const LimitCase limit_cases[] = {
    {"TapsAndDelaysAtTheirLimits", 65535, 44100, 843567},
    {"SettingsBeyondTheirLimitsCountAsTheLimits", 0x7FFFFFFF, 0x7FFFFFFF, 843567},
    {"TapsAtTheirLimitAlone", 65535, 0, 1411222},
    {"DelaysAtTheirLimitAlone", 1, 44100, 2097106},
    {"DefaultTaps", 901, 0, 102646397},
    {"DefaultTapsAtTheLargestRate", 901, 0, 0xFFFFFFFFu},
};

void store_bank_settings(std::int32_t taps, std::int32_t delay)
{
    for (IntSetting* setting : {&NtapLow, &NtapMid, &NtapHigh})
        setting->value.store(taps);
    for (IntSetting* setting : {&DelayLow, &DelayMid, &DelayHigh})
        setting->value.store(delay);
}

class BankLimits : public SettingsFixtureWithParam<LimitCase> {
protected:
    void TearDown() override
    {
        set_allocation_hook(nullptr);
        SettingsFixtureWithParam<LimitCase>::TearDown();
    }
};

TEST_P(BankLimits, ARateBeyondTheLargestBankIsRefusedAndTheNextUsableRateBuilds)
{
    const LimitCase& limit = GetParam();
    store_bank_settings(limit.taps, limit.delay);
    CrossoverDsp dsp;
    MemoryChunkList list;
    list.add(std::vector<double>(2 * 300, 0.5), 2, limit.first_refused_rate);
    list.add(std::vector<double>(5, 0.25), 1, limit.first_refused_rate);
    list.add(std::vector<double>(2 * 700, 0.5), 2, limit.first_refused_rate);

    allocations = 0;
    set_allocation_hook(count_allocation);
    dsp.process_list(&list, nullptr, TRACK_ENDS);
    set_allocation_hook(nullptr);

    EXPECT_EQ(allocations.load(), 0) << "nothing is allocated for a refused bank";
    ASSERT_EQ(list.item_count(), 1u) << "both stereo chunks leave; the mono one passes";
    EXPECT_EQ(list.chunk(0).channel_count(), 1u);
    EXPECT_EQ(dsp.sample_rate(), 0u);
    EXPECT_EQ(dsp.latency_seconds(), 0.0);

    // Memory and settings allowing, the instance builds at the next usable rate.
    store_default_settings();
    list.clear();
    list.add(std::vector<double>(2 * 2048, 0.5), 2, 44100);
    dsp.process_list(&list, nullptr, 0);
    ASSERT_EQ(list.item_count(), 1u);
    EXPECT_EQ(list.chunk(0).channel_count(), std::uint32_t(band_channels));
    EXPECT_EQ(list.chunk(0).sample_total(), 2048u);
    EXPECT_EQ(dsp.sample_rate(), 44100u);
    EXPECT_EQ(dsp.crossover().block_length(), 1024u);
}

INSTANTIATE_TEST_SUITE_P(Bounds, BankLimits, ::testing::ValuesIn(limit_cases),
                         [](const ::testing::TestParamInfo<LimitCase>& info) { return info.param.name; });

}  // namespace
