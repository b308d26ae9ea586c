// The instance under the threads it meets in the player: the playback thread plays a stream
// while the page's thread writes the settings and another thread takes and drops references;
// and many threads creating, sharing and releasing instances at once. Under the tsan preset
// ThreadSanitizer must report nothing; in every build the results must hold:
// - every value that leaves is its band's output at one of the gains the page wrote, whole
//   (a gain read half-written would scale by a value the page never stored);
// - the filters built are those of the settings in force when the rate changed;
// - reference counts come back to exactly where they started, each count is answered to one
//   caller only, and the last release alone destroys.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <numeric>
#include <thread>
#include <vector>

#include "component/crossover_dsp.h"
#include "component/registration.h"
#include "component/settings.h"
#include "hostside/memory_chunks.h"
#include "tests/settings_fixture.h"

using namespace tessivane;

namespace {

// What the page stores for the settings that take effect at a build: one set per build.
struct BuildSettings {
    std::int32_t taps[3];
    std::int32_t crossovers[4];
    std::int32_t delays[3];
    std::int32_t adjust;
};

const BuildSettings build_settings[] = {
    {{901, 701, 301}, {300, 300, 2000, 2000}, {0, 0, 0}, 1},
    {{501, 401, 201}, {250, 400, 2500, 3000}, {10, 0, 5}, 0},
    {{701, 901, 601}, {500, 500, 1500, 1500}, {0, 20, 0}, 1},
    {{301, 301, 301}, {200, 800, 4000, 5000}, {3, 3, 3}, 0},
};
constexpr std::size_t build_setting_count = sizeof build_settings / sizeof build_settings[0];

IntSetting* const tap_settings[3] = {&NtapLow, &NtapMid, &NtapHigh};
IntSetting* const crossover_settings[4] = {&CrossLow, &CrossMidL, &CrossMidH, &CrossHigh};
IntSetting* const delay_settings[3] = {&DelayLow, &DelayMid, &DelayHigh};
IntSetting* const level_settings[3] = {&LevelLow, &LevelMid, &LevelHigh};
RealSetting* const gain_settings[3] = {&vLevelLow, &vLevelMid, &vLevelHigh};

// Stores a set as the page stores what a user types: one setting at a time, each notified.
void store_build_settings(const BuildSettings& s)
{
    auto store = [](IntSetting& setting, std::int32_t value) {
        setting.value.store(value);
        setting.notify_changed();
    };
    for (int i = 0; i < 3; ++i) {
        store(*tap_settings[i], s.taps[i]);
        store(*delay_settings[i], s.delays[i]);
    }
    for (int i = 0; i < 4; ++i)
        store(*crossover_settings[i], s.crossovers[i]);
    store(AdjustC, s.adjust);
}

// A slider event as the page handles it: all six level settings, each pair together.
void store_levels(const std::int32_t positions[3])
{
    for (int band = 0; band < 3; ++band) {
        level_settings[band]->value.store(positions[band]);
        level_settings[band]->notify_changed();
        gain_settings[band]->value.store(level_to_gain(positions[band]));
        gain_settings[band]->notify_changed();
    }
}

struct ChunkPlan {
    std::uint32_t channels;
    std::uint32_t rate;
    std::vector<double> values;
};

struct ListPlan {
    std::vector<ChunkPlan> chunks;
    std::uint32_t flags;
    bool new_rate;  // its first chunk changes the rate: the bank is built again
};

// A stream with rate changes, track ends, stream ends, and mono chunks in between.
std::vector<ListPlan> plan_stream(int list_count)
{
    const std::uint32_t rates[] = {44100, 48000, 96000, 22050};
    std::uint32_t state = 12345;
    auto next = [&state] {
        state = state * 1664525u + 1013904223u;
        return state >> 8;
    };
    std::vector<ListPlan> lists;
    std::uint32_t rate = 0;
    for (int l = 0; l < list_count; ++l) {
        ListPlan list;
        const std::uint32_t list_rate = rates[(l / 5) % 4];
        list.new_rate = list_rate != rate;
        rate = list_rate;
        list.flags = l % 7 == 6 ? TRACK_ENDS : l % 13 == 12 ? STREAM_ENDS : 0;
        const int chunk_count = 1 + int(next() % 3);
        for (int c = 0; c < chunk_count; ++c) {
            const std::uint32_t channels = c == 1 && l % 3 == 0 ? 1 : 2;
            const std::uint32_t samples = 1 + next() % 2500;
            std::vector<double> values(std::size_t(samples) * channels);
            for (double& v : values)
                v = double(std::int32_t(next() << 8)) / 2147483648.0;
            list.chunks.push_back({channels, rate, std::move(values)});
        }
        lists.push_back(std::move(list));
    }
    return lists;
}

struct ChunkOut {
    std::uint32_t channels, rate, samples;
    std::vector<double> values;
};
using ListOut = std::vector<ChunkOut>;

ListOut play(DspInstance& dsp, const ListPlan& plan)
{
    MemoryChunkList list;
    for (const ChunkPlan& chunk : plan.chunks)
        list.add(chunk.values, chunk.channels, chunk.rate);
    dsp.process_list(&list, nullptr, plan.flags);
    ListOut out;
    for (std::uint32_t i = 0; i < list.item_count(); ++i) {
        MemoryChunk& chunk = list.chunk(i);
        out.push_back({chunk.channel_count(), chunk.rate(), chunk.sample_total(), chunk.values()});
    }
    return out;
}

// The component's DSP factory, found the way the host finds it.
ServiceEntry* dsp_entry()
{
    for (ServiceEntry* entry = component_entry()->first_service(); entry != nullptr; entry = entry->next)
        if (same_guid(entry->kind, dsp_kind))
            return entry;
    return nullptr;
}

DspInstance* create_dsp(ServiceEntry& entry) { return static_cast<DspInstance*>(entry.create_instance()); }

// True when `scaled` is `unit` times the gain of some slider position, rounded as one product.
bool scaled_by_some_level(double scaled, double unit)
{
    if (unit == 0.0)
        return scaled == 0.0;
    const double ratio = scaled / unit;
    if (!(ratio > 0.0))
        return false;
    const long nearest = std::lround(-40.0 * std::log10(ratio));
    for (long position = nearest - 1; position <= nearest + 1; ++position) {
        const double expected = level_to_gain(std::int32_t(position)) * unit;
        if (position >= 0 && position <= 40 && std::fabs(scaled - expected) <= 1e-12 * std::fabs(expected))
            return true;
    }
    return false;
}

class Threads : public SettingsFixture {};

// The playback thread waits at each rate change until the page's thread has stored the next
// set of build settings; the gains it writes all the while, never waiting.
class PageThread {
public:
    void run()
    {
        std::int32_t step = 0;
        std::size_t shown = 0;
        while (!stop_.load()) {
            const std::int32_t positions[3] = {step % 41, (step * 7) % 41, (step * 13) % 41};
            store_levels(positions);
            ++step;
            const std::size_t wanted = build_wanted_.load();
            if (wanted != shown) {
                shown = wanted;
                store_build_settings(build_settings[shown % build_setting_count]);
                std::lock_guard<std::mutex> lock(mutex_);
                build_stored_ = shown;
                changed_.notify_all();
            } else {
                // The page, opened again, stores each box's value back as it is.
                store_build_settings(build_settings[shown % build_setting_count]);
            }
        }
    }

