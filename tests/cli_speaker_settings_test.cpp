// `tessivane settings` for speakers of two, three and four ways: every topology's keys set,
// shown and refused; the file beside settings.bin that holds what the component's image cannot,
// read back, kept per topology, reported when damaged; and settings.bin left exactly as the
// component can read it.
#include <cstring>
#include <map>

#include "cli/host/component_module.h"
#include "cli_support.h"

namespace tessivane::cli_test {
namespace {

// The records of a file in the settings' record format, read independently of the tool: u32
// name length, name, u32 data length, data. Integers and doubles by their lengths; empty on
// any inconsistency.
std::map<std::string, double> parse_records(const std::string& bytes)
{
    std::map<std::string, double> values;
    // Copies the bytes instead of casting the pointer, because a length can start at any offset.
    // The caller must have made sure that 4 bytes are left.
    const auto u32 = [&](std::size_t at) {
        std::uint32_t value = 0;
        std::memcpy(&value, bytes.data() + at, 4);
        return value;
    };
    std::size_t at = 0;
    while (at < bytes.size()) {
        // The order of the two tests matters: the sizes are unsigned, so with fewer than 4 bytes
        // left the subtraction in the second would wrap to a huge number, and u32 would read past
        // the end.
        if (bytes.size() - at < 4 || u32(at) > bytes.size() - at - 4)
            return {};
        const std::string name = bytes.substr(at + 4, u32(at));
        at += 4 + name.size();
        if (bytes.size() - at < 4 || u32(at) > bytes.size() - at - 4)
            return {};
        const std::uint32_t length = u32(at);
        at += 4;
        // The format carries no type, so the length decides: 4 bytes are an int32, 8 a double.
        // Both end up as double, which holds each int32 exactly, so tests can compare them with
        // plain numbers.
        if (length == 4) {
            std::int32_t value;
            std::memcpy(&value, bytes.data() + at, 4);
            values[name] = value;
        } else if (length == 8) {
            double value;
            std::memcpy(&value, bytes.data() + at, 8);
            values[name] = value;
        } else {
            return {};
        }
        at += length;
    }
    return values;
}

// One record as the format writes it.
std::string record(const std::string& name, std::int32_t value)
{
    // Starts with 4 zero bytes as room for the name length, filled in by the copy below.
    // record("ways", 4) gives 16 bytes: the length 4, the letters, the data length 4 and the value
    // 4. Numbers are copied in the host's byte order, as parse_records reads them.
    std::string out(4, '\0');
    const auto length = static_cast<std::uint32_t>(name.size());
    std::memcpy(out.data(), &length, 4);
    out += name;
    const std::uint32_t four = 4;
    out.append(reinterpret_cast<const char*>(&four), 4);
    out.append(reinterpret_cast<const char*>(&value), 4);
    return out;
}

class SpeakerSettingsTest : public CliTest {
protected:
    std::string speaker_file() const { return settings_file() + ".speaker"; }
    // Removes the directory and not a single file, so that settings.bin and the speaker file
    // beside it disappear together and the next command starts from the defaults.
    void fresh() const { std::filesystem::remove_all(path("config")); }
    // Puts the given bytes in place of the speaker file, for tests that need content the tool
    // would not write. The stream closes at the end of its statement, before the next command
    // runs.
    void store_beside(const std::string& bytes) const
    {
        std::filesystem::create_directories(std::filesystem::path(settings_file()).parent_path());
        std::ofstream(speaker_file(), std::ios::binary) << bytes;
    }
};

// Looks for each text anywhere in the output, without regard to order. A text that ends in a line
// break pins the end of its line, one without it just the beginning. The failures are not fatal,
// so one call reports all the texts it misses.
void expect_lines(const CommandResult& result, const std::vector<std::string>& lines)
{
    for (const std::string& line : lines)
        EXPECT_NE(result.out.find(line), std::string::npos) << "missing: " << line << "in:\n" << result.out;
}

struct KeyCase {
    const char* name;
    std::vector<std::string> assignments;  // for `settings set`
    // Stays empty for a refused case, which ends before anything is shown.
    std::vector<std::string> shown;        // lines of the `settings show` after it
    const char* refusal;                   // null: stored; else part of the usage error
};

TEST_F(SpeakerSettingsTest, EveryTopologysKeysAreStoredShownOrRefusedNamingWhatIsWrong)
{
    // Values can be checked by hand: 2 ms is 88.2 samples, kept as 88, which are 685.4 mm and
    // 1.995 ms. Inversion is the sign of the gain, which is why a muted band, whose gain is 0, can
    // have no polarity. With adjust on an outer edge follows its neighbour and cannot be set
    // alone; with adjust off, moving crossover.low-low to 600 Hz fails because the low band's
    // upper edge still has its default of 500 Hz.
    const KeyCase cases[] = {
        // Two ways: low and high.
        {"two-way taps", {"ways=2", "low.taps=801"}, {"  low.taps              801 taps, 801 at 44100 Hz\n"}, nullptr},
        {"two-way crossover, the low edge following the high band's",
         {"ways=2", "crossover=2.5k"},
         {"  crossover.low        2500 Hz (not used: follows crossover.high while adjust is on)\n",
          "  crossover.high       2500 Hz\n"},
         nullptr},
        {"two-way edges of their own", {"ways=2", "adjust=off", "crossover.low=1800"},
         {"  crossover.low        1800 Hz\n", "  crossover.high       2000 Hz\n",
          "  adjust                  0 (off: every band with its own edges)\n"},
         nullptr},
        {"two-way delay as a distance", {"ways=2", "high.delay=2ms"},
         {"  high.delay             88 samples = 685.4 mm, 88 samples = 1.995 ms at 44100 Hz\n"}, nullptr},
        {"two-way level sets that band's gain alone", {"ways=2", "high.level=-6dB"},
         {"  high.level             12 steps = -6.0 dB\n",
          "  high.gain           0.501187 = -6.00 dB (linear gain of the high band)\n",
          "  low.gain            0.707945 = -3.00 dB (linear gain of the low band)\n"},
         nullptr},
        {"two-way mute", {"ways=2", "low.mute=on"}, {"  low.gain            0.000000 (the low band silent)\n"},
         nullptr},
        {"two-way polarity", {"ways=2", "high.invert=on"},
         {"  high.gain          -0.707945 = -3.00 dB, inverted (linear gain of the high band)\n"}, nullptr},
        {"two-way mono", {"ways=2", "low.mono=on"},
         {"  low.mono               on (both channels carry the mean of the two sides)\n"}, nullptr},
        {"two ways have no mid band", {"ways=2", "mid.taps=5"}, {},
         "'mid.taps=5': two ways have no setting 'mid.taps' (a setting of another topology: give ways=3 or ways=4 "
         "with it); their settings are low.taps,"},
        {"two ways take one crossover", {"ways=2", "crossover=300,2000"}, {},
         "expected 1 frequency, one for each crossover of 2 ways"},
        {"two-way tied edge that does not take effect", {"ways=2", "crossover.low=1000"}, {},
         "'crossover.low=1000': while adjust is on crossover.low follows crossover.high; set crossover.high or "
         "crossover=2000, or adjust=off with it"},
        // Four ways: sub, low, mid, high.
        {"four-way crossovers", {"ways=4", "crossover=60,400,2500"},
         {"  crossover.sub          60 Hz (not used: follows crossover.low-low while adjust is on)\n",
          "  crossover.low-low      60 Hz\n", "  crossover.mid-low     400 Hz\n", "  crossover.mid-high   2500 Hz\n",
          "  crossover.high       2500 Hz (not used: follows crossover.mid-high while adjust is on)\n"},
         nullptr},
        {"four-way band keys", {"ways=4", "sub.taps=4001", "mid.gain=-2dB", "sub.mono=on", "low.delay=7"},
         {"  sub.taps             4001 taps, 4001 at 44100 Hz\n",
          "  mid.gain            0.794328 = -2.00 dB (linear gain of the mid band)\n",
          "  sub.mono               on (both channels carry the mean of the two sides)\n",
          "  low.delay               7 samples = 54.5 mm, 7 samples = 0.159 ms at 44100 Hz\n"},
         nullptr},
        {"four-way edges of their own", {"ways=4", "adjust=off", "crossover.low-high=450", "crossover.mid-low=550"},
         {"  crossover.low-high    450 Hz\n", "  crossover.mid-low     550 Hz\n"}, nullptr},
        {"four-way crossovers must rise", {"ways=4", "crossover=500,400,3000"}, {},
         "'crossover=500,400,3000': the crossovers must rise, each above the one before"},
        {"four-way edges that pass each other", {"ways=4", "adjust=off", "crossover.low-low=600"}, {},
         "'adjust=off', 'crossover.low-low=600': puts the crossovers in the wrong order: crossover.low-low, 600 Hz, is "
         "not below crossover.low-high, 500 Hz"},
        {"four ways by a slip of the key", {"ways=4", "sub.tap=5"}, {},
         "four ways have no setting 'sub.tap' (did you mean 'sub.taps'?)"},
        {"auto is not stored", {"ways=4", "sub.taps=auto"}, {}, "auto chooses a tap count for one run"},
        {"a value beyond its limit", {"ways=4", "high.taps=70000"}, {}, "a tap count is a whole number from 1 to 65535"},
        {"no five-way speaker", {"ways=5"}, {}, "'ways=5': a speaker has 2, 3 or 4 ways"},
        // Three ways: the component's keys and texts, and the switches by the band names.
        {"three-way mute", {"low.mute=on"}, {"  vLevelLow    0.000000 (the low band silent)\n"}, nullptr},
        {"three-way polarity", {"mid.invert=on"},
         {"  vLevelMid   -0.707945 = -3.00 dB, inverted (linear gain of the mid band)\n"}, nullptr},
        {"three-way gain by the band's name", {"high.gain=0.5"},
         {"  vLevelHigh   0.500000 = -6.02 dB (linear gain of the high band)\n"}, nullptr},
        {"three-way mono", {"high.mono=on"}, {"  high.mono       on (both channels carry the mean of the two sides)\n"},
         nullptr},
        {"three ways have no sub band", {"sub.taps=5"}, {},
         "'sub.taps=5': three ways have no setting 'sub.taps' (a setting of another topology: give ways=4 with it)"},
        {"a muted band has no polarity", {"low.mute=on", "low.invert=on"}, {},
         "'low.invert=on': the band is muted (its gain is 0), which has no polarity; unmute it first"},
    };
    for (const KeyCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Without this, the topology stored by one case would decide which keys the next one
        // accepts: the three-way cases give no ways= and rely on three being the default.
        fresh();
        std::vector<std::string> set = {"settings", "set"};
        set.insert(set.end(), c.assignments.begin(), c.assignments.end());
        const CommandResult stored = run(set);
        if (c.refusal != nullptr) {
            EXPECT_EQ(stored.exit_code, 2) << describe(stored);
            EXPECT_NE(stored.err.find(c.refusal), std::string::npos) << stored.err;
            // Both files are checked, since an assignment can belong to either and a refusal must
            // create neither.
            EXPECT_FALSE(std::filesystem::exists(settings_file())) << "nothing stored";
            EXPECT_FALSE(std::filesystem::exists(speaker_file())) << "nothing stored";
            continue;
        }
        ASSERT_EQ(stored.exit_code, 0) << describe(stored);
        // A second process prints the settings, so its lines come from the files and not from the
        // memory of the run that set them.
        const CommandResult shown = run({"settings", "show"});
        ASSERT_EQ(shown.exit_code, 0) << describe(shown);
        expect_lines(shown, c.shown);
        expect_lines(stored, c.shown);  // set shows what it stored
    }
}

TEST_F(SpeakerSettingsTest, AChangeTheComponentsImageCannotHoldLeavesSettingsBinByteForByte)
{
    // Creates the component's image with values that differ from the defaults, so that a later
    // rewrite with defaults could not pass unnoticed.
    ASSERT_EQ(run({"settings", "set", "low.taps=1001", "crossover=250,2500"}).exit_code, 0);
    const std::string image = read_text(settings_file());
    ASSERT_EQ(image.size(), 358u);
    // Each change holds something for which the image's seventeen records have no place: another
    // number of ways, or a mono switch. The last one returns to three ways and still must not
    // touch the image. The changes build on each other, as no file is removed in between.
    for (const std::vector<std::string>& change :
         {std::vector<std::string>{"ways=4", "sub.taps=4001", "crossover=60,400,2500"},
          std::vector<std::string>{"ways=2", "low.mono=on"}, std::vector<std::string>{"ways=3", "mid.mono=on"}}) {
        std::vector<std::string> args = {"settings", "set"};
        args.insert(args.end(), change.begin(), change.end());
        const CommandResult result = run(args);
        ASSERT_EQ(result.exit_code, 0) << describe(result);
        EXPECT_EQ(read_text(settings_file()), image) << change[0];
    }
    // The component takes the image as its own and saves the very same bytes back.
    ComponentModule module(module_path());
    // Loads the image through the component itself and has it saved again. Equal bytes show that
    // the component understood each record and found nothing to add or drop.
    module.load_settings(Bytes(image.begin(), image.end()));
    const Bytes saved = module.save_settings();
    EXPECT_EQ(std::string(saved.begin(), saved.end()), image);

    // And the three-way settings stored before are what three ways still play.
    const CommandResult shown = run({"settings", "show"});
    // The output joins both files: taps and crossover come from settings.bin, the mono switch from
    // the speaker file. The keys low.taps and crossover given with other topologies have left the
    // three-way values alone.
    expect_lines(shown, {"  NtapLow       1001 taps, 1001 at 44100 Hz\n", "  CrossMidH     2500 Hz\n",
                         "  mid.mono        on (both channels carry the mean of the two sides)\n"});
}

TEST_F(SpeakerSettingsTest, EachTopologyKeepsItsOwnValuesWhenTheWaysChange)
{
    ASSERT_EQ(run({"settings", "set", "ways=4", "sub.taps=4001", "crossover=60,400,2500", "high.invert=on"}).exit_code,
              0);
    // The same key names mean other records here: low.taps and crossover are stored for two ways
    // and leave the four-way values alone.
    ASSERT_EQ(run({"settings", "set", "ways=2", "low.taps=801", "crossover=1800"}).exit_code, 0);
    expect_lines(run({"settings", "show"}), {"two ways (low, high)", "  low.taps              801 taps",
                                             "  crossover.high       1800 Hz\n"});
    // Naming the topology alone is enough to bring back its values, here the 4001 taps, the 60 Hz
    // crossover and the inverted high band from the first command.
    ASSERT_EQ(run({"settings", "set", "ways=4"}).exit_code, 0);
    expect_lines(run({"settings", "show"}),
                 {"four ways (sub, low, mid, high)", "  sub.taps             4001 taps", "  crossover.low-low      60 Hz\n",
                  "  high.gain          -0.707945 = -3.00 dB, inverted"});
    ASSERT_EQ(run({"settings", "set", "ways=3"}).exit_code, 0);
    expect_lines(run({"settings", "show"}), {"  NtapLow        901 taps", "  CrossMidL      300 Hz\n"});

    // One run's topology is not stored.
    const CommandResult once = run({"settings", "show", "-s", "ways=2", "-s", "high.taps=401"});
    // The one-run ways=2 picks up the stored two-way values, hence 801 taps for the low band, and
    // the one-run 401 is laid over them for the high band.
    ASSERT_EQ(once.exit_code, 0) << describe(once);
    expect_lines(once, {"  low.taps              801 taps", "  high.taps             401 taps"});
    // Reads the file directly to see what the run above left: ways is still 3 and w2.high.taps
    // still 301, not the 401 of that run. It also shows that a topology is stored with the keys
    // nobody assigned, each under a prefix w2. or w4., and at() fails the test if a record is
    // absent.
    const auto records = parse_records(read_text(speaker_file()));
    EXPECT_EQ(records.at("ways"), 3);
    EXPECT_EQ(records.at("w2.low.taps"), 801);
    EXPECT_EQ(records.at("w2.high.taps"), 301);
    EXPECT_EQ(records.at("w4.sub.taps"), 4001);
    EXPECT_EQ(records.at("w4.crossover.mid-high"), 2500);
    // The inverted band is stored as a negative gain; there is no separate record for it in this
    // check.
    EXPECT_LT(records.at("w4.high.gain"), 0.0);
    // Three ways were chosen but no three-way value was assigned, so there was no reason to create
    // settings.bin.
    EXPECT_FALSE(std::filesystem::exists(settings_file())) << "no change the component's image holds";
}

TEST_F(SpeakerSettingsTest, ASettingsFileNamedWithSettingsHasItsOwnFileBeside)
{
    const CommandResult set = run({"--settings", path("mine.bin"), "settings", "set", "ways=2", "low.taps=601"});
    ASSERT_EQ(set.exit_code, 0) << describe(set);
    EXPECT_TRUE(std::filesystem::exists(path("mine.bin.speaker")));
    // The whole default directory must be absent, which covers both default files at once.
    EXPECT_FALSE(std::filesystem::exists(path("config")));
    // The heading names the speaker file and not mine.bin, because that is where the two-way
    // settings shown come from.
    expect_lines(run({"--settings", path("mine.bin"), "settings", "show"}),
                 {"Settings (" + path("mine.bin.speaker") + "), two ways", "  low.taps              601 taps"});
    // Without --settings the defaults still apply: three ways with 901 taps, untouched by the
    // command above.
    expect_lines(run({"settings", "show"}), {"  NtapLow        901 taps"});
}

TEST_F(SpeakerSettingsTest, AutoTapsOfTwoAndFourWaysAreChosenAtTheRateAndShown)
{
    // auto is accepted here because show with -s describes a single run; settings set refuses it,
    // as it chooses a count at a given rate. The chosen number is not checked, just that a note
    // announces it and that the line marks it as chosen.
    const CommandResult shown = run({"settings", "show", "--rate", "96000", "-s", "ways=4", "-s", "sub.taps=auto"});
    ASSERT_EQ(shown.exit_code, 0) << describe(shown);
    EXPECT_NE(shown.err.find("tessivane: note: sub.taps=auto chooses "), std::string::npos) << shown.err;
    EXPECT_NE(shown.out.find(" at 96000 Hz (chosen by auto)\n"), std::string::npos) << shown.out;
    // The high band of two ways is refused while adjust is on, since it is then formed as the
    // complement of the others and has no filter length of its own to choose. This counts as a
    // usage error, exit code 2.
    const CommandResult complement = run({"settings", "show", "-s", "ways=2", "-s", "high.taps=auto"});
    EXPECT_EQ(complement.exit_code, 2);
    EXPECT_NE(complement.err.find("with adjust on the high band is the complement of the others"), std::string::npos)
        << complement.err;
}

TEST_F(SpeakerSettingsTest, ADamagedFileBesideIsReportedAndLeftUntouchedUntilReset)
{
    ASSERT_EQ(run({"settings", "set", "ways=4", "sub.taps=4001"}).exit_code, 0);
    const std::string good = read_text(speaker_file());
    // Gives the offset of a name within the good file, so that the bytes to damage are found by
    // name and not by a fixed position that would move with the order of the records.
    const auto at = [&](const std::string& name) { return good.find(name); };
    std::string out_of_range = good;
    // w4.sub.taps's value, the four bytes after its name and data length.
    const std::size_t taps_value = at("w4.sub.taps") + std::strlen("w4.sub.taps") + 4;
    // Zeroes the value and leaves name and length intact. The file still reads as well-formed
    // records, so what has to catch this is the range check on the value: 0 taps is below the
    // minimum of 1.
    std::memset(out_of_range.data() + taps_value, 0, 4);
    std::string wrong_length = good;
    wrong_length[at("w4.sub.taps") + std::strlen("w4.sub.taps")] = 8;
    const std::string ways_only = record("ways", 4);
    // The cases go from the format to the meaning: a last record whose data ends 3 bytes early, a
    // number of ways that does not exist, no ways record, a topology with some of its records,
    // then values outside their range. A file may leave out a topology altogether, but one that is
    // present must be complete: w4.sub.taps alone is refused for the absent w4.sub.delay.
    const struct {
        const char* name;
        std::string bytes;
        const char* damage;
    } damaged[] = {
        {"cut short", good.substr(0, good.size() - 3), "has more data than the rest of the image"},
        {"no topology", record("ways", 5), "ways holds 5, not 2, 3 or 4"},
        {"no ways record", record("w3.low.mono", 1), "no ways record"},
        {"a topology in part", ways_only + record("w4.sub.taps", 901), "no w4.sub.delay record"},
        {"a value out of range", out_of_range, "w4.sub.taps holds 0, outside 1 to 65535 taps"},
        {"a switch neither on nor off", ways_only + record("w3.low.mono", 2) + record("w3.mid.mono", 0) +
                                            record("w3.high.mono", 0),
         "w3.low.mono holds 2, neither 0 (off) nor 1 (on)"},
    };
    for (const auto& d : damaged) {
        SCOPED_TRACE(d.name);
        store_beside(d.bytes);
        // low.taps=5 is a three-way key that settings.bin could hold, yet the command must fail as
        // well: the speaker file says which topology is in use, so it has to be readable before
        // anything is changed.
        for (const std::vector<std::string>& command :
             {std::vector<std::string>{"settings", "show"}, std::vector<std::string>{"settings", "set", "low.taps=5"}}) {
            const CommandResult result = run(command);
            EXPECT_EQ(result.exit_code, 1) << describe(result);
            EXPECT_EQ(result.err.rfind("tessivane: " + speaker_file() + ": damaged speaker settings, left as they are (", 0),
                      0u)
                << result.err;
            EXPECT_NE(result.err.find(d.damage), std::string::npos) << result.err;
            // Byte for byte the damaged content, so neither command has repaired, shortened or
            // replaced it.
            EXPECT_EQ(read_text(speaker_file()), d.bytes);
        }
    }
    const CommandResult reset = run({"settings", "reset"});
    ASSERT_EQ(reset.exit_code, 0) << describe(reset);
    EXPECT_NE(reset.out.find(speaker_file() + ": removed: three ways again"), std::string::npos) << reset.out;
    // Reset removes the file instead of writing a default one; with no speaker file the tool is
    // back at three ways, which the last check confirms by the component's own key names.
    EXPECT_FALSE(std::filesystem::exists(speaker_file()));
    expect_lines(run({"settings", "show"}), {"  NtapLow        901 taps"});
}

}  // namespace
}  // namespace tessivane::cli_test
