/*
 * Turns KEY=VALUE assignments and stored records into the speaker a run uses, for two, three or
 * four ways. A key is looked up within one topology, its value is applied to a copy of the stored
 * or default speaker, the crossover edges are settled and checked, and only then are auto tap
 * counts chosen. Three ways differ: their values live in the component's image, and the file
 * beside it adds the mono flags alone. load_speaker joins these steps for running and for storing,
 * while the check functions try assignments on defaults. The rest lists the keys and prints a
 * speaker.
 */
#include "cli/config/speaker_store.h"

#include <algorithm>
#include <cctype>
#include <optional>
#include <utility>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "cli/common/nearest_name.h"
#include "cli/common/text_format.h"
#include "cli/common/tool_error.h"
#include "cli/config/assignments.h"
#include "cli/config/crossover_values.h"
#include "settings/band_reach.h"
#include "settings/bank_parameters.h"
#include "settings/plugin_values.h"
#include "settings/speaker_image.h"
#include "settings/speaker_keys.h"
#include "settings/stored_ranges.h"

namespace tessivane {

namespace {

// The one record without a topology prefix: record_name puts w2., w3. or w4. before the others,
// and topology_records leaves this one out, so StoredSpeakers::bytes and read_speaker_file handle
// it by themselves.
constexpr const char* ways_record = "ways";

// The key of KEY=VALUE, in lower case; "" when there is no '='.
std::string key_of(const std::string& assignment)
{
    // The first '=' splits, so "Low.Taps=401" gives low.taps. A missing '=' and an empty key
    // ("=5") both end as "", so a caller that must tell them apart looks for the '=' itself, as
    // apply_speaker does.
    const auto equals = assignment.find('=');
    return equals == std::string::npos ? "" : lower(trim(assignment.substr(0, equals)));
}

std::string value_of(const std::string& assignment)
{
    // Lower case here is what lets AUTO match the "auto" that is_auto_taps compares with. A
    // missing '=' gives the same "" as an empty value.
    const auto equals = assignment.find('=');
    return equals == std::string::npos ? "" : lower(trim(assignment.substr(equals + 1)));
}

// Any count but 2 and 4 reads as "three", so the caller must already hold a valid topology.
const char* ways_word(int ways) { return ways == 2 ? "two" : ways == 4 ? "four" : "three"; }

// What a band or edge key of a topology sets.
enum class Field { ways, crossovers, adjust, edge, taps, delay, level, gain, mono, mute, invert };
// The index stays 0 for the keys of the whole speaker (ways, crossover, adjust). apply_speaker
// counts on that: it takes a reference to a band before it looks at the field.
struct SpeakerKey {
    Field field;
    int index = 0;  // the band, or the edge
};

struct BandField {
    const char* word;
    Field field;
};
// The order here is the order of speaker_key_names, and so of the help. A new entry is found and
// listed at once, but it also needs a case in apply_speaker to have an effect.
constexpr BandField band_fields[] = {{"taps", Field::taps}, {"delay", Field::delay}, {"level", Field::level},
                                     {"gain", Field::gain}, {"mono", Field::mono},   {"mute", Field::mute},
                                     {"invert", Field::invert}};

// Crossover k lies between bands k and k+1 and owns two edges: 2k, the upper edge of band k, and
// 2k+1, the lower edge of band k+1. Two ways therefore have edges 0 and 1, four ways edges 0 to 5.
int edges_of(int ways) { return 2 * (ways - 1); }

// Comparisons are exact, so the key must arrive in lower case, as key_of gives it. The result
// depends on the topology: sub.taps is band 0 of four ways and nothing for two or three, which is
// how other_topologies_with tells whose key it is.
std::optional<SpeakerKey> find_speaker_key(int ways, const std::string& key)
{
    if (key == "ways")
        return SpeakerKey{Field::ways};
    if (key == "crossover")
        return SpeakerKey{Field::crossovers};
    if (key == "adjust")
        return SpeakerKey{Field::adjust};
    for (int e = 0; e < edges_of(ways); ++e)
        if (key == edge_key(ways, e, SettingNames::command_line))
            return SpeakerKey{Field::edge, e};
    for (int b = 0; b < ways; ++b)
        for (const BandField& field : band_fields)
            if (key == std::string(band_name(ways, b)) + "." + field.word)
                return SpeakerKey{field.field, b};
    return std::nullopt;
}

std::string joined(const std::vector<std::string>& names)
{
    std::string out;
    for (const std::string& name : names)
        out += (out.empty() ? "" : ", ") + name;
    return out;
}

// The topologies other than `ways` that have this key, as "ways=4" or "ways=2 or ways=4".
std::string other_topologies_with(int ways, const std::string& key)
{
    std::string out;
    // The loop asks find_speaker_key itself, so a key added there is reported for other topologies
    // without a second table to keep in step.
    for (int other = 2; other <= most_bands; ++other)
        if (other != ways && find_speaker_key(other, key))
            out += (out.empty() ? "" : " or ") + std::string("ways=") + std::to_string(other);
    return out;
}

ToolError unknown_key(int ways, const std::string& assignment)
{
    // The key keeps the case it was typed in, for the message, and is lowered just for the lookup.
    // When another topology has the key, the hint to add its ways= replaces the spelling
    // suggestion, because the spelling is then right.
    const std::string key = trim(assignment.substr(0, assignment.find('=')));
    const std::string others = other_topologies_with(ways, lower(key));
    std::vector<std::string> candidates = speaker_key_names(ways);
    return usage_error("'" + assignment + "': " + ways_word(ways) + " ways have no setting '" + key + "'" +
                       (others.empty() ? did_you_mean(key, candidates)
                                       : " (a setting of another topology: give " + others + " with it)") +
                       "; their settings are " + joined(candidates) + " (see 'tessivane settings --help')");
}

int read_ways(const std::string& assignment)
{
    const std::string value = value_of(assignment);
    // Whole strings are compared, so "02" or "2.0" is refused, and the single digit left can be
    // turned into its number by subtracting '0': "4" gives 4.
    if (value == "2" || value == "3" || value == "4")
        return value[0] - '0';
    throw usage_error("'" + assignment + "': a speaker has 2, 3 or 4 ways (bands)");
}

// The topology the assignments ask for (the last ways=), else `stored`.
int ways_asked(const std::vector<std::string>& assignments, int stored)
{
    // Every ways= is read, not just the last, so a bad one is refused even when a good one
    // follows. "ways=2 ways=4" gives 4. A caller may pass 0 as `stored` to learn that no
    // assignment named a topology, since read_ways never returns 0.
    int ways = stored;
    for (const std::string& assignment : assignments)
        if (key_of(assignment) == "ways")
            ways = read_ways(assignment);
    return ways;
}

bool is_auto_taps(int ways, const std::string& assignment, int& band)
{
    // `band` is written only when the result is true; callers start it at -1. Only the BAND.taps
    // spelling is recognised here, not other names the component may have for the same setting.
    const auto key = find_speaker_key(ways, key_of(assignment));
    if (!key || key->field != Field::taps || value_of(assignment) != "auto")
        return false;
    band = key->index;
    return true;
}

// The three-way assignments: those of the component's image (its keys, their aliases and
// BAND.gain, .mute, .invert) and the mono flags, which only the file beside holds.
struct ThreeWaySplit {
    std::vector<std::string> image;
    std::vector<std::string> mono;
};

ThreeWaySplit split_three_way(const std::vector<std::string>& assignments)
{
    // Nothing is applied yet: the assignments are only sorted, in their given order, so that a
    // later one still overrides an earlier one within its list. ways= is dropped because the
    // topology is already decided by ways_asked.
    const std::vector<std::string> names = three_way_key_names();
    ThreeWaySplit split;
    for (const std::string& assignment : assignments) {
        const std::string key = key_of(assignment);
        if (key == "ways")
            continue;
        const auto speaker_key = find_speaker_key(band_count, key);
        // Mono must be taken out before the component's keys are considered, as its value goes to
        // the mask in StoredSpeakers and not to the image.
        if (speaker_key && speaker_key->field == Field::mono) {
            split.mono.push_back(assignment);
            continue;
        }
        // An assignment with no key, or with one no topology knows, falls through to the image
        // list. There apply_assignments meets it, while sub.taps, which four ways have, is refused
        // here with the hint to give ways=4.
        const bool component_key =
            std::any_of(names.begin(), names.end(), [&](const std::string& name) { return lower(name) == key; });
        // A key of another topology only; any other unknown key is refused as the component's
        // assignments refuse it.
        if (!component_key && !key.empty() && !other_topologies_with(band_count, key).empty())
            throw unknown_key(band_count, assignment);
        split.image.push_back(assignment);
    }
    return split;
}

// Precondition: each assignment is a mono key of three ways, as split_three_way collects them,
// because the lookup is dereferenced without a test. Bit b stands for band b: a mask of 001 with
// high.mono=on (band 2) becomes 101, and low.mono=off then leaves 100. Bands not named keep their
// bits.
std::uint32_t apply_mono(const std::vector<std::string>& assignments, std::uint32_t mask)
{
    for (const std::string& assignment : assignments) {
        const int band = find_speaker_key(band_count, key_of(assignment))->index;
        if (read_switch(assignment))
            mask |= 1u << band;
        else
            mask &= ~(1u << band);
    }
    return mask;
}

// The edge of crossover k that the tie reads, and the other one of the pair.
int read_edge(int ways, int k)
{
    // Only the band count and the tie are filled in, since the question is which edge index is
    // read, not what frequency it holds. Asking upper_edge_index keeps this file in agreement with
    // the layout code about that choice.
    BandLayout layout;
    layout.bands = ways;
    layout.tie = true;
    return upper_edge_index(layout, k);
}
// Gives -1 when the edge is itself the one read, else the index of the edge it follows. Halving
// the index finds the crossover: edges 2 and 3 both give k = 1, and if read_edge(ways, 1) is 3,
// edge 2 returns 3 and edge 3 returns -1.
int followed_by(int ways, int edge)
{
    const int k = edge / 2;
    const int read = read_edge(ways, k);
    return read == edge ? -1 : read;
}

std::string example_crossovers(int ways)
{
    // Built from the topology's defaults, so the example in an error message always has the right
    // number of frequencies: one for two ways, three for four ways.
    const SpeakerSettings defaults = default_speaker_settings(ways);
    std::string out = "crossover=";
    for (int k = 0; k + 1 < ways; ++k)
        out += (k == 0 ? "" : ",") + std::to_string(defaults.crossover(k));
    return out;
}

// Applies the two- or four-way assignments (no ways=, no auto) to `speaker`. `quoted` collects
// those that change an edge or the tie, `typed` the edges typed one by one.
void apply_speaker(const std::vector<std::string>& assignments, SpeakerSettings& speaker,
                   std::vector<std::string>* notes, std::string& quoted, std::vector<std::pair<int, std::string>>& typed)
{
    const int ways = speaker.ways;
    // Assignments take effect in order. In the switch, `break` leads to the line that adds the
    // assignment to `quoted`, and `continue` goes straight to the next assignment. A new field
    // that moves an edge or the tie must therefore use `break`, or settle_speaker_edges would
    // blame the stored file for the user's change.
    for (const std::string& assignment : assignments) {
        if (assignment.find('=') == std::string::npos)
            throw usage_error("'" + assignment + "': expected KEY=VALUE");
        const auto key = find_speaker_key(ways, key_of(assignment));
        if (!key)
            throw unknown_key(ways, assignment);
        // A band's own settings; an edge's index is no band's.
        SpeakerBand& band = speaker.band(key->field == Field::edge ? 0 : key->index);
        switch (key->field) {
        case Field::ways:
            continue;
        case Field::crossovers: {
            // read_crossovers is asked for exactly ways - 1 frequencies, which the loop below then
            // indexes without a further check. Each one sets both edges of its crossover through
            // set_crossover.
            const std::vector<std::int32_t> hz = read_crossovers(assignment, ways - 1);
            for (int k = 0; k + 1 < ways; ++k)
                speaker.set_crossover(k, hz[static_cast<std::size_t>(k)]);
            break;
        }
        case Field::adjust:
            speaker.adjust = static_cast<std::int32_t>(read_setting_value(assignment, SettingRole::tie, notes));
            break;
        case Field::edge:
            speaker.edges[static_cast<std::size_t>(key->index)] =
                static_cast<std::int32_t>(read_setting_value(assignment, SettingRole::edge, notes));
            // The assignment is kept with its edge index because settle_speaker_edges may refuse
            // it later, once it is known whether adjust ends up on; an adjust=off further along
            // the list makes the same edge acceptable.
            typed.emplace_back(key->index, assignment);
            break;
        case Field::taps:
            band.taps = static_cast<std::int32_t>(read_setting_value(assignment, SettingRole::taps, notes));
            continue;
        case Field::delay:
            band.delay = static_cast<std::int32_t>(read_setting_value(assignment, SettingRole::delay, notes));
            continue;
        case Field::level: {
            // This band's gain follows its level, keeping its polarity; a muted band stays muted.
            band.level = static_cast<std::int32_t>(read_setting_value(assignment, SettingRole::level, notes));
            // A level alone gives a positive gain, so the sign is put back: a gain of -0.5 with a
            // new level worth 0.8 becomes -0.8, and 0 stays 0 although the level itself is stored.
            const double gain = level_to_gain(band.level);
            band.gain = band.gain == 0.0 ? 0.0 : band.gain < 0.0 ? -gain : gain;
            continue;
        }
        // The gain is set without touching the level, so the order of the two matters: level then
        // gain ends with the gain typed, gain then level ends with the level's gain.
        case Field::gain:
            band.gain = read_setting_value(assignment, SettingRole::gain, notes);
            continue;
        case Field::mono:
            band.mono = read_switch(assignment);
            continue;
        case Field::mute:
        case Field::invert:
            // Both switches work on the gain itself, as there is no separate mute or polarity
            // field in the band. The level is handed over too, because a muted band's gain of 0 no
            // longer says what to return to.
            band.gain = switched_band_gain(assignment, key->field == Field::mute, band.gain, band.level);
            continue;
        }
        quoted += (quoted.empty() ? "'" : ", '") + assignment + "'";
    }
}

// The pair of edges (indices) that break the order, lowest first; {-1, -1} when the rule of
// edges_in_order fails elsewhere.
std::pair<int, int> misordered_edges(const SpeakerSettings& speaker)
{
    const int ways = speaker.ways;
    const auto hz = [&](int e) { return speaker.edges[static_cast<std::size_t>(e)]; };
    // With the tie only the edges that are read count, one per crossover, and they must rise
    // strictly: two equal frequencies are reported as well. Checking the followers would compare
    // values that take no effect.
    if (is_tied(speaker.adjust)) {
        for (int k = 0; k + 2 < ways; ++k)
            if (!(hz(read_edge(ways, k)) < hz(read_edge(ways, k + 1))))
                return {read_edge(ways, k), read_edge(ways, k + 1)};
        return {-1, -1};
    }
    const auto lower_of = [](int b) { return 2 * b - 1; };
    const auto upper_of = [](int b) { return 2 * b; };
    // First each band between the outer two must have its own lower edge below its upper one. The
    // outer bands have a single edge, so they are left out: lower_of(0) would be -1.
    for (int b = 1; b + 1 < ways; ++b)
        if (!(hz(lower_of(b)) < hz(upper_of(b))))
            return {lower_of(b), upper_of(b)};
    for (int a = 0; a < ways; ++a)
        for (int b = a + 1; b < ways; ++b) {
            // Then the bands are compared in pairs. Lower edges must rise and upper edges must
            // rise; has_lower_edge and has_upper_edge keep the indices within the array, as
            // upper_of(3) would be 6 where four ways end at 5.
            if (has_lower_edge(ways, a) && !(hz(lower_of(a)) < hz(lower_of(b))))
                return {lower_of(a), lower_of(b)};
            if (has_upper_edge(ways, b) && !(hz(upper_of(a)) < hz(upper_of(b))))
                return {upper_of(a), upper_of(b)};
            // Only bands that are not neighbours must stay fully apart. Neighbours may overlap, so
            // an upper edge above the next band's lower edge is no fault, but in four ways edge 0
            // (upper of band 0) must be below edge 3 (lower of band 2).
            if (b > a + 1 && !(hz(upper_of(a)) < hz(lower_of(b))))
                return {upper_of(a), lower_of(b)};
        }
    return {-1, -1};
}

// With the tie, both edges of each crossover are stored as the one the design reads (typing
// the other alone is refused: it would not take effect); then the order is checked.
void settle_speaker_edges(SpeakerSettings& speaker, const std::vector<std::pair<int, std::string>>& typed,
                          const std::string& quoted, const std::string& origin)
{
    const int ways = speaker.ways;
    const auto name = [&](int e) { return edge_key(ways, e, SettingNames::command_line); };
    if (is_tied(speaker.adjust)) {
        // The refusal has to come before the copying below, which would overwrite the typed
        // frequency and drop the user's request without a word.
        for (const auto& [edge, assignment] : typed) {
            const int read = followed_by(ways, edge);
            if (read >= 0)
                throw usage_error("'" + assignment + "': while adjust is on " + name(edge) + " follows " + name(read) +
                                  "; set " + name(read) + " or " + example_crossovers(ways) +
                                  ", or adjust=off with it");
        }
        // Both edges take the value that was already in effect, so the tied design does not
        // change. It means that a later adjust=off starts from equal edges instead of bringing
        // back an old, unused one.
        for (int k = 0; k + 1 < ways; ++k)
            speaker.set_crossover(k, speaker.edges[static_cast<std::size_t>(read_edge(ways, k))]);
    }
    // The order is judged at reference_rate whatever the run's rate is, so the same values are
    // accepted or refused for every run and for storing.
    if (edges_in_order(speaker_layout(speaker, reference_rate)))
        return;
    const auto [low, high] = misordered_edges(speaker);
    const auto described = [&](int e) {
        return name(e) + ", " + std::to_string(speaker.edges[static_cast<std::size_t>(e)]) + " Hz,";
    };
    const std::string wrong_order =
        low < 0 ? std::string("the bands pass each other")
                : described(low) + " is not below " + name(high) + ", " +
                      std::to_string(speaker.edges[static_cast<std::size_t>(high)]) + " Hz";
    // A non-empty `quoted` means the command line moved an edge or the tie, so the error is a
    // usage error that names those assignments. When it is empty the values came in wrong from
    // `origin`, and the message gives a command that replaces them.
    if (!quoted.empty())
        throw usage_error(quoted + ": puts the crossovers in the wrong order: " + wrong_order +
                          (is_tied(speaker.adjust) ? "; set them all at once, e.g. " + example_crossovers(ways)
                                                   : "; set the edges with it, e.g. " + example_crossovers(ways)));
    throw failure(origin + ": the stored crossovers of " + ways_word(ways) +
                  " ways are in the wrong order: " + wrong_order + "; correct them with 'tessivane settings set " +
                  example_crossovers(ways) + "'");
}

// Sets each band an assignment asks `auto` of to the count chosen at `rate`, as
// load_run_settings does for three ways.
std::uint32_t resolve_speaker_auto(SpeakerSettings& speaker, const std::vector<std::string>& assignments,
                                   std::uint32_t rate, std::vector<std::string>& notes)
{
    std::uint32_t chosen = 0;
    for (const std::string& assignment : assignments) {
        int band = -1;
        if (!is_auto_taps(speaker.ways, assignment, band))
            continue;
        // The layout is built anew for each assignment, so it holds the counts already chosen for
        // earlier bands. The edges must be settled before this, since they decide which count is
        // enough.
        const BandLayout layout = speaker_layout(speaker, rate);
        const char* name = band_name(speaker.ways, band);
        if (layout.tie && band == complement_band(layout.bands))
            throw usage_error("'" + assignment + "': with adjust on the " + name +
                              " band is the complement of the others, which its taps do not shape; give it a "
                              "count, or auto to the other bands");
        // Counts exist in two forms: `taps` is the real count at this rate, `setting` the one
        // entered for the reference scale, and only the latter is stored in the speaker. The limit
        // is scaled to the rate to match. A result of 0 in either form means no count fits, and is
        // refused.
        const std::uint32_t taps = shortest_reaching_taps(layout, band, rate, scaled_taps(max_taps_setting, rate));
        const std::int32_t setting = taps == 0 ? 0 : taps_setting_for(taps, rate);
        if (setting == 0)
            throw usage_error("'" + assignment + "': no count up to " + std::to_string(max_taps_setting) +
                              " taps brings the " + name + " band to its edges at " + std::to_string(rate) + " Hz");
        speaker.band(band).taps = setting;
        // The bit marks the band as chosen by auto; describe_speaker reads it to add its remark.
        // Asking twice for the same band sets the same bit again.
        chosen |= 1u << band;
        notes.push_back(assignment + " chooses " + std::to_string(setting) + " (" + std::to_string(taps) +
                        " taps at " + std::to_string(rate) + " Hz)");
    }
    return chosen;
}

// The file's record names.
std::string record_name(int ways, const std::string& key) { return "w" + std::to_string(ways) + "." + key; }

// A record of the file: the speaker's field (settings/speaker_image.h) under its topology's name.
struct RecordField {
    std::string name;
    SpeakerField field;
};

// Every record of a two- or four-way speaker but `ways` (the file's own, one for all), and for
// three ways (the component's image holds the rest) the mono flags. In the file's order: the
// bands' records, then the edges, then adjust (the first missing is the one a damage names).
std::vector<RecordField> topology_records(int ways)
{
    std::vector<RecordField> fields;
    // For three ways all but the mono flags are filtered out, so no value of the component's image
    // is ever written twice, in settings.bin and in the file beside it.
    for (const SpeakerField& field : speaker_fields(ways))
        if (field.what != SpeakerField::ways && (ways != band_count || field.what == SpeakerField::mono))
            fields.push_back({record_name(ways, field.name), field});
    // Two passes give three groups: the first puts the bands' records before those of the whole
    // speaker, the second moves adjust behind the edges. Both must be stable, or the second could
    // undo the order the first one made.
    std::stable_partition(fields.begin(), fields.end(), [](const RecordField& r) { return r.field.band >= 0; });
    std::stable_partition(fields.begin(), fields.end(),
                          [](const RecordField& r) { return r.field.what != SpeakerField::adjust; });
    return fields;
}

std::string damaged(const std::string& path, const std::string& damage)
{
    return path + ": damaged speaker settings, left as they are (" + damage +
           "); 'tessivane settings reset' replaces them";
}

// The value of one record, checked: its length for its kind and its range.
double checked_value(const SettingsImage& records, const RecordField& record, const std::string& path)
{
    const SpeakerField& field = record.field;
    const bool real = field.real;
    // The record must exist: read_topology has checked that all are present before it asks for a
    // value. The length is compared first, so that the typed reads below are dereferenced only for
    // data of the right size.
    const std::size_t length = *records.data_length(record.name);
    if (length != (real ? real_data_size : integer_data_size))
        throw failure(damaged(path, record.name + " has " + std::to_string(length) + " data bytes, not " +
                                        std::to_string(real ? real_data_size : integer_data_size)));
    const double value = real ? *records.real(record.name) : *records.integer(record.name);
    char text[200];
    // A field without an entry in the ranges is a switch, stored as exactly 0 or 1. The others are
    // checked against their stored range, and a value that is not finite gets its own text,
    // because a range would not explain what is wrong with it.
    if (field.entry == nullptr) {
        if (value == 0.0 || value == 1.0)
            return value;
        std::snprintf(text, sizeof text, "%s holds %.0f, neither 0 (off) nor 1 (on)", record.name.c_str(), value);
    } else {
        if (stored_value_in_range(*field.entry, value))
            return value;
        const StoredRange range = stored_range(*field.entry);
        if (!std::isfinite(value))
            std::snprintf(text, sizeof text, "%s holds %g, not a finite number", record.name.c_str(), value);
        else if (real)
            std::snprintf(text, sizeof text, "%s holds %g, beyond the gains of -24 to +24 dB (±%.4f)",
                          record.name.c_str(), value, range.highest);
        else
            std::snprintf(text, sizeof text, "%s holds %.0f, outside %.0f to %.0f%s%s", record.name.c_str(), value,
                          range.lowest, range.highest, range.unit[0] != '\0' ? " " : "", range.unit);
    }
    throw failure(damaged(path, text));
}

// Reads one topology's records: all or none.
bool read_topology(const SettingsImage& records, int ways, const std::string& path, SpeakerSettings& speaker)
{
    const std::vector<RecordField> fields = topology_records(ways);
    std::string missing;
    int present = 0;
    // The whole topology is counted before any value is read. No records at all is normal and
    // means the topology was never stored, so `speaker` is left untouched and the caller keeps its
    // default; a partial set is damage, and the first one missing is named.
    for (const RecordField& record : fields) {
        if (records.data_length(record.name))
            ++present;
        else if (missing.empty())
            missing = record.name;
    }
    if (present == 0)
        return false;
    if (!missing.empty())
        throw failure(damaged(path, "no " + missing + " record (the file holds all of a topology's records or none)"));
    // Starting from the defaults gives fields without a record a definite value. For three ways
    // that is everything but mono, so the caller takes just the mono flags from the result.
    speaker = default_speaker_settings(ways);
    for (const RecordField& record : fields)
        set_field_value(speaker, record.field, checked_value(records, record, path));
    return true;
}

void write_topology(SettingsImage& records, const SpeakerSettings& speaker)
{
    // Uses the same list as read_topology, which keeps the all-or-none rule: whatever is written
    // here is exactly what the reader will require.
    for (const RecordField& record : topology_records(speaker.ways)) {
        const double value = field_value(speaker, record.field);
        if (record.field.real)
            records.set_real(record.name, value);
        else
            records.set_integer(record.name, static_cast<std::int32_t>(value));
    }
}

std::string band_unit_text(int ways)
{
    std::string out;
    for (int b = 0; b < ways; ++b)
        out += (b == 0 ? "" : ", ") + std::string(band_name(ways, b));
    return out;
}

// The 1000.0 comes first so that the division is done in floating point: 441 samples at 44100 Hz
// give 10 ms.
double milliseconds(std::uint32_t samples, std::uint32_t rate) { return 1000.0 * samples / rate; }

// What a load needs beside the options: whether it stores the change and where the file lies.
struct LoadContext {
    bool creating = false;
    std::string locked_target;
    bool storing = false;
};

struct Loaded {
    RunSpeaker run;
    StoredSpeakers stored;
    bool image_changed = false;
};

Loaded load_speaker(const ComponentModule& module, const SettingsOptions& options, std::uint32_t rate,
                    bool say_notes, const LoadContext& context)
{
    Loaded loaded;
    std::string origin = "the defaults";
    bool file_found = false;
    // With options.defaults the file beside is not even opened, so loaded.stored keeps its initial
    // state and `origin` stays "the defaults" for any later error message.
    if (!options.defaults) {
        // A caller that has already fixed the target passes it in, and the speaker file is then
        // looked for beside that one instead of the path the options lead to.
        const std::string path = context.locked_target.empty() ? settings_path(options) : context.locked_target;
        const std::string beside = speaker_file_path(path);
        if (auto stored = read_speaker_file(beside)) {
            loaded.stored = *stored;
            origin = beside;
            file_found = true;
        }
    }
    const int ways = ways_asked(options.sets, loaded.stored.ways);
    // The topology asked for becomes the stored one in this copy only. A run throws the copy away,
    // so ways= with -s lasts for that run, while change_stored_speaker hands it on to be kept.
    loaded.stored.ways = ways;
    std::vector<std::string> auto_sets;
    std::vector<std::string> counted;
    for (const std::string& assignment : options.sets) {
        int band = -1;
        // For three ways auto is left alone here, as load_run_settings resolves it along with the
        // image. For two and four ways it is set aside, because its count can only be found after
        // the edges are settled.
        if (ways != band_count && is_auto_taps(ways, assignment, band)) {
            if (context.storing)
                throw usage_error("'" + assignment + "': auto chooses a tap count for one run, at its rate (give it "
                                  "with -s to a command that plays or measures); it is not stored, as the settings "
                                  "hold a count");
            auto_sets.push_back(assignment);
        } else if (key_of(assignment) != "ways") {
            counted.push_back(assignment);
        }
    }
    if (ways == band_count) {
        const ThreeWaySplit split = split_three_way(options.sets);
        SettingsOptions component = options;
        component.sets = split.image;
        // The image gets its own assignments only, never ways= or the mono keys. The speaker is
        // then built from the finished image, so it reflects stored values and assignments alike,
        // and the mono flags are laid over it last.
        loaded.run.image = load_run_settings(module, component, context.creating, context.locked_target, rate, say_notes);
        loaded.image_changed = !split.image.empty();
        loaded.stored.three_way_mono = apply_mono(split.mono, loaded.stored.three_way_mono);
        loaded.run.speaker = three_way_speaker(image_values(loaded.run.image));
        // The shift binds tighter than the &, so this tests bit b: a mask of 101 makes bands 0 and
        // 2 mono.
        for (int b = 0; b < band_count; ++b)
            loaded.run.speaker.band(b).mono = (loaded.stored.three_way_mono >> b & 1u) != 0;
        for (const std::string& assignment : split.image)
            if (auto_taps_band(assignment) >= 0)
                loaded.run.auto_taps |= 1u << auto_taps_band(assignment);
        return loaded;
    }
    // Two and four ways: the component's image is only read, as it is stored.
    SettingsOptions stored_image = options;
    // The assignments are cleared because they name keys of the two- or four-way speaker. The
    // image is still loaded, since RunSpeaker carries it for every topology.
    stored_image.sets.clear();
    loaded.run.image = load_run_settings(module, stored_image, true, context.locked_target, rate, false);
    // The note is for a file the user named, when neither it nor its speaker file is there. A
    // command that is creating the file gets no note.
    if (!options.defaults && !options.file.empty() && !file_found && !context.creating &&
        !read_settings_file(settings_path(options)))
        std::fprintf(stderr, "tessivane: note: %s does not exist; the defaults are used\n", options.file.c_str());
    SpeakerSettings speaker = loaded.stored.speaker(ways);
    std::vector<std::string> notes;
    std::string quoted;
    std::vector<std::pair<int, std::string>> typed;
    apply_speaker(counted, speaker, &notes, quoted, typed);
    if (say_notes)
        for (const std::string& note : notes)
            std::fprintf(stderr, "tessivane: note: %s\n", note.c_str());
    // The order of the next steps matters. Settling first means that only checked edges are kept;
    // keeping before the auto counts are resolved means that a count chosen for one rate never
    // enters loaded.stored.
    settle_speaker_edges(speaker, typed, quoted, origin);
    loaded.stored.keep(speaker);
    // The assignment notes have been printed already, so the list is emptied before it collects
    // those of auto.
    notes.clear();
    loaded.run.auto_taps = resolve_speaker_auto(speaker, auto_sets, rate, notes);
    if (say_notes)
        for (const std::string& note : notes)
            std::fprintf(stderr, "tessivane: note: %s\n", note.c_str());
    loaded.run.speaker = speaker;
    return loaded;
}

}  // namespace

SettingValues image_values(const SettingsImage& image)
{
    // The bytes are held in a named variable because read_settings_image is given a pointer into
    // them. Settings it cannot decode end in an exception, never in half-filled values.
    const Bytes bytes = image.bytes();
    SettingValues values{};
    const ImageFault fault = read_settings_image(bytes.data(), bytes.size(), values);
    if (fault != ImageFault::none)
        throw failure(std::string("the component's settings: ") + image_fault_text(fault));
    return values;
}

std::string speaker_file_path(const std::string& settings_file)
{
    std::string base = settings_file;
    // Symbolic links are followed, so a settings file reached by two names has one speaker file,
    // beside the real one. realpath fails for a path that does not exist yet, and the path is then
    // used as given. With a null buffer it allocates the result, which must be freed here.
    if (char* real = ::realpath(settings_file.c_str(), nullptr)) {
        base = real;
        std::free(real);
    }
    return base + speaker_file_suffix;
}

// Returns a copy, so changes reach the store only through keep. For three ways only the mono flags
// mean anything: the other values are defaults and not those of the component's image.
SpeakerSettings StoredSpeakers::speaker(int ways) const
{
    if (ways == 2 && two_way)
        return *two_way;
    if (ways == 4 && four_way)
        return *four_way;
    SpeakerSettings speaker = default_speaker_settings(ways);
    if (speaker.ways == band_count)
        for (int b = 0; b < band_count; ++b)
            speaker.band(b).mono = (three_way_mono >> b & 1u) != 0;
    return speaker;
}

// Only the slot of the speaker's own topology is replaced; the others keep their values for a
// later switch back. `ways` is not changed here, so the caller sets the active topology itself.
void StoredSpeakers::keep(const SpeakerSettings& speaker)
{
    if (speaker.ways == 2)
        two_way = speaker;
    else if (speaker.ways == 4)
        four_way = speaker;
    else
        three_way_mono = mono_bands(speaker);
}

Bytes StoredSpeakers::bytes() const
{
    // Starting from the records as they were read updates the known names in place of building a
    // new image. Two and four ways are written only once they hold values, and their absence reads
    // back as never stored; the mono flags are always written.
    SettingsImage out = records;
    out.set_integer(ways_record, ways);
    write_topology(out, speaker(band_count));
    if (two_way)
        write_topology(out, *two_way);
    if (four_way)
        write_topology(out, *four_way);
    return out.bytes();
}

std::optional<StoredSpeakers> read_speaker_file(const std::string& path)
{
    // No file gives nullopt, which callers treat as nothing stored. Damage throws instead, so that
    // it is never taken for an absent file and replaced by defaults.
    const auto bytes = read_private_file(path);
    if (!bytes)
        return std::nullopt;
    std::string damage;
    auto records = SettingsImage::parse(*bytes, damage);
    if (!records)
        throw failure(damaged(path, damage));
    StoredSpeakers stored;
    stored.records = *records;
    const auto ways_length = records->data_length(ways_record);
    if (!ways_length)
        throw failure(damaged(path, "no ways record"));
    // The integer is absent when the record's length is wrong, and the message then names the
    // length; otherwise it names the value. Both cases must be ruled out before `ways` is used to
    // pick a topology.
    const auto ways = records->integer(ways_record);
    if (!ways || !valid_band_count(*ways))
        throw failure(damaged(path, ways ? "ways holds " + std::to_string(*ways) + ", not 2, 3 or 4"
                                         : "ways has " + std::to_string(*ways_length) + " data bytes, not 4"));
    stored.ways = *ways;
    // One variable serves all three reads, as read_topology resets it to the defaults of its
    // topology before filling it. All topologies are checked, so damage in one that is not active
    // is reported too.
    SpeakerSettings speaker;
    if (read_topology(*records, 2, path, speaker))
        stored.two_way = speaker;
    if (read_topology(*records, 4, path, speaker))
        stored.four_way = speaker;
    if (read_topology(*records, band_count, path, speaker))
        stored.three_way_mono = mono_bands(speaker);
    return stored;
}

RunSpeaker load_run_speaker(const ComponentModule& module, const SettingsOptions& options, std::uint32_t rate,
                            bool say_notes, bool creating)
{
    LoadContext context;
    // `storing` stays false, which lets auto through, and no locked target is given, so the path
    // comes from the options. Only the run is returned; the changed copy of the stored speakers is
    // dropped.
    context.creating = creating;
    return load_speaker(module, options, rate, say_notes, context).run;
}

SpeakerChange change_stored_speaker(const ComponentModule& module, const SettingsOptions& options,
                                    const std::string& locked_target)
{
    LoadContext context;
    context.creating = true;
    context.locked_target = locked_target;
    context.storing = true;
    // The state before is read on its own, as load_speaker returns it already changed. Its rate is
    // the reference rate, and auto is refused there, so no stored value depends on the rate of a
    // run.
    const auto before = read_speaker_file(speaker_file_path(locked_target));
    Loaded loaded = load_speaker(module, options, reference_rate, true, context);
    SpeakerChange change;
    // Nothing stored beside and nothing to store there: no file is made.
    change.stored_changed = loaded.stored.bytes() != (before ? *before : StoredSpeakers{}).bytes();
    change.run = loaded.run;
    change.stored = loaded.stored;
    // The two flags differ: stored_changed compares bytes, so repeating a value already stored
    // does not count, while image_changed is true as soon as one assignment went to the image,
    // even with the same value.
    change.image_changed = loaded.image_changed;
    return change;
}

namespace {

// Applies the assignments to a topology's defaults, for their errors alone. `storing` refuses
// auto, which a run takes.
void try_assignments(int ways, const std::vector<std::string>& assignments, bool storing)
{
    // The assignments meet the defaults and not the stored values, so for two and four ways the
    // order of the edges is not judged here: load_speaker does that once the real values are
    // known.
    std::vector<std::string> counted;
    for (const std::string& assignment : assignments) {
        int band = -1;
        if (key_of(assignment) == "ways")
            read_ways(assignment);
        else if (!is_auto_taps(ways, assignment, band))
            counted.push_back(assignment);
        else if (storing)
            throw usage_error("'" + assignment + "': auto chooses a tap count for one run, at its rate (give it "
                              "with -s to a command that plays or measures); it is not stored, as the settings "
                              "hold a count");
    }
    if (ways == band_count) {
        const ThreeWaySplit split = split_three_way(counted);
        std::string damage;
        const SettingsImageBytes defaults = settings_image(default_setting_values());
        SettingsImage scratch = *SettingsImage::parse(Bytes(defaults.begin(), defaults.end()), damage);
        // An auto in the BAND.taps form has been removed above, but one under another of the
        // component's names could still be in the list, so it is filtered again for a run. The
        // results go to scratch copies; only exceptions leave this function.
        apply_assignments(storing ? split.image : without_auto_taps(split.image), scratch);
        apply_mono(split.mono, 0);
        return;
    }
    SpeakerSettings scratch = default_speaker_settings(ways);
    std::string quoted;
    std::vector<std::pair<int, std::string>> typed;
    apply_speaker(counted, scratch, nullptr, quoted, typed);
}

}  // namespace

// Changes the speaker in place, and an error partway leaves the earlier assignments applied, so a
// caller that needs the old values after a failure works on a copy. A ways= that repeats the
// speaker's own topology is accepted and has no effect.
void apply_speaker_assignments(const std::vector<std::string>& assignments, SpeakerSettings& speaker,
                               std::vector<std::string>* notes, const std::string& origin)
{
    std::vector<std::string> counted;
    for (const std::string& assignment : assignments) {
        int band = -1;
        if (key_of(assignment) == "ways") {
            if (read_ways(assignment) != speaker.ways)
                throw usage_error("'" + assignment + "': " + origin + " has " + ways_word(speaker.ways) +
                                  " ways; its topology cannot change here");
        } else if (is_auto_taps(speaker.ways, assignment, band)) {
            throw usage_error("'" + assignment + "': auto chooses a tap count for a run at its rate; give " +
                              origin + " a count");
        } else {
            counted.push_back(assignment);
        }
    }
    std::string quoted;
    std::vector<std::pair<int, std::string>> typed;
    apply_speaker(counted, speaker, notes, quoted, typed);
    settle_speaker_edges(speaker, typed, quoted, origin);
}

void check_speaker_assignments(const std::vector<std::string>& assignments, int stored_ways)
{
    try_assignments(ways_asked(assignments, stored_ways), assignments, true);
}

void check_run_assignments(const std::vector<std::string>& assignments)
{
    // No topology has 0 ways, so 0 coming back means that no assignment named one. Otherwise all
    // are tried together against the topology named.
    const int asked = ways_asked(assignments, 0);
    if (asked != 0) {
        try_assignments(asked, assignments, false);
        return;
    }
    // The stored topology is not read yet: each assignment must be one some topology takes,
    // and the three-way refusal, today's, is the one given.
    for (const std::string& assignment : assignments) {
        try {
            // Each assignment is tried alone. sub.taps=401 fails for three and two ways but passes
            // for four, so it is accepted here. Assignments that are each fine but share no
            // topology also pass, and load_speaker refuses them when it knows the stored one.
            try_assignments(band_count, {assignment}, false);
        } catch (const ToolError&) {
            bool taken = false;
            for (int ways : {2, 4}) {
                try {
                    try_assignments(ways, {assignment}, false);
                    taken = true;
                    break;
                } catch (const ToolError&) {
                }
            }
            if (!taken)
                throw;
        }
    }
}

// The order is a contract: seven keys per band, then the edges, then three for the whole speaker,
// 19 names for two ways and 37 for four. speaker_keys_help walks the list by position to break its
// lines.
std::vector<std::string> speaker_key_names(int ways)
{
    std::vector<std::string> names;
    for (int b = 0; b < ways; ++b)
        for (const BandField& field : band_fields)
            names.push_back(std::string(band_name(ways, b)) + "." + field.word);
    for (int e = 0; e < edges_of(ways); ++e)
        names.push_back(edge_key(ways, e, SettingNames::command_line));
    names.push_back("crossover");
    names.push_back("adjust");
    names.push_back("ways");
    return names;
}

std::string speaker_keys_help()
{
    // The numbers in brackets are read from the defaults themselves, so the help follows when a
    // default changes.
    const SpeakerSettings two = default_speaker_settings(2);
    const SpeakerSettings four = default_speaker_settings(4);
    std::string out =
        "Speakers of two, three and four ways: beside the component's keys above, for every topology\n"
        "(the defaults of two and four ways in brackets):\n";
    out += "  ways=2|3|4                         the topology: two ways (low, high), three (low, mid, high: the\n"
           "                                     component's, the default) or four (sub, low, mid, high). Each\n"
           "                                     topology keeps its own values: switching back gives them back\n";
    out += "  BAND.taps, BAND.delay, BAND.level  as low.taps, low.delay and low.level above, for each band of the\n"
           "                                     topology (sub.taps, ...); auto too. For two and four ways a level\n"
           "                                     sets its own band's gain alone, keeping its polarity and mute\n";
    out += format_text("%37s[two ways %d, %d taps; four ways %d, %d, %d, %d]\n", "", two.band(0).taps,
                       two.band(1).taps, four.band(0).taps, four.band(1).taps, four.band(2).taps, four.band(3).taps);
    out += "  BAND.gain                          a linear gain as vLevelLow above (for three ways low.gain is\n"
           "                                     vLevelLow)\n";
    out += "  BAND.mute, BAND.invert             on or off: as the plug-in's switches, the band silent (gain 0;\n"
           "                                     off gives back its level's gain) or inverted (a negative gain)\n";
    out += "  BAND.mono                          on or off: both of the band's channels carry the mean of the two\n"
           "                                     sides' band signals (a single subwoofer) [off]\n";
    out += "  crossover=F1[,F2[,F3]]             one frequency per crossover, rising, each setting both edges of\n"
           "                                     its crossover: crossover=F1 for two ways [" +
           std::to_string(two.crossover(0)) + "], crossover=F1,F2,F3\n" +
           "                                     for four [" + std::to_string(four.crossover(0)) + "," +
           std::to_string(four.crossover(1)) + "," + std::to_string(four.crossover(2)) + "]\n";
    out += "  crossover.BAND, crossover.BAND-low, crossover.BAND-high\n"
           "                                     each edge by its band: the lowest and the highest band have one,\n"
           "                                     the bands between a lower and an upper one. With adjust on each\n"
           "                                     crossover is read from the edge on the complement band's side\n"
           "                                     (the high band's for two ways, the mid band's for three and four)\n"
           "                                     and the other edge follows it; the edges that take effect are in\n"
           "                                     order, as for three ways\n";
    out += "Keys of each topology:\n";
    for (int ways = 2; ways <= most_bands; ++ways) {
        const std::vector<std::string> names = speaker_key_names(ways);
        // One line per band, then the edges, then the keys of the whole speaker.
        std::string line = format_text("  %-12s", (std::string(ways_word(ways)) + " ways:").c_str());
        const std::string indent(line.size(), ' ');
        std::size_t at = 0;
        for (int b = 0; b < ways; ++b) {
            for (std::size_t k = 0; k < std::size(band_fields); ++k)
                line += " " + names[at++];
            out += line + "\n";
            line = indent;
        }
        for (int e = 0; e < edges_of(ways); ++e)
            line += " " + names[at++];
        out += line + "\n";
        line = indent;
        for (; at < names.size(); ++at)
            line += " " + names[at];
        out += line + "\n";
    }
    out += "The values of two and four ways, the topology stored and the mono flags are kept in FILE.speaker\n"
           "beside the settings file FILE (settings.bin.speaker), in the same records, checked and written\n"
           "in the same way; settings.bin stays the component's own.\n";
    return out;
}

std::string describe_speaker(const RunSpeaker& run, std::uint32_t rate, const std::string& origin)
{
    const SpeakerSettings& s = run.speaker;
    const int ways = s.ways;
    if (ways == band_count) {
        // The component's own description covers three ways, except for mono, which is not in the
        // image. Only bands with mono on get a line, so a speaker without it prints just as the
        // component alone would.
        std::string out = describe_settings(read_crossover_settings(run.image), rate, origin);
        for (int b = 0; b < band_count; ++b)
            if (s.band(b).mono)
                out += format_text("  %-11s     on (both channels carry the mean of the two sides)\n",
                                   band_key(ways, b, BandKey::mono, SettingNames::command_line).c_str());
        return out;
    }
    const auto key = [&](int b, BandKey k) { return band_key(ways, b, k, SettingNames::command_line); };
    const bool tied = is_tied(s.adjust);
    std::string out = "Settings (" + origin + "), " + ways_word(ways) + " ways (" + band_unit_text(ways) +
                      "), taps and delays entered for 44100 Hz:\n";
    for (int b = 0; b < ways; ++b) {
        const std::int32_t taps = s.band(b).taps;
        // The filter bank works with odd counts, and setting the lowest bit gives the next one:
        // 400 is shown as using 401, while 401 stays as it is and gets no remark.
        const std::string even =
            taps % 2 == 0 ? format_text(" (even: the filter bank uses %d at 44100 Hz)", taps | 1) : "";
        const std::string chosen = (run.auto_taps >> b & 1u) != 0 ? " (chosen by auto)" : "";
        out += format_text("  %-18s %6d taps, %u at %u Hz%s%s\n", key(b, BandKey::taps).c_str(), taps,
                           scaled_taps(taps, rate), rate, even.c_str(), chosen.c_str());
    }
    for (int e = 0; e < edges_of(ways); ++e) {
        const std::int32_t hz = s.edges[static_cast<std::size_t>(e)];
        const int read = followed_by(ways, e);
        std::string reading;
        // Being a follower is tested first, because the frequency of an unused edge has no effect
        // at any rate. Otherwise an edge above half the rate is shown as half the rate: 18000 Hz
        // at 32000 Hz reads as 16000 Hz.
        if (tied && read >= 0)
            reading = " (not used: follows " + edge_key(ways, read, SettingNames::command_line) + " while adjust is on)";
        else if (2.0 * hz > rate)
            reading = format_text(" (read as %g Hz at %u Hz)", rate / 2.0, rate);
        out += format_text("  %-18s %6d Hz%s\n", edge_key(ways, e, SettingNames::command_line).c_str(), hz,
                           reading.c_str());
    }
    for (int b = 0; b < ways; ++b)
        out += format_text("  %-18s %6d steps = %.1f dB\n", key(b, BandKey::level).c_str(), s.band(b).level,
                           s.band(b).level * decibels_per_level_step);
    for (int b = 0; b < ways; ++b) {
        const std::int32_t delay = s.band(b).delay;
        const std::uint32_t at_rate = scaled_delay(delay, rate);
        out += format_text("  %-18s %6d samples = %.1f mm, %u samples = %.3f ms at %u Hz\n",
                           key(b, BandKey::delay).c_str(), delay, delay * millimetres_per_sample, at_rate,
                           milliseconds(at_rate, rate), rate);
    }
    for (int b = 0; b < ways; ++b) {
        // The gain is limited before it is shown. Zero is handled apart because its logarithm is
        // not finite, and the sign is dropped for the decibels and told in words: -0.5 prints as
        // -6.02 dB, inverted.
        const double gain = std::clamp(s.band(b).gain, -max_gain, max_gain);
        if (gain == 0.0)
            out += format_text("  %-18s %9.6f (the %s band silent)\n", key(b, BandKey::gain).c_str(), gain,
                               band_name(ways, b));
        else
            out += format_text("  %-18s %9.6f = %.2f dB%s (linear gain of the %s band)\n",
                               key(b, BandKey::gain).c_str(), gain, 20.0 * std::log10(std::fabs(gain)),
                               gain < 0.0 ? ", inverted" : "", band_name(ways, b));
    }
    for (int b = 0; b < ways; ++b)
        out += format_text("  %-18s %6s%s\n", key(b, BandKey::mono).c_str(), s.band(b).mono ? "on" : "off",
                           s.band(b).mono ? " (both channels carry the mean of the two sides)" : "");
    // The inner text is a temporary whose c_str() is passed on. It lives until the end of the
    // whole statement, so the pointer holds while the outer format_text runs; storing that pointer
    // for later use would not work.
    out += format_text("  %-18s %6d (%s)\n", "adjust", s.adjust,
                       tied ? format_text("on: crossovers tied, the %s band the complement, the bands sum to a pure "
                                          "delay",
                                          band_name(ways, complement_band(ways)))
                                  .c_str()
                            : "off: every band with its own edges");
    const BandLayout layout = speaker_layout(s, rate);
    // Each band's filter is centred (largest count − 1) / 2 into its frame, behind its delay.
    const std::uint32_t centre = (layout_span(layout) - 1) / 2;
    std::string samples;
    std::string times;
    for (int b = 0; b < ways; ++b) {
        const std::uint32_t latency = centre + layout.delays[static_cast<std::size_t>(b)];
        samples += (b == 0 ? "" : " / ") + std::to_string(latency);
        times += (b == 0 ? "" : " / ") + format_text("%.3f", milliseconds(latency, rate));
    }
    out += format_text("At %u Hz: kernel span %u samples; the bands come out %s samples (%s ms) after the input\n",
                       rate, static_cast<unsigned>(layout_length(layout)), samples.c_str(), times.c_str());
    return out;
}

}  // namespace tessivane