    // Asks for build set `index` and waits until it is stored.
    void request_build(std::size_t index)
    {
        build_wanted_.store(index);
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [&] { return build_stored_ == index; });
    }

    void stop() { stop_.store(true); }

private:
    std::atomic<bool> stop_{false};
    std::atomic<std::size_t> build_wanted_{0};
    std::mutex mutex_;
    std::condition_variable changed_;
    std::size_t build_stored_ = 0;
};

TEST_F(Threads, StreamKeepsWholeGainsAndFiltersWhilePageAndReferencesChange)
{
    ServiceEntry* entry = dsp_entry();
    ASSERT_NE(entry, nullptr);
    DspInstance* dsp = create_dsp(*entry);
    ASSERT_NE(dsp, nullptr);
    const std::vector<ListPlan> stream = plan_stream(60);

    PageThread page;
    std::thread page_thread([&] { page.run(); });
    std::atomic<bool> playing{true};
    std::atomic<long> pairs{0};
    std::thread reference_thread([&] {
        while (playing.load()) {
            dsp->add_ref();
            void* same = dsp->query_interface(&dsp_kind);
            static_cast<DspInstance*>(same)->release();
            dsp->release();
            pairs.fetch_add(1);
        }
    });

    std::vector<ListOut> played;
    std::size_t builds = 0;
    for (const ListPlan& list : stream) {
        if (list.new_rate)
            page.request_build(++builds);
        played.push_back(play(*dsp, list));
    }
    playing.store(false);
    page.stop();
    reference_thread.join();
    page_thread.join();
    EXPECT_GT(pairs.load(), 0);
    EXPECT_EQ(dsp->ref_count.load(), 1);

    // The same stream again, alone, at unit gain with the same build settings at each build.
    for (RealSetting* gain : gain_settings)
        gain->value.store(1.0);
    DspInstance* alone = create_dsp(*entry);
    ASSERT_NE(alone, nullptr);
    builds = 0;
    for (std::size_t l = 0; l < stream.size(); ++l) {
        if (stream[l].new_rate)
            store_build_settings(build_settings[++builds % build_setting_count]);
        const ListOut unit = play(*alone, stream[l]);
        const ListOut& got = played[l];
        ASSERT_EQ(got.size(), unit.size()) << "list " << l;
        for (std::size_t c = 0; c < unit.size(); ++c) {
            ASSERT_EQ(got[c].channels, unit[c].channels) << "list " << l << " chunk " << c;
            ASSERT_EQ(got[c].rate, unit[c].rate) << "list " << l << " chunk " << c;
            ASSERT_EQ(got[c].samples, unit[c].samples) << "list " << l << " chunk " << c;
            ASSERT_EQ(got[c].values.size(), unit[c].values.size());
            for (std::size_t v = 0; v < unit[c].values.size(); ++v) {
                if (got[c].channels != band_channels) {
                    ASSERT_EQ(got[c].values[v], unit[c].values[v]) << "a passing chunk changed";
                    continue;
                }
                ASSERT_TRUE(scaled_by_some_level(got[c].values[v], unit[c].values[v]))
                    << "list " << l << " chunk " << c << " value " << v << ": " << got[c].values[v]
                    << " is not a slider gain times " << unit[c].values[v];
            }
        }
    }
    EXPECT_EQ(alone->release(), 0);
    EXPECT_EQ(dsp->release(), 0);
}

