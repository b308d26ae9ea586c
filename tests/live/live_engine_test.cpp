// The live engine's parts where a fault is silent until it is heard: the input history under
// a reader racing the writer (a torn read must be told apart), a bank brought up part-way
// from the history (it must be the bank that ran from frame 0, bit for bit, from the frame it
// is exact at), and the gain ramp (never beyond its ends, exactly on its target at the end,
// however the runs cut it). And the engine's messages to its worker: every bank sent, parked
// or refused is freed once (the sanitize build's leak check holds the "once").
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "dsp/crossover_kernels.h"
#include "live/gain_ramp.h"
#include "live/input_history.h"
#include "live/live_bank.h"
#include "dsp/memory.h"
#include "live/live_crossover.h"
#include "tests/default_bank.h"
#include "tests/support/live_fake_worker.h"

namespace tessivane::live {
namespace {

// The frame every test writes at stream position i: exact in a float, distinct over a million
// frames, and within ±1024, where the core takes samples as audio.
float left_at(std::uint64_t i) { return static_cast<float>(i % 1000003) / 1024.0f; }
float right_at(std::uint64_t i) { return -(static_cast<float>(i % 1000003) + 0.5f) / 1024.0f; }

void write_stream(InputHistory& history, std::uint64_t from, std::uint32_t frames, std::vector<double>& stereo)
{
    std::vector<float> left(frames), right(frames);
    for (std::uint32_t i = 0; i < frames; ++i) {
        left[i] = left_at(from + i);
        right[i] = right_at(from + i);
    }
    stereo.resize(2 * std::size_t(frames));
    history.write(left.data(), right.data(), frames, stereo.data());
}

// Pieces of every length the vector path and its remainder see give the frames back, both as
// the write's own copy and as a read of the ring; the frames overwritten are those a full
// ring has lost.
TEST(InputHistory, GivesBackEveryFrameItStillHolds)
{
    InputHistory history;
    ASSERT_TRUE(history.allocate(3 * InputHistory::max_piece));
    ASSERT_EQ(history.capacity(), 4 * std::uint64_t(InputHistory::max_piece));  // a power of two
    const std::uint32_t pieces[] = {1, 3, 4, 5, 7, 8, 4095, InputHistory::max_piece, 13};
    std::uint64_t written = 0;
    std::vector<double> stereo, read;
    for (int round = 0; round < 4; ++round)
        for (const std::uint32_t piece : pieces) {
            write_stream(history, written, piece, stereo);
            for (std::uint32_t i = 0; i < piece; ++i) {
                ASSERT_EQ(stereo[2 * i], left_at(written + i)) << "piece " << piece << " frame " << i;
                ASSERT_EQ(stereo[2 * i + 1], right_at(written + i)) << "piece " << piece << " frame " << i;
            }
            written += piece;
            ASSERT_EQ(history.frames_written(), written);
        }
    const std::uint64_t oldest = written - history.capacity();
    read.resize(2 * std::size_t(history.capacity()));
    history.read(oldest, static_cast<std::uint32_t>(history.capacity()), read.data());
    for (std::uint64_t i = 0; i < history.capacity(); ++i) {
        ASSERT_EQ(read[2 * i], left_at(oldest + i)) << "frame " << oldest + i;
        ASSERT_EQ(read[2 * i + 1], right_at(oldest + i)) << "frame " << oldest + i;
    }
    // A reader may count on the frames from `from` on only while the writer's next piece
    // cannot reach them.
    EXPECT_TRUE(history.intact(written + InputHistory::max_piece - history.capacity()));
    EXPECT_FALSE(history.intact(written + InputHistory::max_piece - history.capacity() - 1));
    EXPECT_FALSE(history.intact(written + 1));  // not written yet

    history.reset();
    EXPECT_EQ(history.frames_written(), 0u);
}

// A reader on another thread reads the oldest frames, those the writer is about to
// overwrite, and asks intact() after each read: every read it is told is intact holds the
// frames written at those positions, none torn or from a later lap.
TEST(InputHistory, AReaderRacingTheWriterSeesIntactFramesOrIsToldToReadAgain)
{
    InputHistory history;
    ASSERT_TRUE(history.allocate(4 * InputHistory::max_piece));
    constexpr std::uint64_t total = std::uint64_t(1) << 23;  // frames stay exact as floats
    std::atomic<bool> done{false};

    std::thread writer([&] {
        std::mt19937 random(5);
        std::uniform_int_distribution<std::uint32_t> length(1, InputHistory::max_piece);
        std::vector<double> stereo;
        for (std::uint64_t at = 0; at < total;) {
            const auto piece = static_cast<std::uint32_t>(std::min<std::uint64_t>(length(random), total - at));
            write_stream(history, at, piece, stereo);
            at += piece;
        }
        done.store(true);
    });

    std::mt19937 random(9);
    std::vector<double> read(2 * 1024);
    std::uint64_t intact_reads = 0, torn_reads = 0, wrong_frames = 0;
    while (!done.load()) {
        const std::uint64_t written = history.frames_written();
        if (written < history.capacity())
            continue;
        // From the oldest frame the ring holds, which the writer's next piece overwrites, to
        // a little beyond the oldest a reader may count on.
        const std::uint64_t from = written - history.capacity() + random() % (InputHistory::max_piece + 64);
        if (from >= written)
            continue;
        const auto frames = static_cast<std::uint32_t>(std::min<std::uint64_t>(1024, written - from));
        history.read(from, frames, read.data());
        if (!history.intact(from)) {
            ++torn_reads;
            continue;
        }
        ++intact_reads;
        for (std::uint32_t i = 0; i < frames; ++i)
            if (read[2 * i] != left_at(from + i) || read[2 * i + 1] != right_at(from + i))
                ++wrong_frames;
    }
    writer.join();
    EXPECT_EQ(wrong_frames, 0u) << "over " << intact_reads << " reads told intact (" << torn_reads << " told torn)";
    EXPECT_GT(intact_reads, 0u);
}

// A bank started at start_for(now) and fed from the history from there gives, from `now`
// on, what a bank fed from frame 0 gives, bit for bit: with short and long kernels (whose
// larger partitions reach back further), band delays, and a `now` on and off the partition
// grid.
TEST(LiveBank, ABankBroughtUpFromTheHistoryEqualsOneRunFromTheStart)
{
    struct Case {
        const char* name;
        std::uint32_t rate;
        std::array<std::int32_t, band_count> taps;
        std::array<std::int32_t, band_count> delays;
    };
    const Case cases[] = {
        {"defaults", 48000, {901, 701, 301}, {0, 0, 0}},
        {"long low band, delays", 48000, {16001, 701, 65}, {0, 33, 700}},
        {"short kernels", 44100, {3, 1, 5}, {2, 0, 1}},
        {"longest low band", 96000, {65535, 2001, 301}, {0, 0, 0}},
    };
    std::mt19937 random(11);
    std::uniform_real_distribution<float> uniform(-0.5f, 0.5f);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BankSettings settings = default_bank();
        settings.taps = c.taps;
        settings.delays = c.delays;
        LiveBank reference, late;
        ASSERT_TRUE(reference.design(c.rate, settings));
        ASSERT_TRUE(late.design(c.rate, settings));

        const std::uint64_t lead = LiveBank::max_lead(reference.length());
        const std::uint64_t total = 2 * lead + 3 * StreamingConvolver::max_partition + 777;
        InputHistory history;
        ASSERT_TRUE(history.allocate(total));
        std::vector<float> left(total), right(total);
        for (std::uint64_t i = 0; i < total; ++i) {
            left[i] = uniform(random);
            right[i] = uniform(random);
        }
        std::vector<double> stereo(2 * std::size_t(LiveBank::max_frames));
        std::vector<double> expected;  // six channels per frame, from frame 0
        expected.reserve(band_channels * total);
        for (std::uint64_t at = 0; at < total;) {
            const auto piece = static_cast<std::uint32_t>(std::min<std::uint64_t>(LiveBank::max_frames, total - at));
            history.write(left.data() + at, right.data() + at, piece, stereo.data());
            const double* out = reference.advance(stereo.data(), piece);
            expected.insert(expected.end(), out, out + band_channels * std::size_t(piece));
            at += piece;
        }

        for (const std::uint64_t now : {lead + 1, total / 2, total / 2 + 1, std::uint64_t(total - 4096)}) {
            const std::uint64_t start = late.start_for(now);
            ASSERT_LE(now - start, lead) << "now " << now;
            late.start(start);
            std::uint64_t differing = 0, first = 0;
            while (late.fed() < total) {
                const std::uint64_t from = late.fed();
                const auto piece = static_cast<std::uint32_t>(std::min<std::uint64_t>(1000, total - from));
                const double* out = late.advance(history, piece);
                for (std::uint32_t i = 0; i < piece; ++i)
                    if (from + i >= now &&
                        std::memcmp(out + band_channels * std::size_t(i), &expected[band_channels * (from + i)],
                                    band_channels * sizeof(double)) != 0 &&
                        differing++ == 0)
                        first = from + i;
            }
            EXPECT_EQ(differing, 0u) << "started at " << start << " for " << now << "; first differing frame "
                                     << first;
        }
    }
}

// Every value from the start on lies between the ramp's start and its target, the values
// move one way, and the ramp ends exactly on its target after its frames, whether a run ends
// every frame, every few frames or never (each run aims at the same target again), and
// however close or far the two ends lie.
TEST(GainRamp, StaysBetweenItsEndsAndEndsExactlyOnItsTarget)
{
    struct Case {
        double start, target;
        std::uint32_t frames;
    };
    const Case cases[] = {
        {0.0, 0.707945, 480},
        {0.707945, -0.707945, 441},  // a polarity flip through 0
        {1.0, 0.0, 1},
        {0.1, 0.3, 3},
        {0.3, 0.1, 1920},
        {1.0, std::nextafter(1.0, 2.0), 480},  // ends a step of the double's apart
        {1.0, 1.0 + 1e-12, 1920},              // closer than the rounding of 1920 steps
        {-0.25, -0.25 - 3e-13, 4800},
    };
    const std::uint32_t cuts[] = {1, 7, 64, 100000};
    for (const Case& c : cases)
        for (const std::uint32_t cut : cuts) {
            SCOPED_TRACE(::testing::Message() << c.start << " to " << c.target << " over " << c.frames
                                              << ", runs of " << cut);
            GainRamp ramp;
            ramp.jump(c.start);
            const double low = std::min(c.start, c.target), high = std::max(c.start, c.target);
            const double direction = c.target > c.start ? 1.0 : -1.0;
            double previous = c.start;
            std::uint32_t frame = 0;
            for (; frame < c.frames + 3; ++frame) {
                if (frame % cut == 0)
                    ramp.aim(c.target, c.frames);
                if (frame == 0) {
                    ASSERT_TRUE(ramp.ramping());
                }
                const double value = ramp.next();
                ASSERT_GE(value, low) << "frame " << frame;
                ASSERT_LE(value, high) << "frame " << frame;
                ASSERT_GE(direction * (value - previous), 0.0) << "frame " << frame;
                previous = value;
            }
            EXPECT_FALSE(ramp.ramping());
            EXPECT_EQ(ramp.value(), c.target);
            EXPECT_EQ(previous, c.target);
        }
}

// A ramp turned to a new target part-way moves from where it is to the new target, never
// past it, and ends there exactly.
TEST(GainRamp, ANewTargetPartWayStartsFromThePresentValue)
{
    GainRamp ramp;
    ramp.jump(0.0);
    ramp.aim(1.0, 100);
    for (int i = 0; i < 40; ++i)
        ramp.next();
    const double reached = ramp.value();
    ASSERT_GT(reached, 0.0);
    ASSERT_LT(reached, 1.0);
    ramp.aim(0.25, 100);
    for (int i = 0; i < 100; ++i) {
        const double value = ramp.next();
        ASSERT_LE(value, reached);
        ASSERT_GE(value, 0.25);
    }
    EXPECT_FALSE(ramp.ramping());
    EXPECT_EQ(ramp.value(), 0.25);
}

using test_support::LiveFakeWorker;
using test_support::WorkerFaults;

// A host's worker that misbehaves as `faults` say (see fake_worker.h; the delays are in runs
// of the audio thread, one work() after each).
struct Misbehaviour {
    const char* name = "a well-behaved worker";
    WorkerFaults faults;
};

LiveSettings settings_with_mid_low(double frequency)
{
    LiveSettings settings;
    settings.bank = default_bank();
    settings.bank.cross_mid_low = frequency;
    settings.gains = {0.5, 0.5, 0.5, 0.5, 0.5, 0.5};
    return settings;
}

// The largest bank the plug-in's controls allow, which the engine's history is sized for.
BankSettings largest_bank()
{
    BankSettings largest = default_bank();
    largest.taps = {max_taps_setting, max_taps_setting, max_taps_setting};
    largest.delays = {max_delay_setting, max_delay_setting, max_delay_setting};
    return largest;
}

struct EngineRig {
    static constexpr std::uint32_t rate = 48000, frames = 256;
    LiveCrossover engine;
    LiveFakeWorker worker{engine};
    std::vector<float> left = std::vector<float>(frames, 0.25f), right = std::vector<float>(frames, -0.25f);
    std::vector<std::vector<float>> out = std::vector<std::vector<float>>(band_channels, std::vector<float>(frames));
    float* outputs[band_channels];

