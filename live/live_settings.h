// What a live host asks the engine to play, in the host's own terms translated: the bank's
// settings (what a redesign is needed for) and per output channel (LowL … HighR) the signed
// gain it is multiplied by (its band's level and the channel's trim, 0 when muted or
// bypassed, negated when inverted), which ramps instead.
//
// Plain values; any thread.
#ifndef TESSIVANE_LIVE_LIVE_SETTINGS_H
#define TESSIVANE_LIVE_LIVE_SETTINGS_H

#include <array>

#include "dsp/bands.h"
#include "settings/bank_parameters.h"

namespace tessivane {

// Two bank settings ask for the same bank.
inline bool operator==(const BankSettings& a, const BankSettings& b)
{
    return a.taps == b.taps && a.delays == b.delays && a.cross_low == b.cross_low &&
           a.cross_mid_low == b.cross_mid_low && a.cross_mid_high == b.cross_mid_high &&
           a.cross_high == b.cross_high && a.adjust == b.adjust;
}
inline bool operator!=(const BankSettings& a, const BankSettings& b) { return !(a == b); }

namespace live {

struct LiveSettings {
    BankSettings bank;
    std::array<double, band_channels> gains{};
};

}  // namespace live

}  // namespace tessivane

#endif