// Lets a group of threads start each phase together.
class Barrier {
public:
    explicit Barrier(int count) : count_(count) {}
    void arrive_and_wait()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        const int phase = phase_;
        if (++arrived_ == count_) {
            arrived_ = 0;
            ++phase_;
            released_.notify_all();
            return;
        }
        released_.wait(lock, [&] { return phase_ != phase; });
    }

private:
    std::mutex mutex_;
    std::condition_variable released_;
    const int count_;
    int arrived_ = 0;
    int phase_ = 0;
};

// Many threads at once: each creates and releases instances through the factory, all raise
// and then lower the count of one shared instance, each creates instances of its own and plays
// through one, all take and drop references on every one of those, and each releases its own.
TEST_F(Threads, ReferenceCountsStayExactWhileManyThreadsCreateShareAndReleaseInstances)
{
    constexpr int thread_count = 8;
    constexpr int factory_rounds = 1000;
    constexpr int shared_rounds = 1000;
    constexpr int instances_per_thread = 4;
    constexpr int rounds = 500;
    ServiceEntry* entry = dsp_entry();
    ASSERT_NE(entry, nullptr);
    DspInstance* shared = create_dsp(*entry);
    ASSERT_NE(shared, nullptr);
    std::atomic<int> missing{0};
    std::atomic<int> wrong_counts{0};
    std::vector<std::vector<std::int32_t>> raised(thread_count);
    std::vector<std::vector<std::int32_t>> lowered(thread_count);
    std::vector<DspInstance*> instances(thread_count * instances_per_thread, nullptr);
    std::vector<std::int32_t> last_counts(instances.size(), -1);
    std::vector<std::uint32_t> output_channels(thread_count, 0);
    Barrier barrier(thread_count + 1);

    std::vector<std::thread> threads;
    for (int t = 0; t < thread_count; ++t)
        threads.emplace_back([&, t] {
            // Each instance made here is this thread's alone until its last release.
            for (int round = 0; round < factory_rounds; ++round) {
                ServiceObject* made = entry->create_instance();
                if (made == nullptr) {
                    ++missing;
                    continue;
                }
                if (made->ref_count.load() != 1 || made->owner != entry)
                    ++wrong_counts;
                if (made->add_ref() != 2 || made->release() != 1 || made->release() != 0)
                    ++wrong_counts;
            }
            // All raise the shared count before any lowers it, so each count from 2 up to the
            // total must be answered exactly once, and on the way down each from the total
            // less one down to 1.
            for (int round = 0; round < shared_rounds; ++round)
                raised[t].push_back(shared->add_ref());
            barrier.arrive_and_wait();
            for (int round = 0; round < shared_rounds; ++round)
                lowered[t].push_back(shared->release());

            for (int i = 0; i < instances_per_thread; ++i)
                instances[t * instances_per_thread + i] = create_dsp(*entry);
            // Each thread also plays a little through an instance of its own, all at once.
            if (DspInstance* own = instances[t * instances_per_thread]) {
                MemoryChunkList list;
                list.add(std::vector<double>(2 * 1500, 0.25), 2, 44100 + 100 * t);
                own->process_list(&list, nullptr, TRACK_ENDS);
                if (list.item_count() != 0)
                    output_channels[t] = list.chunk(0).channel_count();
            }
            barrier.arrive_and_wait();
            barrier.arrive_and_wait();  // the main thread has checked creation
            for (int r = 0; r < rounds; ++r)
                for (DspInstance* dsp : instances) {
                    if (dsp == nullptr)
                        continue;
                    dsp->add_ref();
                    static_cast<DspInstance*>(dsp->query_interface(&dsp_kind))->release();
                    dsp->release();
                }
            barrier.arrive_and_wait();
            barrier.arrive_and_wait();  // the main thread has checked the counts
            for (int i = 0; i < instances_per_thread; ++i)
                if (DspInstance* dsp = instances[t * instances_per_thread + i])
                    last_counts[t * instances_per_thread + i] = dsp->release();
        });

    barrier.arrive_and_wait();  // every thread has made its factory rounds and raised
    barrier.arrive_and_wait();  // every thread has lowered and created its instances
    EXPECT_EQ(missing.load(), 0) << "the factory answered no instance";
    EXPECT_EQ(wrong_counts.load(), 0) << "a new instance's count or owner, or a count answered, was wrong";

    std::vector<std::int32_t> all_raised;
    std::vector<std::int32_t> all_lowered;
    for (int t = 0; t < thread_count; ++t) {
        all_raised.insert(all_raised.end(), raised[t].begin(), raised[t].end());
        all_lowered.insert(all_lowered.end(), lowered[t].begin(), lowered[t].end());
    }
    std::sort(all_raised.begin(), all_raised.end());
    std::sort(all_lowered.begin(), all_lowered.end());
    const std::int32_t total = thread_count * shared_rounds;
    std::vector<std::int32_t> expected_raised(total);
    std::iota(expected_raised.begin(), expected_raised.end(), 2);
    std::vector<std::int32_t> expected_lowered(total);
    std::iota(expected_lowered.begin(), expected_lowered.end(), 1);
    EXPECT_TRUE(all_raised == expected_raised) << "some count on the way up was answered twice or never";
    EXPECT_TRUE(all_lowered == expected_lowered) << "some count on the way down was answered twice or never";
    EXPECT_EQ(shared->ref_count.load(), 1);
    EXPECT_EQ(shared->release(), 0) << "the last release destroys the shared instance";

    bool created = true;
    for (DspInstance* dsp : instances)
        created = created && dsp != nullptr;
    for (std::size_t i = 0; i < instances.size() && created; ++i)
        for (std::size_t j = i + 1; j < instances.size(); ++j)
            created = created && instances[i] != instances[j];
    barrier.arrive_and_wait();
    EXPECT_TRUE(created) << "every creation gives an instance of its own";
    barrier.arrive_and_wait();
    for (DspInstance* dsp : instances) {
        if (dsp != nullptr) {
            EXPECT_EQ(dsp->ref_count.load(), 1);
        }
    }
    barrier.arrive_and_wait();
    for (std::thread& thread : threads)
        thread.join();
    for (std::int32_t count : last_counts)
        EXPECT_EQ(count, 0) << "the last release destroys the instance";
    for (std::uint32_t channels : output_channels)
        EXPECT_EQ(channels, std::uint32_t(band_channels));
}

}  // namespace
