// The bank designer on its own, driven as the live engine drives it (take_finished, then
// request, then the run's frames), with the bank the engine heads for in the test's hand: the
// timing of a resend and of the back-off, counted to the frame, and which of several
// finished designs plays. Through the engine these show only as a change landing a little
// sooner or later, or as one bank more or less, which its tests' bounds allow.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "dsp/memory.h"
#include "live/bank_designer.h"
#include "tests/default_bank.h"
#include "tests/support/live_fake_worker.h"

namespace tessivane::live {
namespace {

using test_support::LiveFakeWorker;

constexpr std::uint32_t rate = 8000;

// Short filters, told apart by their mid-low edge.
BankSettings bank_at(double mid_low)
{
    BankSettings bank = default_bank();
    bank.taps = {101, 101, 101};
    bank.cross_mid_low = mid_low;
    return bank;
}

struct DesignerRig {
    InputHistory history;
    BankDesigner designer;
    LiveFakeWorker worker{designer};
    std::unique_ptr<LiveBank> heading;  // the bank the engine heads for
    std::uint64_t frames = 0;           // run so far
    std::vector<float> silence = std::vector<float>(InputHistory::max_piece);
    std::vector<double> stereo = std::vector<double>(2 * std::size_t(InputHistory::max_piece));

    DesignerRig()
    {
        EXPECT_TRUE(history.allocate(LiveBank::max_lead(1024) + rate + 2 * InputHistory::max_piece));
        designer.prepare(rate, history);
        designer.use_worker(LiveFakeWorker::send, &worker);
        heading = designer.first_bank(bank_at(300.0));
        designer.new_epoch();
        designer.restart(heading->settings(), heading);
    }

