/*
 * Overlays restored speaker settings on what the control ports say, one group at a time. A restore
 * marks the groups as held, playing drops a mark once a control of that group moves, and
 * held_speaker merges the two sources by those marks for both playing and image. The first playing
 * after a restore records the port readings that later calls compare against.
 */
#include "lv2/speaker_state.h"


namespace tessivane::lv2 {

int SpeakerState::group_of(std::uint32_t control) const
{
    const TopologyPorts& p = *ports_;
    // control counts from first_control, while the table's fields are absolute port numbers.
    const std::uint32_t port = p.first_control() + control;
    const auto n = static_cast<std::uint32_t>(p.bands);
    if (port >= p.first_edge && port <= p.adjust)
        return edges;
    if (port >= p.first_taps && port < p.first_taps + n)
        return taps_first + static_cast<int>(port - p.first_taps);
    if (port >= p.first_delay && port < p.first_delay + n)
        return delay_first + static_cast<int>(port - p.first_delay);
    // Three controls share a band's gain group: for band 1, first_level + 1, first_mute + 1 and
    // first_invert + 1 all give gain_first + 1, so moving one releases the band's level and gain
    // together.
    for (const std::uint32_t first : {p.first_level, p.first_mute, p.first_invert})
        if (port >= first && port < first + n)
            return gain_first + static_cast<int>(port - first);
    if (port >= p.first_mono && port < p.first_mono + n)
        return mono_first + static_cast<int>(port - p.first_mono);
    return -1;
}

ImageFault SpeakerState::restore(const unsigned char* image, std::size_t size)
{
    // Read into a local, so a refused image leaves the values already held as they were.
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
    // The old readings may stay: playing returns early while nothing is held, and the next restore
    // sets fresh_, which replaces them.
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
        // Later calls keep the recorded reading, and a release is final: with 0.5 recorded, 0.5
        // keeps the group held, 0.6 frees it, and going back to 0.5 does not hold it again.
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
    // Uses the marks as the last playing left them and changes none, so saving releases no group.
    return speaker_image(any_held_ ? held_speaker(read_speaker(*ports_, controls)) : read_speaker(*ports_, controls));
}

}  // namespace tessivane::lv2
