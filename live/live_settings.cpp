/*
 * Builds the request a bank is designed from and tells whether two requests ask for the same bank,
 * looking only at the half (bank or speaker) that their topology reads.
 */
#include "live/live_settings.h"

namespace tessivane::live {

BankRequest::BankRequest(const SpeakerSettings& speaker_settings) : speaker(speaker_settings)
{
    // For two or four ways the bank keeps its defaults, and the comparison below passes over it.
    if (speaker.ways != band_count)
        return;
    // The component's settings, value for value (settings/speaker_settings.h keeps them so).
    bank.cross_low = speaker.edges[0];
    bank.cross_mid_low = speaker.edges[1];
    bank.cross_mid_high = speaker.edges[2];
    bank.cross_high = speaker.edges[3];
    bank.adjust = speaker.adjust;
    for (int b = 0; b < band_count; ++b) {
        bank.taps[static_cast<std::size_t>(b)] = speaker.band(b).taps;
        bank.delays[static_cast<std::size_t>(b)] = speaker.band(b).delay;
    }
}

bool operator==(const BankRequest& a, const BankRequest& b)
{
    if (a.ways() != b.ways())
        return false;
    if (a.ways() == band_count)
        return a.bank == b.bank;
    const int ways = a.ways();
    if (a.speaker.adjust != b.speaker.adjust)
        return false;
    // Each of the ways - 1 crossovers has two edges: two ways compare edges 0 and 1, four ways
    // edges 0 to 5.
    for (int e = 0; e < 2 * (ways - 1); ++e)
        if (a.speaker.edges[static_cast<std::size_t>(e)] != b.speaker.edges[static_cast<std::size_t>(e)])
            return false;
    for (int band = 0; band < ways; ++band)
        if (a.speaker.band(band).taps != b.speaker.band(band).taps ||
            a.speaker.band(band).delay != b.speaker.band(band).delay)
            return false;
    return true;
}

}  // namespace tessivane::live