    // One run of `length` frames asking for `requested`, with room for a new bank or not:
    // the bank the designer hands over, if any.
    std::unique_ptr<LiveBank> run(const BankSettings& requested, bool room = true, std::uint32_t length = 100)
    {
        std::unique_ptr<LiveBank> taken = designer.take_finished(*heading, requested, room);
        // A bank taken heads from now on, as the engine's transition to it starts at once.
        std::unique_ptr<LiveBank> here = designer.request(taken ? *taken : *heading, requested, room && !taken);
        for (std::uint32_t at = 0; at < length;) {
            const std::uint32_t piece = std::min(length - at, InputHistory::max_piece);
            history.write(silence.data(), silence.data(), piece, stereo.data());
            at += piece;
        }
        designer.ran(length);
        frames += length;
        return taken ? std::move(taken) : std::move(here);
    }
    // The bank handed over becomes the one the engine heads for; the one before is buried.
    void play(std::unique_ptr<LiveBank> bank)
    {
        ASSERT_TRUE(bank);
        designer.bury(std::move(heading));
        heading = std::move(bank);
    }
};

// A request the worker never begins goes again, the same bytes, in the first run that starts
// more than resend_seconds after it was sent, and again as long after that; whichever copy
// the worker reaches first is designed, and the other is not designed again.
TEST(BankDesigner, ARequestNeverBegunIsSentAgainAfterTheResendTimeAndDesignedOnce)
{
    const auto resend = std::uint64_t(resend_seconds * rate);
    const std::uint32_t lengths[] = {1, 3, 256, 1000, 16000};
    for (const std::uint32_t length : lengths) {
        SCOPED_TRACE(::testing::Message() << "runs of " << length << " frames");
        DesignerRig rig;
        const BankSettings wanted = bank_at(500.0);
        rig.run(wanted, true, length);
        ASSERT_EQ(rig.worker.jobs_waiting(), 1u);
        std::vector<std::uint64_t> sent_at;  // the frames run when each copy went
        while (rig.frames < 3 * resend + 2 * std::uint64_t(length)) {
            const std::uint64_t at = rig.frames;
            rig.run(wanted, true, length);
            if (rig.worker.jobs_waiting() > 1 + sent_at.size())
                sent_at.push_back(at);
        }
        // Sent at frame 0; again in the first run beginning more than `resend` frames later.
        const std::uint64_t first = (resend / length + 1) * length;
        ASSERT_GE(sent_at.size(), 2u);
        EXPECT_EQ(sent_at[0], first);
        EXPECT_EQ(sent_at[1], first + (resend / length + 1) * length);
        const auto& jobs = rig.worker.jobs();
        for (std::size_t i = 1; i < jobs.size(); ++i) {
            ASSERT_EQ(jobs[i].size, jobs[0].size);
            EXPECT_EQ(std::memcmp(jobs[i].body.data(), jobs[0].body.data(), jobs[0].size), 0) << "copy " << i;
        }
        // Every copy runs: one bank, and nothing in flight once it is taken.
        rig.worker.drain();
        EXPECT_EQ(rig.designer.banks_held(), 1u);
        std::unique_ptr<LiveBank> bank = rig.run(wanted, true, length);
        ASSERT_TRUE(bank);
        EXPECT_TRUE(bank->settings() == wanted);
        EXPECT_FALSE(rig.designer.busy());
    }
}

// Memory short: each failure of the same values waits twice as long as the one before for
// its retry, from retry_seconds up to retry_most_seconds; other values go at once and start
// the back-off afresh; once memory allows, the retry lands.
std::atomic<bool> memory_short{false};
bool allow_allocation(std::size_t) { return !memory_short.load(); }

TEST(BankDesigner, AFailedDesignIsRetriedAfterABackOffDoublingUpToItsCap)
{
    struct Case {
        const char* name;
        std::vector<double> first_waits;  // seconds from each failure of the first values to its retry
        std::vector<double> other_waits;  // the same for other values asked for half a second
                                          // after the last retry of the first (none: never)
    };
    const Case cases[] = {
        {"the same values", {1, 2, 4, 8, 16, 32, 60, 60}, {}},
        {"other values part-way", {1, 2}, {1, 2}},
    };
    constexpr std::uint32_t length = 100;
    const auto waits_between = [](const std::vector<std::uint64_t>& sent) {
        std::vector<double> waits;
        // A failure is seen in the run after its job ran, so each retry comes a run later.
        for (std::size_t i = 1; i < sent.size(); ++i)
            waits.push_back(double(sent[i] - sent[i - 1] - length) / rate);
        return waits;
    };
    set_allocation_hook(allow_allocation);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DesignerRig rig;
        const BankSettings first = bank_at(500.0), other = bank_at(600.0);
        const std::size_t first_sends = c.first_waits.size() + 1;
        const std::size_t other_sends = c.other_waits.empty() ? 0 : c.other_waits.size() + 1;
        std::vector<std::uint64_t> first_sent, other_sent;  // the frames run when each request went
        std::uint64_t changed_at = 0;
        bool changed = false;
        memory_short = true;
        while (first_sent.size() < first_sends || other_sent.size() < other_sends) {
            if (!changed && other_sends != 0 && first_sent.size() == first_sends &&
                rig.frames >= first_sent.back() + rate / 2) {
                changed = true;
                changed_at = rig.frames;
            }
            const std::uint64_t before = rig.worker.scheduled, at = rig.frames;
            rig.run(changed ? other : first, true, length);
            if (rig.worker.scheduled != before)
                (changed ? other_sent : first_sent).push_back(at);
            rig.worker.work();  // the design runs, and fails, at once
            ASSERT_LT(rig.frames, std::uint64_t(400) * rate) << "the retries stopped";
        }
        EXPECT_EQ(waits_between(first_sent), c.first_waits);
        EXPECT_EQ(waits_between(other_sent), c.other_waits);
        if (changed) {
            EXPECT_EQ(other_sent.front(), changed_at) << "other values wait for no back-off";
        }
        memory_short = false;
        const BankSettings& wanted = changed ? other : first;
        std::unique_ptr<LiveBank> bank;
        for (const std::uint64_t until = rig.frames + std::uint64_t(61 * rate); !bank && rig.frames < until;) {
            bank = rig.run(wanted, true, length);
            rig.worker.work();
        }
        ASSERT_TRUE(bank) << "the retry never landed";
        EXPECT_TRUE(bank->settings() == wanted);
    }
    set_allocation_hook(nullptr);
}

// Which finished bank plays: the newest of several waiting, never one older than the bank
// the engine heads for, never one for values it heads for already, never one whose request
// was overtaken before the worker reached it.
TEST(BankDesigner, TheNewestWantedBankPlaysAndTheOthersAreBuried)
{
    const BankSettings first = bank_at(300.0), a = bank_at(400.0), b = bank_at(500.0);
    struct Case {
        const char* name;
        std::function<std::unique_ptr<LiveBank>(DesignerRig&)> steps;  // the bank handed over at the end
        const BankSettings* plays;                                     // null: none
        std::size_t held_after;  // banks in the mailbox and graveyard once the worker has run
    };
    const Case cases[] = {
        {"two finished while a transition runs: the newer plays",
         [&](DesignerRig& rig) {
             rig.run(a, false);
             rig.worker.work();
             rig.run(b, false);  // a waits (no room); b is asked for
             rig.worker.work();
             return rig.run(b, true);
         },
         &b, 1},  // a stays until the next run sees it is older than b
        {"the older one is buried once the newer heads",
         [&](DesignerRig& rig) {
             rig.run(a, false);
             rig.worker.work();
             rig.run(b, false);
             rig.worker.work();
             rig.play(rig.run(b, true));
             rig.worker.work();  // frees the bank that played before
             std::unique_ptr<LiveBank> none = rig.run(b, true);
             rig.worker.work();
             return none;
         },
         nullptr, 0},
        {"the host went back to the values that play",
         [&](DesignerRig& rig) {
             rig.run(a);
             rig.worker.work();
             std::unique_ptr<LiveBank> none = rig.run(first);
             rig.worker.work();
             return none;
         },
         nullptr, 0},
        {"a request overtaken across a restart is not designed",
         [&](DesignerRig& rig) {
             rig.run(a);  // its job waits
             rig.designer.new_epoch();
             rig.history.reset();
             rig.designer.restart(first, rig.heading);
             rig.run(b);  // a newer request, queued behind the first
             rig.worker.work();
             return rig.run(b);
         },
         &b, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DesignerRig rig;
        const std::unique_ptr<LiveBank> bank = c.steps(rig);
        if (c.plays == nullptr) {
            EXPECT_FALSE(bank);
        } else {
            ASSERT_TRUE(bank);
            EXPECT_TRUE(bank->settings() == *c.plays);
        }
        EXPECT_EQ(rig.designer.banks_held(), c.held_after);
        rig.worker.drain();
    }
}

}  // namespace
}  // namespace tessivane::live
