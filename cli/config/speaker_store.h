// The speaker a run plays: its topology and every band's settings, wherever they are kept.
//
// Three ways are the component's own settings (the image load_run_settings gives), played
// through the component; two and four ways are played on the core.
//
// What the component's image cannot hold lies in a file beside it, named from it
// (settings.bin.speaker beside settings.bin, FILE.speaker beside --settings FILE): the
// topology in force (`ways`), each of the two- and four-way speakers' own values (so that
// switching ways=4 → 2 → 4 gives the four-way values back) and the three-way bands' mono
// flags. It is the image's record format (settings/settings_format.h) with names of its own:
//   ways                      integer, 2 … 4
//   w2.low.taps, w2.low.delay, w2.low.level, w2.low.mono  integers, per band;  w2.low.gain a double
//   w2.crossover.low, …       integers, per edge (speaker_keys.h's names); w2.adjust
//   w4.…                      the same for four ways
//   w3.low.mono, w3.mid.mono, w3.high.mono
// A topology has all of its records or none (none: its defaults); values lie in the ranges of
// the component's settings of the same kind. It is read, checked and written as settings.bin
// is (settings/store.h): refused when someone else could have written it, damage reported and
// the file left as it is, replaced atomically under the same lock. Records of other names are
// kept. settings.bin itself is never written for a change the image does not hold, so a file
// the component can read stays the very same file.
//
// Keys (settings/speaker_keys.h): per band BAND.taps, BAND.delay, BAND.level, BAND.gain,
// BAND.mono, BAND.mute, BAND.invert; the edges by their names; crossover=F1[,F2[,F3]] with one
// value per crossover, rising; adjust; ways=2|3|4. A `ways` among the assignments is the
// topology of all of them, wherever it stands (the last one counts). For three ways every key
// and message is the component's as assignments.h reads it; BAND.mono goes to the file beside.
// For two and four ways a band's level sets its own gain (sign and mute kept), a gain is
// typed as for three ways, and the edges are settled and checked as for three: with the tie
// each crossover reads the edge on the complement band's side and both are stored equal
// (assigning the other alone is refused), and the edges that take effect must keep their
// order (edges_in_order).
#ifndef TESSIVANE_CLI_CONFIG_SPEAKER_STORE_H
#define TESSIVANE_CLI_CONFIG_SPEAKER_STORE_H

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "cli/config/store.h"
#include "cli/config/stored_image.h"
#include "settings/speaker_settings.h"

namespace tessivane {

struct RunSpeaker {
    SpeakerSettings speaker;  // what the run plays
    // Three ways: the component's image, all seventeen values in force (the speaker's own
    // values). Two and four ways: the stored three-way image as it is, which the run does not
    // play.
    SettingsImage image;
    std::uint32_t auto_taps = 0;  // bit b: band b's count was chosen by BAND.taps=auto for this run
};

// The settings for this run, as load_run_settings loads them (the stored ones unless
// `defaults`, then the one-run assignments, BAND.taps=auto resolved at `rate` with a note of
// the count chosen, the edges settled and their order checked). `creating`: no note that a
// --settings file does not exist (the listing says so itself).
RunSpeaker load_run_speaker(const ComponentModule& module, const SettingsOptions& options, std::uint32_t rate,
                            bool say_notes = true, bool creating = false);

// The component's seventeen values of an image that holds them all (as load_run_settings gives).
SettingValues image_values(const SettingsImage& image);

// The file beside settings_file is named settings_file + speaker_file_suffix.
inline constexpr const char* speaker_file_suffix = ".speaker";
// The file beside `settings_file` (its target when it is a link to an existing file).
std::string speaker_file_path(const std::string& settings_file);

// What the file beside the image holds.
struct StoredSpeakers {
    int ways = default_ways;
    std::optional<SpeakerSettings> two_way, four_way;  // none: that topology's defaults
    std::uint32_t three_way_mono = 0;                  // bit b: band b summed to mono
    SettingsImage records;                             // as read, for the records of other names

    // The stored speaker of a topology (three ways: the defaults with the mono flags).
    SpeakerSettings speaker(int ways) const;
    void keep(const SpeakerSettings& speaker);
    Bytes bytes() const;
};

// Reads and checks the file; nothing when there is none. Throws ToolError as
// read_settings_file does.
std::optional<StoredSpeakers> read_speaker_file(const std::string& path);

// A change of the stored settings (`settings set`): the run with the assignments applied as
// load_run_speaker applies them (auto refused, since no record holds it), what the file beside
// then holds, and whether the component's image changed (only then is settings.bin written).
struct SpeakerChange {
    RunSpeaker run;
    StoredSpeakers stored;
    bool stored_changed = false;
    bool image_changed = false;
};
SpeakerChange change_stored_speaker(const ComponentModule& module, const SettingsOptions& options,
                                    const std::string& locked_target);

// Refuses, without loading anything, the assignments `settings set` could never store: a
// key no topology has, a value outside its range, auto. `ways` is that of the stored file
// unless an assignment sets it; keys are checked against that topology.
void check_speaker_assignments(const std::vector<std::string>& assignments, int stored_ways);
// The same for one run's assignments (-s), auto allowed, before the stored topology is read:
// with a ways= among them, against that topology; else each must be one that some topology
// takes (three ways' refusal is the one given).
void check_run_assignments(const std::vector<std::string>& assignments);

// Applies one change's assignments to a two- or four-way speaker kept elsewhere (the running
// plug-in's), as `settings set` applies them to the stored one: the same keys, ranges, notes
// and messages, the edges settled and their order checked (`origin` names the speaker in that
// message). A ways= of another topology is refused, and so is auto (it needs a rate).
void apply_speaker_assignments(const std::vector<std::string>& assignments, SpeakerSettings& speaker,
                               std::vector<std::string>* notes, const std::string& origin);

// The names of every setting of a topology, as the command line takes them (for messages,
// the help and the completion).
std::vector<std::string> speaker_key_names(int ways);

// What `settings --help` says of the keys beyond the component's (after settings_keys_help).
std::string speaker_keys_help();

// The `settings show` listing of a speaker of any topology: for three ways that of
// describe_settings (crossover_values.h) with the mono flags, for two and four ways every
// band's settings with their units, the counts and delays at `rate`, the counts auto chose.
std::string describe_speaker(const RunSpeaker& run, std::uint32_t rate, const std::string& origin);

}  // namespace tessivane

#endif
