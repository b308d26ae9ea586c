// The live engine's parts where a fault is silent until it is heard: the input history under
// a reader racing the writer (a torn read must be told apart), a bank brought up part-way
// from the history (it must be the bank that ran from frame 0, bit for bit, from the frame it
// is exact at), and the gain ramp (never beyond its ends, exactly on its target at the end,
// however the runs cut it). And the engine's messages to its worker: every bank sent, parked
// or refused is freed once (the sanitize build's leak check holds the "once").
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <deque>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "dsp/crossover_kernels.h"
#include "live/gain_ramp.h"
#include "live/input_history.h"
#include "live/live_bank.h"
#include "live/live_crossover.h"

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

// The crossover's defaults (the page's): 300 Hz and 2000 Hz, tied, 901/701/301 taps.
BankSettings default_bank()
{
    BankSettings bank;
    bank.taps = {901, 701, 301};
    bank.delays = {0, 0, 0};
    bank.cross_low = bank.cross_mid_low = 300.0;
    bank.cross_high = bank.cross_mid_high = 2000.0;
    bank.adjust = 1;
    return bank;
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

// A worker that takes messages as the host's queue allows: each scheduled job is copied (as
// the host copies it) and run on demand; `refuse` rejects the next messages of the kind.
struct TestWorker {
    LiveCrossover* engine = nullptr;
    std::deque<std::vector<unsigned char>> jobs, answers;
    int refuse_schedules = 0;
    int refuse_answers = 0;

    static bool schedule(void* context, std::uint32_t size, const void* message)
    {
        auto* self = static_cast<TestWorker*>(context);
        if (self->refuse_schedules > 0) {
            --self->refuse_schedules;
            return false;
        }
        const auto* bytes = static_cast<const unsigned char*>(message);
        self->jobs.emplace_back(bytes, bytes + size);
        return true;
    }
    static bool respond(void* context, std::uint32_t size, const void* message)
    {
        auto* self = static_cast<TestWorker*>(context);
        if (self->refuse_answers > 0) {
            --self->refuse_answers;
            return false;
        }
        const auto* bytes = static_cast<const unsigned char*>(message);
        self->answers.emplace_back(bytes, bytes + size);
        return true;
    }
    void work()
    {
        while (!jobs.empty()) {
            const std::vector<unsigned char> job = std::move(jobs.front());
            jobs.pop_front();
            engine->work(std::uint32_t(job.size()), job.data(), respond, this);
        }
        while (!answers.empty()) {
            const std::vector<unsigned char> answer = std::move(answers.front());
            answers.pop_front();
            engine->work_response(std::uint32_t(answer.size()), answer.data());
        }
    }
};

LiveSettings settings_with_mid_low(double frequency)
{
    LiveSettings settings;
    settings.bank = default_bank();
    settings.bank.cross_mid_low = frequency;
    settings.gains = {0.5, 0.5, 0.5, 0.5, 0.5, 0.5};
    return settings;
}

struct EngineRig {
    static constexpr std::uint32_t rate = 48000, frames = 256;
    LiveCrossover engine;
    TestWorker worker;
    std::vector<float> left = std::vector<float>(frames, 0.25f), right = std::vector<float>(frames, -0.25f);
    std::vector<std::vector<float>> out = std::vector<std::vector<float>>(band_channels, std::vector<float>(frames));
    float* outputs[band_channels];

    EngineRig()
    {
        for (int c = 0; c < band_channels; ++c)
            outputs[c] = out[c].data();
        BankSettings largest = default_bank();
        largest.taps = {max_taps_setting, max_taps_setting, max_taps_setting};
        largest.delays = {max_delay_setting, max_delay_setting, max_delay_setting};
        worker.engine = &engine;
        EXPECT_EQ(engine.initialise(rate, settings_with_mid_low(300.0), largest), nullptr);
        engine.use_worker(TestWorker::schedule, &worker);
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
    void drain()
    {
        while (!worker.jobs.empty() || !worker.answers.empty())
            worker.work();
    }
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
    rig.worker.refuse_answers = 1;
    rig.change_to(390.0);
    EXPECT_TRUE(rig.worker.answers.empty());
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

}  // namespace
}  // namespace tessivane::live
