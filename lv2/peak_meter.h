// A peak meter's ballistics, as a band's meter port shows them: the reading jumps up to any
// louder peak at once, holds it for hold_seconds, then falls at fall_decibels_per_second
// until a louder peak comes or it reaches the floor. Readings are in dBFS (1.0 is 0 dBFS),
// from floor_decibels to top_decibels: silence reads as the floor, anything louder than the
// top as the top.
//
// The meter is told each run's peak (the largest absolute sample it wrote), so it counts in
// runs: a peak is taken as if at the end of its run, and the hold and the fall are measured
// in frames, the same for any run length.
//
// Plain value; no allocation, one logarithm per update; one thread at a time.
#ifndef TESSIVANE_LV2_PEAK_METER_H
#define TESSIVANE_LV2_PEAK_METER_H

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace tessivane::lv2 {

class PeakMeter {
public:
    static constexpr float floor_decibels = -120.0f;
    static constexpr float top_decibels = 24.0f;
    static constexpr double hold_seconds = 1.0;
    static constexpr double fall_decibels_per_second = 20.0;

    // The rate in Hz, for the hold and the fall; the meter starts at the floor.
    explicit PeakMeter(std::uint32_t rate = 48000)
        : hold_frames_(static_cast<std::uint64_t>(hold_seconds * rate + 0.5)),
          fall_per_frame_(fall_decibels_per_second / std::max<std::uint32_t>(rate, 1))
    {
    }

    // Back to the floor, nothing held.
    void reset()
    {
        reading_ = floor_decibels;
        held_ = 0;
    }

    // The largest absolute sample of a run of `frames` frames; a value that is not a number
    // counts as silence. Returns the new reading.
    float update(float peak, std::uint32_t frames)
    {
        const float level = decibels(peak);
        if (level >= reading_) {
            reading_ = level;
            held_ = hold_frames_;
            return reading_;
        }
        if (held_ >= frames) {
            held_ -= frames;
            return reading_;
        }
        const std::uint64_t falling = frames - held_;
        held_ = 0;
        reading_ = std::max(static_cast<float>(reading_ - fall_per_frame_ * static_cast<double>(falling)), level);
        return reading_;
    }

    float reading() const { return reading_; }

    // A sample's magnitude in dBFS, within floor … top.
    static float decibels(float peak)
    {
        // The floor's magnitude: anything quieter, zero and NaN included, reads as the floor.
        constexpr float floor_magnitude = 1e-6f;
        static_assert(floor_decibels == -120.0f, "floor_magnitude is 10^(floor_decibels / 20)");
        if (!(peak > floor_magnitude))
            return floor_decibels;
        return std::min(20.0f * std::log10(peak), top_decibels);
    }

private:
    std::uint64_t hold_frames_;
    double fall_per_frame_;
    float reading_ = floor_decibels;
    std::uint64_t held_ = 0;
};

}  // namespace tessivane::lv2

#endif