    EngineRig()
    {
        for (int c = 0; c < band_channels; ++c)
            outputs[c] = out[c].data();
        EXPECT_EQ(engine.initialise(rate, settings_with_mid_low(300.0), largest_bank()), nullptr);
        engine.use_worker(LiveFakeWorker::send, &worker);
    }
    ~EngineRig() { drain(); }

    void run(double frequency) { engine.run(left.data(), right.data(), outputs, frames, settings_with_mid_low(frequency)); }
    // Runs long enough for a design, its catch-up and its crossfade, the worker answering
    // after each run.
    void change_to(double frequency)
    {
        for (int i = 0; i < 20; ++i) {
            run(frequency);
            worker.work();
        }
    }
    // A change whose old bank's release the worker's queue refuses: it is parked.
    void change_parking_the_old_bank(double frequency)
    {
        run(frequency);  // schedules the design
        worker.work();
        worker.refuse_schedules = 100;
        for (int i = 0; i < 10; ++i)
            run(frequency);
        worker.refuse_schedules = 0;
    }
    void drain() { worker.drain(); }
};

// Changes while the worker's queue refuses the old banks' release, across a restart, and
// with banks parked when the stream stops: every bank ends freed once (by the worker, by a
// later run's retry, at deactivate or with the engine), and the last values are played.
TEST(LiveCrossover, EveryBankAMessageCarriedIsFreedOnceWhateverTheQueueRefuses)
{
    for (const bool deactivate_at_end : {false, true}) {
        SCOPED_TRACE(deactivate_at_end ? "deactivated" : "destroyed");
        EngineRig rig;
        rig.change_to(310.0);  // a plain change: the old bank's release goes through
        // Releases refused now and then: the banks wait in the engine's places and leave
        // them when the queue takes messages again.
        for (const double frequency : {320.0, 330.0, 340.0, 350.0, 360.0, 370.0}) {
            rig.run(frequency);
            rig.worker.work();
            for (int i = 0; i < 20; ++i) {
                rig.worker.refuse_schedules = 1;
                rig.run(frequency);
            }
        }
        rig.change_to(380.0);
        EXPECT_FALSE(rig.engine.changing());
        // A design answered after a restart is stale: freed by the worker.
        rig.run(400.0);
        rig.engine.activate(settings_with_mid_low(400.0));
        rig.worker.work();
        rig.change_parking_the_old_bank(410.0);
        rig.change_parking_the_old_bank(420.0);  // the first leaves its place
        EXPECT_FALSE(rig.engine.changing());
        if (deactivate_at_end)
            rig.engine.deactivate();
        for (float value : rig.out[0])
            ASSERT_TRUE(std::isfinite(value));
    }
}

// An answer the host could not take: the design it carried is freed by the worker.
TEST(LiveCrossover, ADesignWhoseAnswerTheHostRefusesIsFreedByTheWorker)
{
    EngineRig rig;
    rig.worker.refuse_next_answers = 1;
    rig.change_to(390.0);
    EXPECT_EQ(rig.worker.answers_waiting(), 0u);
}

// A host buffer nobody wrote holds random bit patterns: every value that is no audio (beyond
// ±1024, or not finite) is silence, so the output stays within what audio at ±1024 could give,
// the gain times 1024 times the band kernel's absolute sum.
TEST(LiveCrossover, RandomBitPatternsGiveNoMoreThanAudioAtTheLimitCould)
{
    EngineRig rig;
    CrossoverKernels kernels;
    const LiveSettings settings = settings_with_mid_low(300.0);
    ASSERT_TRUE(kernels.design(EngineRig::rate, bank_parameters(settings.bank, EngineRig::rate)));
    double largest_sum = 0.0;
    for (int band = 0; band < band_count; ++band) {
        double sum = 0.0;
        for (std::uint32_t k = 0; k < kernels.length(); ++k)
            sum += std::fabs(kernels.kernel(band)[k]);
        largest_sum = std::max(largest_sum, sum);
    }
    const double bound = 0.5 * 1024.0 * largest_sum * (1.0 + 1e-6);
    std::mt19937 random(5);
    float peak = 0.0f;
    for (int run = 0; run < 400; ++run) {
        for (std::uint32_t i = 0; i < EngineRig::frames; ++i) {
            const std::uint32_t bits[2] = {std::uint32_t(random()), std::uint32_t(random())};
            std::memcpy(&rig.left[i], &bits[0], sizeof(float));
            std::memcpy(&rig.right[i], &bits[1], sizeof(float));
        }
        rig.run(300.0);
        for (const std::vector<float>& channel : rig.out)
            for (float value : channel) {
                ASSERT_TRUE(std::isfinite(value));
                peak = std::max(peak, std::fabs(value));
            }
    }
    EXPECT_LE(peak, bound);
    EXPECT_GT(peak, 0.0f);  // the values within ±1024 still pass
}

// Settings that put bass on the tweeter are played, and said: once per change through the
// reporter, and as a warning in the status for as long as they play; a change back clears it.
TEST(LiveCrossover, AWarningIsSaidOnceAndShownWhileItsSettingsPlay)
{
    struct Said {
        std::vector<std::string> lines;
        static void report(void* context, LiveCrossover::Severity, const char* line)
        {
            static_cast<Said*>(context)->lines.emplace_back(line);
        }
    } said;
    EngineRig rig;
    rig.engine.use_reporter(Said::report, &said);
    rig.change_to(300.0);
    EXPECT_EQ(rig.engine.status(), LiveCrossover::Status::fine);
    EXPECT_TRUE(said.lines.empty());

    // The tie on and both mid edges at 0: the high band is the whole range.
    LiveSettings full_range = settings_with_mid_low(0.0);
    full_range.bank.cross_mid_high = 0.0;
    for (int i = 0; i < 30; ++i) {
        rig.engine.run(rig.left.data(), rig.right.data(), rig.outputs, EngineRig::frames, full_range);
        if (i == 0) {
            EXPECT_EQ(rig.engine.status(), LiveCrossover::Status::waiting);
        }
        rig.worker.work();
    }
    EXPECT_EQ(rig.engine.status(), LiveCrossover::Status::warning);
    ASSERT_EQ(said.lines.size(), 1u);
    EXPECT_NE(said.lines[0].find("tweeter"), std::string::npos) << said.lines[0];

    rig.change_to(300.0);
    EXPECT_EQ(rig.engine.status(), LiveCrossover::Status::fine);
    EXPECT_EQ(said.lines.size(), 1u);
}

// A band whose taps fall short of its edge is said in the controls' names, with the taps that
// reach it, and the status shows the warning while it plays.
TEST(LiveCrossover, ABandShortOfItsEdgeIsSaidWithTheTapsThatReachIt)
{
    struct Said {
        std::vector<std::string> lines;
        static void report(void* context, LiveCrossover::Severity, const char* line)
        {
            static_cast<Said*>(context)->lines.emplace_back(line);
        }
    } said;
    EngineRig rig;
    rig.engine.use_reporter(Said::report, &said);
    rig.change_to(80.0);
    EXPECT_EQ(rig.engine.status(), LiveCrossover::Status::warning);
    ASSERT_EQ(said.lines.size(), 1u);
    EXPECT_NE(said.lines[0].find("the low band's"), std::string::npos) << said.lines[0];
    EXPECT_NE(said.lines[0].find("(CrossMidL 80 Hz)"), std::string::npos) << said.lines[0];
    EXPECT_NE(said.lines[0].find("raise taps_low to"), std::string::npos) << said.lines[0];
    rig.change_to(300.0);
    EXPECT_EQ(rig.engine.status(), LiveCrossover::Status::fine);
}

// Hostile workers. A scenario's changes go to an engine whose worker misbehaves as the row's
// faults say, one work() after each run; beside it runs a fresh engine at the scenario's last
// values (no worker, the same input and restarts). The last change has landed once nothing
// is under way and no change waits; from then on the two engines' outputs are the same, bit
// for bit.
constexpr std::uint32_t rig_runs_per_second = EngineRig::rate / EngineRig::frames;
constexpr std::uint32_t resend_runs = std::uint32_t(resend_seconds * EngineRig::rate / EngineRig::frames);

LiveSettings bank_with(double mid_low, std::int32_t taps_low)
{
    LiveSettings settings = settings_with_mid_low(mid_low);
    settings.bank.taps[0] = taps_low;
    return settings;
}

struct Scenario {
    const char* name;
    std::vector<std::pair<std::uint32_t, LiveSettings>> changes;  // from that run on
    std::vector<std::uint32_t> restarts;   // deactivate and activate before that run
    std::vector<std::uint32_t> lost_jobs;  // the host takes the next job before that run and never runs it
    std::uint32_t runs_after = 0;          // runs after the last change
};

struct Outcome {
    bool landed = false;
    std::uint32_t runs_to_land = 0;  // after the last change
    bool same_as_fresh = true;       // from the landing on
    std::size_t most_banks = 0;
    std::size_t banks_after = 0;  // once the worker behaves and has emptied its queue
    std::vector<std::uint32_t> latencies;  // each latency the output took, in turn
};

void noise_run(std::uint32_t run, std::vector<float>& left, std::vector<float>& right)
{
    std::mt19937 random(run);
    std::uniform_real_distribution<float> uniform(-0.5f, 0.5f);
    for (std::size_t i = 0; i < left.size(); ++i) {
        left[i] = uniform(random);
        right[i] = uniform(random);
    }
}

Outcome play(const Misbehaviour& worker, const Scenario& scenario)
{
    EngineRig rig;
    rig.worker.set_faults(worker.faults);
    const LiveSettings first = settings_with_mid_low(300.0);
    const LiveSettings& last = scenario.changes.back().second;
    const std::uint32_t last_change = scenario.changes.back().first;
    const std::uint32_t runs = last_change + scenario.runs_after;
    LiveCrossover fresh;
    EXPECT_EQ(fresh.initialise(EngineRig::rate, last, last.bank), nullptr);
    std::vector<std::vector<float>> fresh_out(band_channels, std::vector<float>(EngineRig::frames));
    float* fresh_outputs[band_channels];
    for (int c = 0; c < band_channels; ++c)
        fresh_outputs[c] = fresh_out[c].data();

    Outcome outcome;
    const LiveSettings* settings = &first;
    std::size_t next_change = 0;
    for (std::uint32_t run = 0; run < runs; ++run) {
        while (next_change < scenario.changes.size() && scenario.changes[next_change].first <= run)
            settings = &scenario.changes[next_change++].second;
        if (std::find(scenario.restarts.begin(), scenario.restarts.end(), run) != scenario.restarts.end()) {
            rig.engine.deactivate();
            rig.engine.activate(*settings);
            fresh.deactivate();
            fresh.activate(last);
        }
        if (std::find(scenario.lost_jobs.begin(), scenario.lost_jobs.end(), run) != scenario.lost_jobs.end())
            rig.worker.drop_next_jobs = 1;
        noise_run(run, rig.left, rig.right);
        rig.engine.run(rig.left.data(), rig.right.data(), rig.outputs, EngineRig::frames, *settings);
        fresh.run(rig.left.data(), rig.right.data(), fresh_outputs, EngineRig::frames, last);
        rig.worker.work();
        outcome.most_banks = std::max(outcome.most_banks, rig.engine.banks_held());
        if (outcome.latencies.empty() || outcome.latencies.back() != rig.engine.latency())
            outcome.latencies.push_back(rig.engine.latency());
        if (run < last_change)
            continue;
        // The run the change lands in may still fade; the runs after it are the new bank's.
        if (outcome.landed && rig.out != fresh_out)
            outcome.same_as_fresh = false;
        if (!outcome.landed && !rig.engine.changing() && rig.engine.status() != LiveCrossover::Status::waiting) {
            outcome.landed = true;
            outcome.runs_to_land = run - last_change;
        }
    }
    // The worker mends its ways: what it holds runs, and the banks left over are freed (a
    // message it lost is sent again after resend_seconds).
    rig.worker.set_faults({});
    for (std::uint32_t i = 0; i < resend_runs + 10; ++i) {
        rig.engine.run(rig.left.data(), rig.right.data(), rig.outputs, EngineRig::frames, last);
        rig.worker.work();
    }
    rig.drain();
    outcome.banks_after = rig.engine.banks_held();
    return outcome;
}

// The faults in the order refuse_jobs, drop_jobs, job_delay, refuse_answers, drop_answers,
// answer_delay, lose_at_restart, newest_first, synchronous.
const std::vector<Misbehaviour> hostile_workers = {
    {},
    {"every answer refused", {0, 0, 0, 1}},
    {"every answer dropped", {0, 0, 0, 0, 1}},
    {"every answer 20 s late", {0, 0, 0, 0, 0, 20 * rig_runs_per_second}},
    {"every job 3 runs late", {0, 0, 3}},
    {"every job 1 s late", {0, 0, rig_runs_per_second}},
    {"every job 12 s late", {0, 0, 12 * rig_runs_per_second}},
    {"half the jobs dropped", {0, 2}},
    {"a third of the jobs dropped", {0, 3}},
    {"half the schedules refused", {2}},
    {"jobs newest first, 5 runs late", {0, 0, 5, 0, 0, 0, false, true}},
    {"all at once", {4, 3, 40, 3, 2, 100, false, true}},
    {"a synchronous worker", {0, 0, 0, 0, 0, 0, false, false, true}},
};

// The runs a change may take to land under `faults`: two designs (the one in flight when it
// came, then its own), each with the worker's delay; a resend for each job the worker may
// lose (a few when it loses some); and the catch-up and fade.
std::uint32_t landing_bound(const WorkerFaults& faults)
{
    const std::uint32_t lost = faults.drop_jobs != 0 ? 6 : 0;
    const auto delay = static_cast<std::uint32_t>(faults.job_delay);
    return 40 + 2 * delay + lost * (resend_runs + delay) + (faults.refuse_jobs != 0 ? 10 : 0);
}

const std::vector<Scenario> scenarios = {
    {"one change", {{10, bank_with(500.0, 901)}}, {}, {}, 0},
    {"several changes in a row",
     {{10, bank_with(400.0, 901)}, {11, bank_with(500.0, 901)}, {12, bank_with(700.0, 1201)}, {13, bank_with(450.0, 1201)},
      {14, bank_with(450.0, 1501)}},
     {}, {}, 0},
    {"a change across a restart", {{10, bank_with(500.0, 1201)}}, {12}, {}, 0},
};

void expect_lands(const Misbehaviour& worker, const Outcome& outcome, std::uint32_t bound)
{
    EXPECT_TRUE(outcome.landed);
    EXPECT_LE(outcome.runs_to_land, bound);
    EXPECT_TRUE(outcome.same_as_fresh);
    EXPECT_LE(outcome.most_banks, 6u);
    EXPECT_EQ(outcome.banks_after, 1u);
    std::printf("    %-34s landed after %5u runs, at most %zu banks, %zu after\n", worker.name, outcome.runs_to_land,
                outcome.most_banks, outcome.banks_after);
}

// Every change lands, whatever the worker does with the messages, within a bound of runs set
// by what it does; and ends on the output of a fresh engine at the last values, with no bank
// left over.
TEST(HostileWorker, EveryChangeLandsAndEndsOnTheLastValues)
{
    for (const Scenario& scenario : scenarios)
        for (const Misbehaviour& worker : hostile_workers) {
            SCOPED_TRACE(testing::Message() << scenario.name << ", " << worker.name);
            Scenario timed = scenario;
            timed.runs_after = landing_bound(worker.faults) + 50;
            if (&worker == &hostile_workers.front())
                std::printf("  %s\n", scenario.name);
            expect_lands(worker, play(worker, timed), landing_bound(worker.faults));
        }
}

// A control moved in every run for a while (the mid-low edge; the low tap count in steps, so
// that the latency shows each bank that plays): the filters move meanwhile, at the design
// rate, and end on the last values.
TEST(HostileWorker, ContinuousAutomationMovesTheFiltersAndEndsOnTheLastValues)
{
    Scenario automation{"automation", {}, {}, {}, 0};
    constexpr std::uint32_t automated_runs = 3000;
    for (std::uint32_t run = 10; run < 10 + automated_runs; ++run)
        automation.changes.push_back({run, bank_with(300.0 + (run % 200), 901 + 2 * std::int32_t(run / 10))});
    for (const Misbehaviour& worker : hostile_workers) {
        SCOPED_TRACE(worker.name);
        automation.runs_after = landing_bound(worker.faults) + 50;
        const Outcome outcome = play(worker, automation);
        expect_lands(worker, outcome, landing_bound(worker.faults));
        // Each bank comes at most a landing bound after the one before.
        EXPECT_GE(outcome.latencies.size(), automated_runs / landing_bound(worker.faults)) << "banks played";
        std::printf("      %zu banks played in %u runs of automation\n", outcome.latencies.size(), automated_runs);
    }
}

// A host that loses one job across a deactivation and an activation, then asks for nine
// changes in 200 runs and a later one: every change lands, the nine each before the next
// comes, and the lost job's bank is not left behind.
TEST(HostileWorker, AJobLostAcrossARestartWedgesNothing)
{
    Scenario lost{"a job lost across a restart", {{10, bank_with(300.0, 1201)}}, {12}, {10}, 400};
    for (std::int32_t i = 0; i < 9; ++i)
        lost.changes.push_back({20 + 22 * std::uint32_t(i), bank_with(300.0, 1301 + 100 * i)});
    lost.changes.push_back({600, bank_with(350.0, 2201)});
    const Outcome outcome = play(Misbehaviour{}, lost);
    expect_lands(Misbehaviour{}, outcome, landing_bound(WorkerFaults{}));
    // The latencies in turn: the default's, the restart's, the nine changes' and the last one's.
    std::vector<std::uint32_t> expected = {490, (scaled_taps(1201, EngineRig::rate) - 1) / 2};
    for (std::int32_t i = 0; i < 9; ++i)
        expected.push_back((scaled_taps(1301 + 100 * i, EngineRig::rate) - 1) / 2);
    expected.push_back((scaled_taps(2201, EngineRig::rate) - 1) / 2);
    EXPECT_EQ(outcome.latencies, expected);
}

// A worker that never runs a job (every schedule refused, or every job dropped): the change
// waits, saying so, holds no bank beyond the one playing, and lands at the next activation.
TEST(HostileWorker, AWorkerThatNeverWorksLeavesTheChangeForTheNextActivation)
{
    for (const Misbehaviour& worker : {Misbehaviour{"every schedule refused", {1}}, Misbehaviour{"every job dropped", {0, 1}}}) {
        SCOPED_TRACE(worker.name);
        EngineRig rig;
        rig.worker.set_faults(worker.faults);
        const LiveSettings wanted = bank_with(500.0, 1201);
        for (std::uint32_t i = 0; i < 3 * resend_runs; ++i) {
            rig.engine.run(rig.left.data(), rig.right.data(), rig.outputs, EngineRig::frames, wanted);
            rig.worker.work();
        }
        EXPECT_EQ(rig.engine.status(), LiveCrossover::Status::waiting);
        EXPECT_EQ(rig.engine.latency(), 490u);
        EXPECT_EQ(rig.engine.banks_held(), 1u);
        EXPECT_GE(rig.worker.scheduled, 3u) << "the request is sent again";
        rig.engine.deactivate();
        rig.engine.activate(wanted);
        rig.engine.run(rig.left.data(), rig.right.data(), rig.outputs, EngineRig::frames, wanted);
        EXPECT_EQ(rig.engine.status(), LiveCrossover::Status::fine);
        EXPECT_EQ(rig.engine.latency(), (scaled_taps(1201, EngineRig::rate) - 1) / 2);
        EXPECT_EQ(rig.engine.banks_held(), 1u);
    }
}

// What the engine says through its reporter, a line each.
struct Said {
    std::vector<std::pair<LiveCrossover::Severity, std::string>> lines;
    static void report(void* context, LiveCrossover::Severity severity, const char* line)
    {
        static_cast<Said*>(context)->lines.emplace_back(severity, line);
    }
    std::size_t count(LiveCrossover::Severity severity) const
    {
        return std::size_t(std::count_if(lines.begin(), lines.end(), [&](const auto& l) { return l.first == severity; }));
    }
};

// Memory short: while set, the core's every allocation fails.
std::atomic<bool> memory_short{false};
bool allow_allocation(std::size_t) { return !memory_short.load(); }

struct ShortMemory {
    ShortMemory() { set_allocation_hook(allow_allocation); }
    ~ShortMemory()
    {
        memory_short = false;
        set_allocation_hook(nullptr);
    }
};

// A design that fails for want of memory, on the worker and at activation: the previous
// filters play on, the failure is said once however often it is tried again (with a
// back-off), and the change lands at the first retry once memory allows, which is said too.
TEST(HostileWorker, AFailedDesignIsSaidOnceTriedAgainAndLandsWhenMemoryAllows)
{
    using Severity = LiveCrossover::Severity;
    for (const bool at_activation : {false, true}) {
        SCOPED_TRACE(at_activation ? "at activation" : "on the worker");
        ShortMemory hook;
        EngineRig rig;
        Said said;
        rig.engine.use_reporter(Said::report, &said);
        const LiveSettings wanted = bank_with(500.0, 1201);
        memory_short = true;
        if (at_activation) {
            rig.engine.deactivate();
            rig.engine.activate(wanted);
            EXPECT_EQ(rig.engine.latency(), 490u) << "the previous filters play on";
        }
        // Ten seconds short of memory: the first retry after a second, then after 2, 4, 8.
        const std::uint64_t jobs_before = rig.worker.jobs_run;
        for (std::uint32_t i = 0; i < 10 * rig_runs_per_second; ++i) {
            rig.engine.run(rig.left.data(), rig.right.data(), rig.outputs, EngineRig::frames, wanted);
            rig.worker.work();
            ASSERT_EQ(rig.engine.status(), LiveCrossover::Status::waiting) << "run " << i;
        }
        EXPECT_EQ(said.count(Severity::error), 1u);
        EXPECT_EQ(said.count(Severity::note), 0u);
        const std::uint64_t designs = rig.worker.jobs_run - jobs_before;
        EXPECT_GE(designs, 3u);
        EXPECT_LE(designs, 6u);
        memory_short = false;
        std::uint32_t runs = 0;
        while (rig.engine.status() == LiveCrossover::Status::waiting && runs < 20 * rig_runs_per_second) {
            rig.engine.run(rig.left.data(), rig.right.data(), rig.outputs, EngineRig::frames, wanted);
            rig.worker.work();
            ++runs;
        }
        // The next retry comes at most the back-off reached (8 s, doubled) after the last.
        EXPECT_LE(runs, 16 * rig_runs_per_second);
        EXPECT_EQ(rig.engine.latency(), (scaled_taps(1201, EngineRig::rate) - 1) / 2);
        EXPECT_EQ(said.count(Severity::error), 1u);
        EXPECT_EQ(said.count(Severity::note), 1u);
        std::printf("    %s: %zu designs tried in 10 s short of memory; landed %u runs after memory came back\n",
                    at_activation ? "at activation" : "on the worker", std::size_t(designs), runs);
        rig.drain();
    }
}

// While the host freewheels, run designs itself: a change lands within a few runs, even the
// longest filters, whatever the worker does meanwhile; the worker's late answer is dropped
// and freed.
TEST(HostileWorker, AFreewheelingHostGetsEveryChangeFromRunItself)
{
    for (const Misbehaviour& worker : {Misbehaviour{}, Misbehaviour{"every job 12 s late", {0, 0, 12 * rig_runs_per_second}},
                                       Misbehaviour{"every job dropped", {0, 1}}}) {
        SCOPED_TRACE(worker.name);
        EngineRig rig;
        rig.worker.set_faults(worker.faults);
        rig.engine.freewheel(true);
        for (const std::int32_t taps : {1201, max_taps_setting, 2001}) {
            const LiveSettings wanted = bank_with(400.0, taps);
            std::uint32_t runs = 0;
            do {
                rig.engine.run(rig.left.data(), rig.right.data(), rig.outputs, EngineRig::frames, wanted);
                rig.worker.work();
                ++runs;
            } while ((rig.engine.changing() || rig.engine.status() == LiveCrossover::Status::waiting) && runs < 100);
            EXPECT_EQ(rig.engine.latency(), (scaled_taps(taps, EngineRig::rate) - 1) / 2) << taps << " taps";
            // The design, then the fade out and in (30 ms, six runs of 256 frames).
            EXPECT_LE(runs, 10u) << taps << " taps";
            EXPECT_LE(rig.engine.banks_held(), 3u);
        }
        rig.engine.freewheel(false);
        rig.worker.set_faults({});
        for (std::uint32_t i = 0; i < resend_runs + 10; ++i) {
            rig.engine.run(rig.left.data(), rig.right.data(), rig.outputs, EngineRig::frames, bank_with(400.0, 2001));
            rig.worker.work();
        }
        rig.drain();
        EXPECT_EQ(rig.engine.banks_held(), 1u);
    }
}

// A worker on its own thread, as hosts run one (LiveFakeWorker with start_thread): jobs pass
// through a ring with one writer (the audio thread) and one reader (the worker), answers
// through another the other way, as in hosts, which take no lock on the audio thread. Under
// the faults each job waits `pause` of wall time before it runs (a slow or busy worker), one
// job in `drop_jobs` is never run, and the answers are dropped or delivered.
WorkerFaults thread_faults(std::chrono::microseconds pause, std::uint32_t drop_jobs, bool drop_answers)
{
    WorkerFaults faults;
    faults.pause_microseconds = std::uint32_t(pause.count());
    faults.drop_jobs = drop_jobs;
    faults.drop_answers = drop_answers ? 1 : 0;
    return faults;
}

// The audio thread of a thread test: runs as fast as it can (faster than real time, the
// worker racing it), and at the end as a paced host does until the last change lands.
struct ThreadRig {
    static constexpr std::uint32_t rate = 48000, frames = 256;
    LiveCrossover engine;
    std::unique_ptr<LiveFakeWorker> worker;
    std::vector<float> left = std::vector<float>(frames), right = std::vector<float>(frames);
    std::vector<std::vector<float>> out = std::vector<std::vector<float>>(band_channels, std::vector<float>(frames));
    float* outputs[band_channels];
    std::uint32_t runs = 0;

