// A band gain that moves to a new value in a straight line over a fixed number of frames, so
// that a level, mute or polarity change is never heard as a step.
#ifndef TESSIVANE_LIVE_GAIN_RAMP_H
#define TESSIVANE_LIVE_GAIN_RAMP_H

#include <cstdint>

namespace tessivane::live {

class GainRamp {
public:
    // Sets the value at once, no ramp.
    void jump(double value)
    {
        value_ = target_ = value;
        remaining_ = 0;
    }
    // Starts a ramp of `frames` frames from the present value; a target already set changes
    // nothing.
    void aim(double target, std::uint32_t frames)
    {
        if (target == target_)
            return;
        target_ = target;
        remaining_ = frames;
        step_ = (target - value_) / frames;
    }
    bool ramping() const { return remaining_ != 0; }
    double value() const { return value_; }
    // The value for the present frame, then one frame on.
    double next()
    {
        const double now = value_;
        if (remaining_ != 0)
            value_ = --remaining_ == 0 ? target_ : value_ + step_;
        return now;
    }

private:
    double value_ = 0.0;
    double target_ = 0.0;
    double step_ = 0.0;
    std::uint32_t remaining_ = 0;
};

}  // namespace tessivane::live

#endif
