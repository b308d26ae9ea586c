#include "lv2/speaker_state.h"

#include <cmath>
#include <string>

#include "settings/settings_format.h"
#include "settings/settings_schema.h"
#include "settings/speaker_keys.h"
#include "settings/stored_ranges.h"

namespace tessivane::lv2 {

namespace {

// One record of a speaker image: its name, whether it is a double, the range it is read
// through and where its value lives.
struct Field {
    std::string name;
    bool real;
    double lowest, highest;
    int band;  // -1 for the speaker's own: ways, adjust, an edge
    enum What { ways, adjust, edge, taps, delay, level, gain, mono } what;
    int edge_index;
};

std::vector<Field> fields_of(int ways)
{
    const auto range = [](SettingRole role) { return stored_range(setting_entry(role, 0)); };
    std::vector<Field> fields;
    fields.push_back({"ways", false, double(ways), double(ways), -1, Field::ways, 0});
    const StoredRange tie = range(SettingRole::tie);
    fields.push_back({"adjust", false, tie.lowest, tie.highest, -1, Field::adjust, 0});
    const StoredRange edge = range(SettingRole::edge);
    for (int e = 0; e < 2 * (ways - 1); ++e)
        fields.push_back({edge_key(ways, e, SettingNames::command_line), false, edge.lowest, edge.highest, -1,
                          Field::edge, e});
    for (int b = 0; b < ways; ++b) {
        const auto key = [&](BandKey k) { return band_key(ways, b, k, SettingNames::command_line); };
        const StoredRange taps = range(SettingRole::taps), delay = range(SettingRole::delay),
                          level = range(SettingRole::level), gain = range(SettingRole::gain);
        fields.push_back({key(BandKey::taps), false, taps.lowest, taps.highest, b, Field::taps, 0});
        fields.push_back({key(BandKey::delay), false, delay.lowest, delay.highest, b, Field::delay, 0});
        fields.push_back({key(BandKey::level), false, level.lowest, level.highest, b, Field::level, 0});
        fields.push_back({key(BandKey::gain), true, gain.lowest, gain.highest, b, Field::gain, 0});
        fields.push_back({key(BandKey::mono), false, 0, 1, b, Field::mono, 0});
    }
    return fields;
}

double value_of(const SpeakerSettings& s, const Field& f)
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

void set_value(SpeakerSettings& s, const Field& f, double v)
{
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

}  // namespace

std::vector<unsigned char> speaker_image(const SpeakerSettings& speaker)
{
    std::vector<unsigned char> image;
    const auto write = [&](const void* bytes, std::uint32_t count) {
        const auto* b = static_cast<const unsigned char*>(bytes);
        image.insert(image.end(), b, b + count);
    };
    for (const Field& f : fields_of(speaker.ways)) {
        unsigned char data[real_data_size];
        if (f.real)
            put_real(data, value_of(speaker, f));
        else
            put_integer(data, static_cast<std::int32_t>(value_of(speaker, f)));
        write_record(write, f.name, data, static_cast<std::uint32_t>(f.real ? real_data_size : integer_data_size));
    }
    return image;
}

ImageFault read_speaker_image(const unsigned char* image, std::size_t size, int ways, SpeakerSettings& speaker)
{
    if (!valid_band_count(ways))
        return ImageFault::damaged;
    const std::vector<Field> fields = fields_of(ways);
    std::vector<bool> seen(fields.size(), false);
    SpeakerSettings read = default_speaker_settings(ways);
    for (std::size_t at = 0; at < size;) {
        RecordView record;
        if (read_record(image, size, at, record) != RecordRead::whole)
            return ImageFault::damaged;
        std::size_t i = 0;
        while (i < fields.size() && fields[i].name != record.key())
            ++i;
        if (i == fields.size() || seen[i])
            return ImageFault::damaged;  // a record of no setting of this topology, or one twice
        const Field& f = fields[i];
        if (record.data_length != (f.real ? real_data_size : integer_data_size))
            return ImageFault::wrong_length;
        const double v = f.real ? get_real(record.data) : get_integer(record.data);
        if (!std::isfinite(v) || v < f.lowest || v > f.highest)
            return ImageFault::out_of_range;
        set_value(read, f, v);
        seen[i] = true;
    }
    for (const bool s : seen)
        if (!s)
            return ImageFault::missing;
    speaker = read;
    return ImageFault::none;
}

int SpeakerState::group_of(std::uint32_t control) const
{
    const TopologyPorts& p = *ports_;
    const std::uint32_t port = p.first_control() + control;
    const auto n = static_cast<std::uint32_t>(p.bands);
    if (port >= p.first_edge && port <= p.adjust)
        return edges;
    if (port >= p.first_taps && port < p.first_taps + n)
        return taps_first + static_cast<int>(port - p.first_taps);
    if (port >= p.first_delay && port < p.first_delay + n)
        return delay_first + static_cast<int>(port - p.first_delay);
    for (const std::uint32_t first : {p.first_level, p.first_mute, p.first_invert})
        if (port >= first && port < first + n)
            return gain_first + static_cast<int>(port - first);
    if (port >= p.first_mono && port < p.first_mono + n)
        return mono_first + static_cast<int>(port - p.first_mono);
    return -1;
}

ImageFault SpeakerState::restore(const unsigned char* image, std::size_t size)
{
    SpeakerSettings speaker;
    const ImageFault fault = read_speaker_image(image, size, ports_->bands, speaker);
    if (fault != ImageFault::none)
        return fault;
    restored_ = speaker;
    held_.fill(true);
    any_held_ = true;
    fresh_ = true;
    return ImageFault::none;
}

void SpeakerState::clear()
{
    held_.fill(false);
    any_held_ = false;
    fresh_ = false;
}

SpeakerSettings SpeakerState::held_speaker(const SpeakerSettings& from_controls) const
{
    SpeakerSettings s = from_controls;
    if (held_[edges]) {
        s.adjust = restored_.adjust;
        s.edges = restored_.edges;
    }
    for (int b = 0; b < ports_->bands; ++b) {
        if (held_[taps_first + b])
            s.band(b).taps = restored_.band(b).taps;
        if (held_[delay_first + b])
            s.band(b).delay = restored_.band(b).delay;
        if (held_[gain_first + b]) {
            s.band(b).level = restored_.band(b).level;
            s.band(b).gain = restored_.band(b).gain;
        }
        if (held_[mono_first + b])
            s.band(b).mono = restored_.band(b).mono;
    }
    return s;
}

const LiveSettings& SpeakerState::playing(const LiveSettings& from_controls, const float* const* controls)
{
    if (!any_held_)
        return from_controls;
    for (std::uint32_t control = 0; control < ports_->control_count(); ++control) {
        const float now = read_speaker_port(*ports_, controls, ports_->first_control() + control);
        const int group = group_of(control);
        if (fresh_)
            readings_[control] = now;
        else if (group >= 0 && now != readings_[control])
            held_[static_cast<std::size_t>(group)] = false;
    }
    fresh_ = false;
    any_held_ = false;
    for (const bool held : held_)
        any_held_ = any_held_ || held;
    playing_ = speaker_live_settings(*ports_, held_speaker(from_controls.speaker), controls);
    return playing_;
}

std::vector<unsigned char> SpeakerState::image(const float* const* controls) const
{
    return speaker_image(any_held_ ? held_speaker(read_speaker(*ports_, controls)) : read_speaker(*ports_, controls));
}

}  // namespace tessivane::lv2
