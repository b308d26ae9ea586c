// The band meters' ballistics: a louder peak reads at once, is held for a second whatever the
// run lengths, then falls at 20 dB/s down to the level playing or the floor; the readings stay
// within the floor and the top, and what is not a number reads as silence.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "lv2/peak_meter.h"

namespace tessivane::lv2 {
namespace {

constexpr std::uint32_t rate = 48000;

float magnitude(double decibels) { return static_cast<float>(std::pow(10.0, decibels / 20.0)); }

struct Step {
    float peak;              // the run's largest absolute sample
    std::uint32_t frames;    // the run's length
    float reading;           // in dBFS after it
};

struct Case {
    const char* name;
    std::vector<Step> steps;
};

TEST(PeakMeter, HoldsThenFallsAtItsRate)
{
    const float held = -6.0f;
    const std::vector<Case> cases = {
        {"starts at the floor and jumps to a peak at once",
         {{0.0f, 64, -120.0f}, {magnitude(-20), 64, -20.0f}, {magnitude(-3), 1, -3.0f}}},
        {"holds a second in one run",
         {{magnitude(held), 100, held}, {0.0f, rate, held}, {0.0f, rate / 10, held - 2.0f}}},
        {"holds a second in short runs, then falls 20 dB/s",
         {{magnitude(held), 32, held}, {0.0f, rate / 2, held}, {0.0f, rate / 2, held}, {0.0f, rate / 4, held - 5.0f},
          {0.0f, rate / 4, held - 10.0f}}},
        {"the fall starts within a run that ends the hold",
         {{magnitude(held), 1, held}, {0.0f, rate + rate / 20, held - 1.0f}}},
        {"falls no lower than the level playing",
         {{magnitude(held), 1, held}, {magnitude(-16), rate, held}, {magnitude(-16), rate, -16.0f},
          {magnitude(-16), rate, -16.0f}}},
        {"a quieter peak during the hold leaves the hold as it was",
         {{magnitude(held), 1, held}, {magnitude(-9), rate / 2, held}, {magnitude(-30), rate / 2, held},
          {0.0f, rate / 10, held - 2.0f}}},
        {"a louder peak during the fall holds afresh",
         {{magnitude(held), 1, held}, {0.0f, rate + rate / 2, held - 10.0f}, {magnitude(-12), 1, -12.0f},
          {0.0f, rate - 1, -12.0f}, {0.0f, rate / 5, -16.0f}}},
        {"falls to the floor and stays",
         {{magnitude(held), 1, held}, {0.0f, 10 * rate, -120.0f}, {0.0f, rate, -120.0f}}},
        {"beyond the top reads as the top", {{magnitude(40), 1, 24.0f}, {INFINITY, 1, 24.0f}}},
        {"not a number reads as silence", {{NAN, 64, -120.0f}, {magnitude(held), 1, held}, {NAN, rate, held}}},
        {"quieter than the floor reads as the floor", {{magnitude(-150), 64, -120.0f}, {1e-30f, 1, -120.0f}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PeakMeter meter(rate);
        for (std::size_t i = 0; i < c.steps.size(); ++i) {
            const Step& step = c.steps[i];
            const float reading = meter.update(step.peak, step.frames);
            EXPECT_NEAR(reading, step.reading, 1e-3) << "after step " << i;
            EXPECT_EQ(meter.reading(), reading);
        }
    }
}

// The hold and the fall are counted in frames at the meter's rate.
TEST(PeakMeter, CountsTimeAtItsRate)
{
    for (const std::uint32_t r : {44100u, 96000u, 192000u}) {
        SCOPED_TRACE(r);
        PeakMeter meter(r);
        meter.update(1.0f, 1);
        EXPECT_EQ(meter.update(0.0f, r), 0.0f);
        EXPECT_NEAR(meter.update(0.0f, r / 2), -10.0f, 1e-3);
        meter.reset();
        EXPECT_EQ(meter.reading(), PeakMeter::floor_decibels);
    }
}

}  // namespace
}  // namespace tessivane::lv2
