/*
 * Joins a band's name with a key word or an edge's side, the naming style deciding the separators
 * and, for band settings, the order; whatever the topology lacks yields an empty string.
 */
#include "settings/speaker_keys.h"

#include "dsp/band_design.h"

namespace tessivane {

namespace {

const char* key_word(BandKey key)
{
    switch (key) {
    case BandKey::taps:
        return "taps";
    case BandKey::delay:
        return "delay";
    case BandKey::level:
        return "level";
    case BandKey::gain:
        return "gain";
    case BandKey::mono:
        return "mono";
    }
    return "";
}

}  // namespace

std::string band_key(int ways, int band, BandKey key, SettingNames names)
{
    const char* name = band_name(ways, band);
    if (name == nullptr)
        return "";
    if (names == SettingNames::lv2)
        return std::string(key_word(key)) + "_" + name;
    return std::string(name) + "." + key_word(key);
}

std::string edge_key(int ways, int edge, SettingNames names)
{
    if (!valid_band_count(ways) || edge < 0 || edge >= 2 * (ways - 1))
        return "";
    // Edge 3 of four ways: band (3 + 1) / 2 = 2, an inner band, and odd, so "crossover.mid-low".
    const int band = edge_band(edge);
    const bool outer = band == 0 || band == ways - 1;
    const bool lv2 = names == SettingNames::lv2;
    // The check above rules out a null band_name, which must not be appended to a string.
    std::string key = std::string(lv2 ? "cross_" : "crossover.") + band_name(ways, band);
    if (!outer)
        key += std::string(lv2 ? "_" : "-") + (is_lower_edge(edge) ? "low" : "high");
    return key;
}

}  // namespace tessivane
