#include "settings/speaker_settings.h"

#include "settings/band_reach.h"
#include "settings/bank_parameters.h"
#include "settings/crossover_edges.h"

namespace tessivane {

namespace {

// Where two- and four-way speakers start. The tap counts make slopes as steep as the three-way
// defaults' at their edges (a transition's width goes with rate / taps: the low-pass takes
// about 270000 / its edge in Hz, a band-pass 210000 / its lower edge, the high-pass
// 602000 / its edge, as 901, 701 and 301 do at 300 Hz and 2 kHz). That is two to nine times
// the shortest count that reaches each edge (shortest_reaching_taps at 44100 Hz), so the
// defaults warn of nothing at any rate.
struct Topology {
    int ways;
    std::array<std::int32_t, most_bands - 1> crossovers;
    std::array<std::int32_t, most_bands> taps;
};
constexpr Topology two_way{2, {2000}, {701, 301}};
constexpr Topology four_way{4, {80, 500, 3000}, {3381, 2629, 421, 201}};

SpeakerSettings topology_defaults(const Topology& topology)
{
    SpeakerSettings speaker;
    speaker.ways = topology.ways;
    for (int k = 0; k + 1 < topology.ways; ++k)
        speaker.set_crossover(k, topology.crossovers[static_cast<std::size_t>(k)]);
    for (int b = 0; b < topology.ways; ++b)
        speaker.band(b).taps = topology.taps[static_cast<std::size_t>(b)];
    return speaker;
}

}  // namespace

std::int32_t SpeakerSettings::crossover(int k) const
{
    BandLayout layout;
    layout.bands = ways;
    layout.tie = true;
    return edges[static_cast<std::size_t>(upper_edge_index(layout, k))];
}

void SpeakerSettings::set_crossover(int k, std::int32_t hz)
{
    edges[static_cast<std::size_t>(2 * k)] = hz;
    edges[static_cast<std::size_t>(2 * k + 1)] = hz;
}

SpeakerSettings default_speaker_settings(int ways)
{
    if (ways == 2)
        return topology_defaults(two_way);
    if (ways == 4)
        return topology_defaults(four_way);
    return three_way_speaker(default_setting_values());
}

SpeakerSettings three_way_speaker(const SettingValues& values)
{
    SpeakerSettings speaker;
    speaker.ways = band_count;
    for (int e = 0; e < 4; ++e)
        speaker.edges[static_cast<std::size_t>(e)] =
            static_cast<std::int32_t>(setting_value(values, SettingRole::edge, e));
    for (int b = 0; b < band_count; ++b) {
        SpeakerBand& band = speaker.band(b);
        band.taps = static_cast<std::int32_t>(setting_value(values, SettingRole::taps, b));
        band.delay = static_cast<std::int32_t>(setting_value(values, SettingRole::delay, b));
        band.level = static_cast<std::int32_t>(setting_value(values, SettingRole::level, b));
        band.gain = setting_value(values, SettingRole::gain, b);
        band.mono = false;
    }
    speaker.adjust = static_cast<std::int32_t>(setting_value(values, SettingRole::tie));
    return speaker;
}

SettingValues three_way_values(const SpeakerSettings& speaker)
{
    SettingValues values{};
    const auto set = [&](SettingRole role, int index, double value) {
        values[static_cast<std::size_t>(schema_index(role, index))] = value;
    };
    for (int e = 0; e < 4; ++e)
        set(SettingRole::edge, e, speaker.edges[static_cast<std::size_t>(e)]);
    for (int b = 0; b < band_count; ++b) {
        const SpeakerBand& band = speaker.band(b);
        set(SettingRole::taps, b, band.taps);
        set(SettingRole::delay, b, band.delay);
        set(SettingRole::level, b, band.level);
        set(SettingRole::gain, b, band.gain);
    }
    set(SettingRole::tie, 0, speaker.adjust);
    return values;
}

BandLayout speaker_layout(const SpeakerSettings& speaker, std::uint32_t rate)
{
    BandLayout layout;
    layout.bands = valid_band_count(speaker.ways) ? speaker.ways : default_ways;
    layout.tie = is_tied(speaker.adjust);
    for (std::size_t e = 0; e < layout.edges.size(); ++e)
        layout.edges[e] = speaker.edges[e];
    for (int b = 0; b < layout.bands; ++b) {
        layout.taps[static_cast<std::size_t>(b)] = scaled_taps(speaker.band(b).taps, rate);
        layout.delays[static_cast<std::size_t>(b)] = scaled_delay(speaker.band(b).delay, rate);
    }
    return layout;
}

std::uint32_t mono_bands(const SpeakerSettings& speaker)
{
    std::uint32_t mask = 0;
    for (int b = 0; b < speaker.ways && b < most_bands; ++b)
        if (speaker.band(b).mono)
            mask |= 1u << b;
    return mask;
}

}  // namespace tessivane
