/*
 * Turns a speaker's settings into a stored image, reads one back, and works out the control port
 * values that play them. The image writer and reader both walk the list speaker_fields builds for
 * a number of ways, so record names, order, kinds and ranges are decided in one place. Field by
 * field they reach the settings through field_value and set_field_value, with a double as the
 * common carrier. The port values take a separate path, from the settings straight to the
 * topology's port table.
 */
#include "settings/speaker_image.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "ports/topology_ports.h"
#include "settings/page_units.h"
#include "settings/settings_format.h"
#include "settings/settings_schema.h"
#include "settings/speaker_keys.h"
#include "settings/stored_ranges.h"

namespace tessivane {

using Field = SpeakerField;

std::vector<SpeakerField> speaker_fields(int ways)
{
    // An unsupported number of ways yields no fields, so speaker_image then writes an empty image.
    if (!valid_band_count(ways))
        return {};
    // Ranges come from the role's entry at index 0, so all bands share one range per role, and so
    // do all edges.
    const auto range = [](SettingRole role) { return stored_range(setting_entry(role, 0)); };
    std::vector<Field> fields;
    // Lowest and highest are both `ways`, so the reader's range check also ties an image to its
    // topology: a stored 2 read as a 4-way image is out_of_range.
    fields.push_back({"ways", false, double(ways), double(ways), nullptr, -1, Field::ways, 0});
    const auto add = [&](std::string name, SettingRole role, int band, Field::What what, int edge) {
        const SettingEntry& entry = setting_entry(role, 0);
        const StoredRange r = range(role);
        fields.push_back({std::move(name), entry.kind == SettingKind::real, r.lowest, r.highest, &entry, band, what, edge});
    };
    add("adjust", SettingRole::tie, -1, Field::adjust, 0);
    // Each of the ways - 1 crossovers has two edges: 2 for two ways, 6 for four.
    for (int e = 0; e < 2 * (ways - 1); ++e)
        add(edge_key(ways, e, SettingNames::command_line), SettingRole::edge, -1, Field::edge, e);
    for (int b = 0; b < ways; ++b) {
        const auto key = [&](BandKey k) { return band_key(ways, b, k, SettingNames::command_line); };
        add(key(BandKey::taps), SettingRole::taps, b, Field::taps, 0);
        add(key(BandKey::delay), SettingRole::delay, b, Field::delay, 0);
        add(key(BandKey::level), SettingRole::level, b, Field::level, 0);
        add(key(BandKey::gain), SettingRole::gain, b, Field::gain, 0);
        // Mono has no schema entry, so its range, 0 to 1, and its integer kind are given here.
        fields.push_back({key(BandKey::mono), false, 0, 1, nullptr, b, Field::mono, 0});
    }
    return fields;
}

double field_value(const SpeakerSettings& s, const SpeakerField& f)
{
    switch (f.what) {
    case Field::ways:
        return s.ways;
    case Field::adjust:
        return s.adjust;
    case Field::edge:
        return s.edges[static_cast<std::size_t>(f.edge_index)];
    case Field::taps:
        return s.band(f.band).taps;
    case Field::delay:
        return s.band(f.band).delay;
    case Field::level:
        return s.band(f.band).level;
    case Field::gain:
        return s.band(f.band).gain;
    case Field::mono:
        return s.band(f.band).mono ? 1 : 0;
    }
    return 0;
}

void set_field_value(SpeakerSettings& s, const SpeakerField& f, double v)
{
    // Runs for every field, the gain included, so `v` must fit an int32 whatever the field:
    // converting a double beyond that range is undefined. Range-check before calling, as
    // read_speaker_image does.
    const auto whole = static_cast<std::int32_t>(v);
    switch (f.what) {
    case Field::ways:
        s.ways = whole;
        break;
    case Field::adjust:
        s.adjust = whole;
        break;
    case Field::edge:
        s.edges[static_cast<std::size_t>(f.edge_index)] = whole;
        break;
    case Field::taps:
        s.band(f.band).taps = whole;
        break;
    case Field::delay:
        s.band(f.band).delay = whole;
        break;
    case Field::level:
        s.band(f.band).level = whole;
        break;
    case Field::gain:
        s.band(f.band).gain = v;
        break;
    case Field::mono:
        s.band(f.band).mono = whole != 0;
        break;
    }
}

std::vector<unsigned char> speaker_image(const SpeakerSettings& speaker)
{
    std::vector<unsigned char> image;
    const auto write = [&](const void* bytes, std::uint32_t count) {
        const auto* b = static_cast<const unsigned char*>(bytes);
        image.insert(image.end(), b, b + count);
    };
    for (const Field& f : speaker_fields(speaker.ways)) {
        // Sized for the larger kind; an integer fills and writes only the first four bytes.
        unsigned char data[real_data_size];
        if (f.real)
            put_real(data, field_value(speaker, f));
        else
            put_integer(data, static_cast<std::int32_t>(field_value(speaker, f)));
        write_record(write, f.name, data, static_cast<std::uint32_t>(f.real ? real_data_size : integer_data_size));
    }
    return image;
}

// Stricter than the reader described for the seventeen settings: an unknown name or a repeated key
// makes the image damaged. Records may come in any order.
ImageFault read_speaker_image(const unsigned char* image, std::size_t size, int ways, SpeakerSettings& speaker)
{
    if (!valid_band_count(ways))
        return ImageFault::damaged;
    const std::vector<Field> fields = speaker_fields(ways);
    std::vector<bool> seen(fields.size(), false);
    // Values gather in this copy, so a failure at any record leaves the caller's `speaker`
    // untouched.
    SpeakerSettings read = default_speaker_settings(ways);
    for (std::size_t at = 0; at < size;) {
        RecordView record;
        // A whole record moves `at` forward by at least its two length fields, so the loop ends.
        // One to three stray bytes at the end cannot hold a name length and count as damage.
        if (read_record(image, size, at, record) != RecordRead::whole)
            return ImageFault::damaged;
        std::size_t i = 0;
        while (i < fields.size() && fields[i].name != record.key())
            ++i;
        // The bound is tested first, because seen[i] does not exist for an unknown name.
        if (i == fields.size() || seen[i])
            return ImageFault::damaged;  // a record of no setting of this topology, or one twice
        const Field& f = fields[i];
        // Must come before the value is decoded, since get_real reads eight bytes and get_integer
        // four.
        if (record.data_length != (f.real ? real_data_size : integer_data_size))
            return ImageFault::wrong_length;
        const double v = f.real ? get_real(record.data) : get_integer(record.data);
        // NaN compares false with both bounds, so the range tests alone would let it through.
        if (!std::isfinite(v) || v < f.lowest || v > f.highest)
            return ImageFault::out_of_range;
        set_field_value(read, f, v);
        seen[i] = true;
    }
    // An empty image skips the loop and ends here as missing.
    for (const bool s : seen)
        if (!s)
            return ImageFault::missing;
    speaker = read;
    return ImageFault::none;
}

SpeakerPorts speaker_ports(const SpeakerSettings& speaker)
{
    SpeakerPorts out;
    // Three ways get no ports from here, nor does a topology without a port table.
    const lv2::TopologyPorts* p = speaker.ways == 3 ? nullptr : lv2::topology_ports(speaker.ways);
    if (p == nullptr)
        return out;
    const auto put = [&](std::uint32_t port, double value) {
        out.ports.push_back({p->port(port).symbol, static_cast<float>(value)});
    };
    const SpeakerSettings defaults = default_speaker_settings(speaker.ways);
    for (int e = 0; e < p->edge_count(); ++e)
        put(p->first_edge + static_cast<std::uint32_t>(e), speaker.edges[static_cast<std::size_t>(e)]);
    put(p->adjust, is_tied(speaker.adjust) ? 1.0 : 0.0);
    const auto bands = static_cast<std::uint32_t>(speaker.ways);
    for (std::uint32_t b = 0; b < bands; ++b)
        put(p->first_taps + b, speaker.band(int(b)).taps);
    for (std::uint32_t b = 0; b < bands; ++b)
        put(p->first_delay + b, speaker.band(int(b)).delay);
    for (std::uint32_t b = 0; b < bands; ++b) {
        const SpeakerBand& band = speaker.band(int(b));
        const double magnitude = std::fabs(band.gain);
        // A muted band keeps its stored level, as a gain of 0 matches no step and its logarithm
        // has no finite value.
        std::int32_t position = band.level;
        if (band.gain != 0.0) {
            // The gain the level port gives at a position, as the plug-in reads it: the
            // topology's default gain at the default position, the slider's elsewhere.
            const auto port_gain = [&](std::int32_t at) {
                return at == defaults.band(int(b)).level ? defaults.band(int(b)).gain : level_to_gain(at);
            };
            const auto close = [&](std::int32_t at) {
                return std::fabs(port_gain(at) - magnitude) <= level_step_tolerance * magnitude;
            };
            // The stored level is tried first and kept if it plays the gain. Otherwise the search
            // compares logarithms, which is distance in dB; on a tie the lower position stays. A
            // gain of 0.25 (about -12.04 dB) goes to position 24, whose gain of about 0.2512 is
            // outside the tolerance, so `exact` becomes false.
            if (!close(position)) {
                std::int32_t nearest = 0;
                for (std::int32_t at = 0; at <= highest_level_position; ++at)
                    if (std::fabs(std::log(port_gain(at) / magnitude)) < std::fabs(std::log(port_gain(nearest) / magnitude)))
                        nearest = at;
                position = nearest;
                // One inexact band makes the whole inexact, whatever the bands after it.
                if (!close(position))
                    out.exact = false;
            }
        }
        put(p->first_level + b, level_port_value(position));
    }
    for (std::uint32_t b = 0; b < bands; ++b)
        put(p->first_mute + b, speaker.band(int(b)).gain == 0.0 ? 1.0 : 0.0);
    // signbit also sees the sign of -0, so a band muted with that value sets both its mute and its
    // invert port.
    for (std::uint32_t b = 0; b < bands; ++b)
        put(p->first_invert + b, std::signbit(speaker.band(int(b)).gain) ? 1.0 : 0.0);
    for (std::uint32_t b = 0; b < bands; ++b)
        put(p->first_mono + b, speaker.band(int(b)).mono ? 1.0 : 0.0);
    return out;
}

}  // namespace tessivane