    explicit ThreadRig(const WorkerFaults& faults)
    {
        for (int c = 0; c < band_channels; ++c)
            outputs[c] = out[c].data();
        EXPECT_EQ(engine.initialise(rate, settings_with_mid_low(300.0), largest_bank()), nullptr);
        worker = std::make_unique<LiveFakeWorker>(engine, 17);
        worker->set_faults(faults);
        worker->start_thread();
        engine.use_worker(LiveFakeWorker::send, worker.get());
    }
    ~ThreadRig() { worker.reset(); }  // the worker stops before the engine goes

    void run(const LiveSettings& settings)
    {
        noise_run(runs++, left, right);
        worker->deliver_due();
        engine.run(left.data(), right.data(), outputs, frames, settings);
        for (const auto& channel : out)
            for (const float value : channel)
                ASSERT_TRUE(std::isfinite(value));
    }
    // The worker behaves; the audio thread runs about real time until `settings` play and
    // the worker is idle, for at most a minute of wall time. Whether they landed.
    bool settle(const LiveSettings& settings)
    {
        worker->set_faults({});
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (std::chrono::steady_clock::now() < until) {
            run(settings);
            if (!engine.changing() && engine.status() != LiveCrossover::Status::waiting && worker->thread_idle() &&
                engine.banks_held() == 1)
                return true;
            std::this_thread::sleep_for(std::chrono::microseconds(frames * 1000000 / rate));
        }
        return false;
    }
};

// The engine with its worker on another thread (the ThreadSanitizer build's cases): restarts
// while the worker designs, the longest designs under an audio thread faster than real
// time, late and lost jobs and dropped answers. Every output is finite, the last values
// land, and one bank is left.
TEST(ThreadedWorker, RestartsLongDesignsAndLostMessagesRaceNothing)
{
    struct Case {
        const char* name;
        WorkerFaults faults;
        std::int32_t taps;           // the low band's, of the changes
        std::uint32_t restart_every; // runs; 0: never
    };
    using std::chrono::microseconds;
    const Case cases[] = {
        {"restarts while the worker designs", {}, 16001, 7},
        {"the longest designs, free-running audio", {}, max_taps_setting, 0},
        {"late jobs, dropped answers", thread_faults(microseconds(20000), 0, true), 4001, 0},
        {"lost jobs, late, restarts", thread_faults(microseconds(5000), 3, true), 8001, 13},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ThreadRig rig(c.faults);
        LiveSettings settings = bank_with(300.0, 901);
        // Half a second of wall time, whatever the build's speed; a change every 20 runs.
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
        std::uint32_t latencies = 0, latency = rig.engine.latency();
        for (std::uint32_t i = 0; std::chrono::steady_clock::now() < until; ++i) {
            if (i % 20 == 0)
                settings = bank_with(300.0 + i % 1000, c.taps - 2 * std::int32_t(i % 40));
            if (c.restart_every != 0 && i % c.restart_every == c.restart_every - 1) {
                rig.engine.deactivate();
                rig.engine.activate(settings);
            }
            rig.run(settings);
            latencies += rig.engine.latency() != latency;
            latency = rig.engine.latency();
        }
        const LiveSettings last = bank_with(777.0, 1201);
        const auto settling = std::chrono::steady_clock::now();
        EXPECT_TRUE(rig.settle(last));
        EXPECT_EQ(rig.engine.latency(), (scaled_taps(1201, ThreadRig::rate) - 1) / 2);
        std::printf("    %s: %u runs, %u latency changes; settled in %lld ms\n", c.name, rig.runs, latencies,
                    static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                               std::chrono::steady_clock::now() - settling)
                                               .count()));
    }
}

}  // namespace
}  // namespace tessivane::live
