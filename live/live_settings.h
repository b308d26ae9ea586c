// What a live host asks the engine to play, in the host's own terms translated: the bank's
// settings (what a redesign is needed for), per output channel (two per band, lowest band
// first: three-way LowL … HighR) the signed gain it is multiplied by (its band's level and the
// channel's trim, 0 when muted or bypassed, negated when inverted), which ramps instead, and
// the bands summed to mono after the gains.
//
// A bank is the component's three ways (BankSettings, as the three-way plug-in reads its
// seventeen values) or a speaker of two or four ways (SpeakerSettings: its edges, tie, taps and
// delays; its levels, gains and mono flags are the gains' business and shape no bank).
//
// Plain values; any thread.
#ifndef TESSIVANE_LIVE_LIVE_SETTINGS_H
#define TESSIVANE_LIVE_LIVE_SETTINGS_H

#include <array>
#include <cstdint>

#include "dsp/bands.h"
#include "settings/bank_parameters.h"
#include "settings/speaker_settings.h"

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

// The settings one bank is designed from. Trivially copyable: the worker's messages carry it.
struct BankRequest {
    BankRequest() = default;
    // The component's three ways.
    BankRequest(const BankSettings& three) : bank(three) {}  // NOLINT: every three-way caller
    // A speaker of any topology; for three ways its bank becomes the component's settings.
    explicit BankRequest(const SpeakerSettings& speaker_settings);

    int ways() const { return speaker.ways; }

    BankSettings bank{};        // read for three ways
    SpeakerSettings speaker{};  // its ways say the topology; the rest is read for two and four
};

// Two requests ask for the same bank: the same topology and, for two and four ways, the same
// edges in use, tie, taps and delays (levels, gains and mono flags aside).
bool operator==(const BankRequest& a, const BankRequest& b);
inline bool operator!=(const BankRequest& a, const BankRequest& b) { return !(a == b); }

struct LiveSettings {
    BankSettings bank;  // three ways
    std::array<double, most_band_channels> gains{};
    // Two or four ways: the speaker's bank (speaker.ways 3, the default, reads `bank`).
    SpeakerSettings speaker{};
    std::uint32_t mono = 0;  // bit b: band b summed to mono, after the gains

    int ways() const { return speaker.ways; }
    BankRequest request() const { return speaker.ways == band_count ? BankRequest(bank) : BankRequest(speaker); }
};

}  // namespace live

}  // namespace tessivane

#endif
