// `tessivane settings` end to end: what set stores (read back from the image file itself),
// what show prints, what process then does, and damaged images left as they are.
#include <array>
#include <cmath>
#include <cstring>
#include <map>
#include <variant>

#include "cli_support.h"

namespace tessivane::cli_test {
namespace {

using Value = RecordValue;


// A slider step is -0.5 dB and 0.05 stands for 1/20, so 6 steps give 10^-0.15, about 0.707946, and
// 12 steps about 0.501187. The tests compare this with the stored double exactly, so the order of
// the factors matters: 6 * 0.05 comes out as 0.30000000000000004 where 6 / 20 gives 0.3, and the
// last bits of the gain can differ with it.
double page_gain(int steps) { return std::pow(10.0, steps * -0.5 * 0.05); }

// The type of a value counts as much as its number: a literal without a decimal point becomes the
// 32-bit integer alternative of Value, one with a point the double, and two Values holding
// different alternatives never compare equal. Tests copy this map and overwrite entries, so a
// comparison also catches a setting that changed without being asked to.
const std::map<std::string, Value> defaults = {
    {"NtapLow", 901},     {"NtapMid", 701},     {"NtapHigh", 301},         {"CrossLow", 300},
    {"CrossMidL", 300},   {"CrossMidH", 2000},  {"CrossHigh", 2000},       {"LevelLow", 6},
    {"LevelMid", 6},      {"LevelHigh", 6},     {"DelayLow", 0},           {"DelayMid", 0},
    {"DelayHigh", 0},     {"vLevelLow", 0.707945}, {"vLevelMid", 0.707945}, {"vLevelHigh", 0.707945},
    {"AdjustC", 1},
};

class SettingsTest : public CliTest {
protected:
    // Reads and parses the file again on each call, so it shows what the last finished command
    // left. The map comes back by value, which is why callers can index the result directly.
    std::map<std::string, Value> stored() const { return parse_records(read_text(settings_file())); }
    // Replaces the image with the given bytes, creating its directory if no command has done so
    // yet. The unnamed stream is destroyed at the end of its statement, which closes the file
    // before the next command opens it; binary mode keeps the bytes as they are.
    void store(const std::string& bytes) const
    {
        std::filesystem::create_directories(std::filesystem::path(settings_file()).parent_path());
        std::ofstream(settings_file(), std::ios::binary) << bytes;
    }
};

TEST_F(SettingsTest, SetStoresAWholeImageThatShowReadsBackAndProcessUses)
{
    const CommandResult set = run({"settings", "set", "low.delay=20", "high.level=-6dB", "crossover=250,3000"});
    ASSERT_EQ(set.exit_code, 0) << describe(set);
    // 17 records of two 4-byte lengths make 136 bytes, their names 142, fourteen 4-byte integers
    // 56 and three 8-byte gains 24: 358 together. The size therefore shows that settings nobody
    // assigned are written as well.
    EXPECT_EQ(read_text(settings_file()).size(), 358u) << "all seventeen records";
    std::map<std::string, Value> expected = defaults;
    expected["DelayLow"] = 20;
    // Steps are half decibels, so -6 dB is stored as slider position 12.
    expected["LevelHigh"] = 12;
    // As a slider event on the page does: every gain from its position, 0.707945 becoming 10^-0.15.
    expected["vLevelLow"] = expected["vLevelMid"] = page_gain(6);
    expected["vLevelHigh"] = page_gain(12);
    // Two frequencies fill four edges: adjust is on by default, so each outer crossover takes the
    // value of the mid band's edge beside it.
    expected["CrossLow"] = expected["CrossMidL"] = 250;
    expected["CrossMidH"] = expected["CrossHigh"] = 3000;
    EXPECT_EQ(stored(), expected);

    const CommandResult show = run({"settings", "show", "--rate", "96000"});
    ASSERT_EQ(show.exit_code, 0) << describe(show);
    // The delay is kept in samples at 44100 Hz: 20 / 44100 s at 343.5 m/s is 155.8 mm. At 96000 Hz
    // it becomes 43.54, shown as 43 whole samples, which last 0.448 ms. The taps scale by the same
    // ratio, 901 * 96000 / 44100 = 1961.4, shown as 1961.
    for (const char* line : {"  DelayLow        20 samples = 155.8 mm, 43 samples = 0.448 ms at 96000 Hz\n",
                             "  LevelHigh       12 steps = -6.0 dB\n", "  CrossMidL      250 Hz\n",
                             "  NtapLow        901 taps, 1961 at 96000 Hz\n",
                             "  vLevelHigh   0.501187 = -6.00 dB (linear gain of the high band)\n"})
        EXPECT_NE(show.out.find(line), std::string::npos) << "missing: " << line << "in:\n" << show.out;

    // The impulse sits at frame 500 of 4000. Channels 0, 2 and 4 are the first channels of the
    // low, mid and high bands, so a band's delay can be read as the distance its peak has moved.
    // The undelayed bands peak at 500 itself, so the length of the filters adds no offset, and the
    // file grows by the 20 delayed frames to 4020.
    write_audio(path("impulse.wav"), 2, 44100, stereo_impulse(4000, 500));
    const CommandResult process = run({"process", "impulse.wav", "-o", "out/x.wav", "--format", "double"});
    ASSERT_EQ(process.exit_code, 0) << describe(process);
    const Audio out = read_audio(path("out/x.wav"));
    EXPECT_EQ(out.frames(), 4020u);
    EXPECT_EQ(peak_frame(out, 0), 520u) << "the stored low delay";
    EXPECT_EQ(peak_frame(out, 2), 500u);
    EXPECT_EQ(peak_frame(out, 4), 500u);
}

// The changes are laid over the defaults, so a case names just the records that should differ from
// them.
struct FormCase {
    std::vector<std::string> assignments;
    std::map<std::string, Value> changes;
};

// A level assignment recomputes all three gains, as the page's slider event does.
std::map<std::string, Value> level_changes(const char* level_key, int steps)
{
    // All three gains start at the default position of 6 steps, then the named band's level and
    // gain are overwritten. The gain's key is the level's key with a leading v: for LevelMid and
    // 12 the result holds LevelMid = 12, vLevelMid = 10^-0.3 and the other two gains at 10^-0.15.
    std::map<std::string, Value> changes = {
        {"vLevelLow", page_gain(6)}, {"vLevelMid", page_gain(6)}, {"vLevelHigh", page_gain(6)}};
    changes[level_key] = steps;
    changes[std::string("v") + level_key] = page_gain(steps);
    return changes;
}

TEST_F(SettingsTest, EachFormOfAssignmentStoresTheComponentsValues)
{
    // Values are converted to the unit that is stored: 77.9 mm is 77.9 / 343500 * 44100 = 10.001,
    // so 10 samples; 1 ms is 44.1, so 44; -1.4 dB is 2.8 steps, so 3. A gain given in dB leaves
    // the slider positions alone. In the last case the order tells: low.level comes after
    // vLevelMid=0.25 and recomputes that gain from its slider, so 0.25 does not survive.
    const FormCase cases[] = {
        {{"low.taps=501"}, {{"NtapLow", 501}}},
        {{"NtapMid=1001"}, {{"NtapMid", 1001}}},
        {{"ntaphigh=255taps"}, {{"NtapHigh", 255}}},
        {{"adjust=off", "crossover.low=120Hz"}, {{"AdjustC", 0}, {"CrossLow", 120}}},
        // With adjust on the outer crossovers follow the mid band's edges.
        {{"crossover.mid-high=2.5kHz"}, {{"CrossMidH", 2500}, {"CrossHigh", 2500}}},
        {{"crossover.mid-low=1k"}, {{"CrossMidL", 1000}, {"CrossLow", 1000}}},
        {{"adjust=off", "CrossHigh=5000"}, {{"AdjustC", 0}, {"CrossHigh", 5000}}},
        {{"vLevelLow=-6 dB"}, {{"vLevelLow", std::pow(10.0, -6.0 / 20.0)}}},
        {{"DelayLow=300"}, {{"DelayLow", 300}}},
        {{"mid.delay=77.9mm"}, {{"DelayMid", 10}}},
        {{"high.delay=1ms"}, {{"DelayHigh", 44}}},
        {{"mid.level=12"}, level_changes("LevelMid", 12)},
        {{"LevelLow=-20dB"}, level_changes("LevelLow", 40)},
        {{"low.level=0dB"}, level_changes("LevelLow", 0)},
        {{"high.level=-1.4dB"}, level_changes("LevelHigh", 3)},
        {{"vLevelHigh=0.25"}, {{"vLevelHigh", 0.25}}},
        {{"adjust=off"}, {{"AdjustC", 0}}},
        {{"AdjustC=1"}, {{"AdjustC", 1}}},
        {{"vLevelMid=0.25", "low.level=-6dB"}, level_changes("LevelLow", 12)},
    };
    for (const FormCase& c : cases) {
        SCOPED_TRACE(c.assignments.front());
        // Each case must start without an image, so that the assignments apply to the defaults;
        // otherwise changes of the case before would show up in the comparison below.
        std::filesystem::remove(settings_file());
        std::vector<std::string> args = {"settings", "set", "-q"};
        args.insert(args.end(), c.assignments.begin(), c.assignments.end());
        const CommandResult result = run(args);
        ASSERT_EQ(result.exit_code, 0) << describe(result);
        EXPECT_EQ(result.out, "");
        std::map<std::string, Value> expected = defaults;
        // Overlaying the changes and comparing the whole map checks two things at once: that the
        // assigned records changed and that the others did not.
        for (const auto& [key, value] : c.changes)
            expected[key] = value;
        EXPECT_EQ(stored(), expected);
    }
}

TEST_F(SettingsTest, AWrongAssignmentIsAUsageErrorAndStoresNothing)
{
    // The values fail for different reasons: out of range (70000 taps, a level of 41 steps), not
    // whole (12.5 taps, 1.5 samples), frequencies falling or one of two absent, a word that is no
    // switch position, an assignment without '=', and a key that does not exist.
    const char* const wrong[] = {"low.taps=70000", "low.taps=12.5", "crossover=3000,300", "crossover=300",
                                 "crossover.mid-low=0", "low.level=+3dB", "low.level=41", "mid.delay=-1",
                                 "high.delay=50000", "low.delay=1.5",  "adjust=maybe",   "NtapLow",
                                 "vLevelLow=-1",     "treble=3"};
    for (const char* assignment : wrong) {
        SCOPED_TRACE(assignment);
        const CommandResult result = run({"settings", "set", assignment});
        EXPECT_EQ(result.exit_code, 2) << describe(result);
        // rfind with position 0 can match at the very start alone, so this asks whether the
        // message begins with the program's name and the assignment quoted as it was typed.
        EXPECT_EQ(result.err.rfind(std::string("tessivane: '") + assignment + "': ", 0), 0u) << result.err;
        EXPECT_FALSE(std::filesystem::exists(settings_file()));
    }
}

// One limit of one unit: the value on it is stored as `stored` under `key`; one step beyond is
// refused with a message that states the limit.
struct LimitCase {
    const char* on_limit;
    const char* key;
    // Held as a Value so that the type is checked too; a gain of zero must be written 0.0, since
    // the integer 0 would compare unequal to a stored double.
    Value stored;
    const char* beyond;
    const char* message;
};

TEST_F(SettingsTest, EachLimitIsAcceptedOnItsValueAndRefusedOneStepBeyondWithATrueMessage)
{
    const char* taps = "a tap count is a whole number from 1 to 65535";
    const char* hz = "a crossover frequency is 1 Hz to 384 kHz";
    // The three upper limits are one and the same second: 44100 samples at 44100 Hz, 1000 ms, and
    // 343500 mm at 343.5 m/s. That is why the distance and the time on their limits are both
    // expected as 44100 samples.
    const char* delay = "a delay is 0 to 44100 whole samples at 44100 Hz, 0 to 343500 mm ('40mm') or 0 to 1000 ms";
    const char* level = "a level is 0 dB down to -20 dB ('-3dB'), or a slider position from 0 to 40 steps";
    // 24 dB is 10^(24 / 20) = 15.848931924611133. The typed limit 15.8489 lies just under it and
    // is accepted, while 15.849 lies just over it and is refused.
    const char* gain = "a linear gain is 0 to 15.8489 (+24 dB), or a level in dB up to +24dB";
    // Several values beyond a limit would round back onto it: -20.2 dB is 40.4 steps, 1000.01 ms
    // is 44100.44 samples, and 0.9 Hz is nearest to 1. Their refusal shows that the range is
    // checked on the value as typed, before it is rounded to what is stored.
    const LimitCase cases[] = {
        {"low.taps=1", "NtapLow", 1, "low.taps=0", taps},
        {"low.taps=65535", "NtapLow", 65535, "low.taps=65536", taps},
        {"crossover.mid-low=1", "CrossMidL", 1, "crossover.mid-low=0.9", hz},
        {"crossover.mid-high=384000", "CrossMidH", 384000, "crossover.mid-high=384001", hz},
        {"crossover.mid-high=384k", "CrossMidH", 384000, "crossover.mid-high=384.001k", hz},
        {"crossover.mid-high=384kHz", "CrossMidH", 384000, "crossover.mid-high=384.001 kHz", hz},
        {"low.delay=0", "DelayLow", 0, "low.delay=-1", delay},
        {"low.delay=44100", "DelayLow", 44100, "low.delay=44101", delay},
        {"low.delay=0mm", "DelayLow", 0, "low.delay=-1mm", delay},
        {"low.delay=343500mm", "DelayLow", 44100, "low.delay=343501mm", delay},
        {"low.delay=0ms", "DelayLow", 0, "low.delay=-0.01ms", delay},
        {"low.delay=1000ms", "DelayLow", 44100, "low.delay=1000.01ms", delay},
        {"mid.level=0dB", "LevelMid", 0, "mid.level=0.5dB", level},
        {"mid.level=-20dB", "LevelMid", 40, "mid.level=-20.2dB", level},
        {"mid.level=40", "LevelMid", 40, "mid.level=41", level},
        {"vLevelHigh=0", "vLevelHigh", 0.0, "vLevelHigh=-0.0001", gain},
        {"vLevelHigh=15.8489", "vLevelHigh", 15.8489, "vLevelHigh=15.849", gain},
        {"vLevelHigh=24dB", "vLevelHigh", 15.848931924611133, "vLevelHigh=24.01dB", gain},
    };
    for (const LimitCase& c : cases) {
        SCOPED_TRACE(c.on_limit);
        std::filesystem::remove(settings_file());
        const CommandResult on = run({"settings", "set", "-q", c.on_limit});
        ASSERT_EQ(on.exit_code, 0) << describe(on);
        EXPECT_EQ(stored()[c.key], c.stored);
        // The refused run works on top of this image rather than on no file, so the comparison at
        // the end shows that a refusal leaves an existing image byte for byte as it was.
        const std::string image = read_text(settings_file());
        const CommandResult beyond = run({"settings", "set", "-q", c.beyond});
        EXPECT_EQ(beyond.exit_code, 2) << describe(beyond);
        EXPECT_EQ(beyond.err.rfind(std::string("tessivane: '") + c.beyond + "': " + c.message, 0), 0u) << beyond.err;
        EXPECT_EQ(read_text(settings_file()), image);
    }
}

// Assignments given together to `settings set` on the defaults (300, 300, 2000, 2000, adjust
// on), and what becomes of them: the four edges stored, or the refusal.
struct EdgeCase {
    std::vector<std::string> assignments;
    std::array<std::int32_t, 4> stored;  // CrossLow, CrossMidL, CrossMidH, CrossHigh; unused when refused
    const char* refusal;                 // null: accepted
};

TEST_F(SettingsTest, TheEdgesThatTakeEffectAreInOrderWhicheverWayTheyAreSet)
{
    // With adjust off, the low crossover and the mid band's lower edge must each lie below both
    // the mid band's upper edge and the high crossover. Edges meeting at one crossover are free:
    // low 350 over mid 300 overlaps by 50 Hz, low 250 under it leaves a gap. Equal edges, 300 and
    // 300, count as out of order. Assignments are judged together: crossover.low=5000 before
    // adjust=off is refused for its order, not for being tied.
    const EdgeCase cases[] = {
        // Adjust on: the outer crossovers follow the mid band and are stored equal to it.
        {{"crossover.mid-low=400"}, {400, 400, 2000, 2000}, nullptr},
        {{"crossover.mid-high=250"}, {}, "the mid band's lower edge, 300 Hz (CrossMidL), is not below its upper edge"},
        {{"crossover.low=5000"}, {}, "while adjust is on the low crossover follows the mid band's lower edge"},
        {{"crossover.high=1000"}, {}, "while adjust is on the high crossover follows the mid band's upper edge"},
        // Adjust off: four edges, bands overlapping or apart but never passing each other.
        {{"adjust=off", "crossover.low=350"}, {350, 300, 2000, 2000}, nullptr},
        {{"adjust=off", "crossover.high=1800", "crossover.low=250"}, {250, 300, 2000, 1800}, nullptr},
        {{"adjust=off", "crossover.mid-low=5000", "crossover.mid-high=6000"}, {},
         "the mid band's lower edge, 5000 Hz (CrossMidL), is not below the high crossover, 2000 Hz (CrossHigh)"},
        {{"adjust=off", "crossover.low=2500", "crossover.high=3000"}, {},
         "the low crossover, 2500 Hz (CrossLow), is not below the mid band's upper edge, 2000 Hz (CrossMidH)"},
        {{"adjust=off", "crossover.high=300"}, {},
         "the low crossover, 300 Hz (CrossLow), is not below the high crossover, 300 Hz (CrossHigh)"},
        {{"crossover.low=5000", "adjust=off"}, {},
         "'crossover.low=5000', 'adjust=off': puts the crossovers in the wrong order: the low crossover, 5000 Hz"},
        {{"adjust=off", "crossover=500,5000"}, {500, 500, 5000, 5000}, nullptr},
    };
    for (const EdgeCase& c : cases) {
        SCOPED_TRACE(c.assignments.front() + " " + c.assignments.back());
        std::filesystem::remove(settings_file());
        std::vector<std::string> args = {"settings", "set", "-q"};
        args.insert(args.end(), c.assignments.begin(), c.assignments.end());
        const CommandResult result = run(args);
        // A refusal may come from a rule about several assignments, so its text is looked for
        // anywhere in the message. Nothing may have been stored, hence no image to compare and the
        // jump to the next case.
        if (c.refusal != nullptr) {
            EXPECT_EQ(result.exit_code, 2) << describe(result);
            EXPECT_NE(result.err.find(c.refusal), std::string::npos) << result.err;
            EXPECT_FALSE(std::filesystem::exists(settings_file()));
            continue;
        }
        ASSERT_EQ(result.exit_code, 0) << describe(result);
        std::map<std::string, Value> now = stored();
        // Compared as Values, the expected integers match just when the records hold integers as
        // well, not doubles of the same size.
        EXPECT_EQ((std::array<Value, 4>{now["CrossLow"], now["CrossMidL"], now["CrossMidH"], now["CrossHigh"]}),
                  (std::array<Value, 4>{c.stored[0], c.stored[1], c.stored[2], c.stored[3]}));
    }

    // A change made with adjust on leaves edges that still hold once it is turned off.
    std::filesystem::remove(settings_file());
    // Setting the mid band's edge with adjust on writes CrossLow as 800 too. Had CrossLow kept its
    // 300, turning adjust off would have brought back an edge the user no longer heard.
    ASSERT_EQ(run({"settings", "set", "-q", "crossover.mid-low=800"}).exit_code, 0);
    const CommandResult off = run({"settings", "set", "-q", "adjust=off"});
    ASSERT_EQ(off.exit_code, 0) << describe(off);
    EXPECT_EQ(stored()["CrossLow"], Value(800));

    // An image whose unused outer edges are out of order (the page stores them as typed) is
    // refused when adjust=off would bring them into effect, quoting that assignment.
    std::string image = read_text(settings_file());
    store(image);
    // With adjust on again the outer edges are out of use, so an out-of-order value can lie in the
    // image without taking effect.
    ASSERT_EQ(run({"settings", "set", "-q", "adjust=on"}).exit_code, 0);
    std::map<std::string, Value> tied = stored();
    ASSERT_EQ(tied["AdjustC"], Value(1));
    image = read_text(settings_file());
    // The 16 bytes before the value: name length 8, the 8 letters of the name, data length 4. The
    // size is passed explicitly because the literal contains zero bytes, at which a plain C string
    // would end.
    const std::string cross_low("\x08\0\0\0CrossLow\x04\0\0\0", 16);
    const std::size_t at = image.find(cross_low);
    ASSERT_NE(at, std::string::npos);
    const std::int32_t stale = 5000;
    // Overwrites just the 4 value bytes behind that header, from the memory of an int32, so the
    // host's byte order has to be the image's little-endian one. The image keeps its size and the
    // other records their places.
    image.replace(at + cross_low.size(), 4, reinterpret_cast<const char*>(&stale), 4);
    store(image);
    const CommandResult stale_off = run({"settings", "set", "-q", "adjust=off"});
    EXPECT_EQ(stale_off.exit_code, 2) << describe(stale_off);
    // 5000 Hz lies above both upper edges, which are still 2000 Hz; the message names the high
    // crossover, so that pair is reported ahead of the one with the mid band's upper edge.
    EXPECT_EQ(stale_off.err.rfind("tessivane: 'adjust=off': puts the crossovers in the wrong order: the low "
                                  "crossover, 5000 Hz (CrossLow), is not below the high crossover",
                                  0),
              0u)
        << stale_off.err;
    EXPECT_EQ(read_text(settings_file()), image);
}

TEST_F(SettingsTest, OneRunSettingsAreUsedButNotStored)
{
    ASSERT_EQ(run({"settings", "set", "high.delay=5"}).exit_code, 0);
    const std::string image = read_text(settings_file());
    write_audio(path("impulse.wav"), 2, 44100, stereo_impulse(3000, 100));
    // The run has two sources of settings: the stored high delay of 5 samples and the one-run low
    // delay of 30. With the impulse at frame 100, the peaks at 105 and 130 show that -s is laid
    // over the stored image instead of replacing it.
    const CommandResult result =
        run({"process", "-s", "low.delay=30", "impulse.wav", "-o", "out/x.wav", "--format", "double"});
    ASSERT_EQ(result.exit_code, 0) << describe(result);
    const Audio out = read_audio(path("out/x.wav"));
    EXPECT_EQ(peak_frame(out, 0), 130u) << "the one-run low delay";
    EXPECT_EQ(peak_frame(out, 4), 105u) << "the stored high delay";
    EXPECT_EQ(read_text(settings_file()), image);

    const CommandResult defaults_run =
        run({"process", "impulse.wav", "-o", "out/y.wav", "--format", "double", "--defaults"});
    ASSERT_EQ(defaults_run.exit_code, 0) << describe(defaults_run);
    EXPECT_EQ(peak_frame(read_audio(path("out/y.wav")), 4), 100u) << "--defaults ignores the stored delay";
}

TEST_F(SettingsTest, ShowTakesOneRunSettingsAndGivesWhatTheRunWouldApply)
{
    ASSERT_EQ(run({"settings", "set", "-q", "high.delay=5"}).exit_code, 0);
    const std::string image = read_text(settings_file());
    const CommandResult shown = run({"settings", "show", "-s", "adjust=off", "-s", "low.taps=501"});
    ASSERT_EQ(shown.exit_code, 0) << describe(shown);
    // The heading lists the one-run assignments in the order given, so the reader can tell them
    // from what is stored.
    EXPECT_NE(shown.out.find(", with -s adjust=off, -s low.taps=501)"), std::string::npos) << shown.out;
    EXPECT_NE(shown.out.find("  NtapLow        501 taps"), std::string::npos) << shown.out;
    EXPECT_NE(shown.out.find("  AdjustC          0 (off"), std::string::npos) << shown.out;
    EXPECT_NE(shown.out.find("  DelayHigh        5 samples"), std::string::npos) << "the stored ones under them";
    EXPECT_EQ(read_text(settings_file()), image) << "nothing stored";
}

TEST_F(SettingsTest, AnLv2PresetNamesOnlyTheGainsNoLevelControlGives)
{
    // A level step is 0.5 dB. A gain of 0.5 is -6.02 dB and 0.25 is -12.04 dB, both between steps,
    // and 2 is a boost, which no level position reaches, so these are named. The default 0.707945
    // brings no note although it is not exactly 10^-0.15, so the match with a step allows a small
    // difference.
    const struct {
        std::vector<std::string> sets;
        const char* named;  // the note's list, or null for no note
    } cases[] = {
        {{}, nullptr},
        {{"low.level=-1.5dB"}, nullptr},  // every gain recomputed from its slider, -3 dB the page's own
        {{"mid.level=0"}, nullptr},
        {{"low.level=40"}, nullptr},
        {{"vLevelLow=0.5"}, "(low 0.5)"},
        {{"low.level=-1.5dB", "vLevelHigh=2"}, "(high 2)"},
        {{"vLevelMid=0.5", "vLevelHigh=0.25"}, "(mid 0.5, high 0.25)"},
        {{"vLevelLow=0"}, nullptr},  // muted
    };
    int preset = 0;
    for (const auto& c : cases) {
        // --defaults keeps any stored image out of the export, so the gains come from the -s
        // assignments alone. The counter gives each run a preset name of its own, p0, p1 and so
        // on, as all of them write into the same directory.
        std::vector<std::string> args = {"--defaults", "settings", "export", "-o", "out",
                                         "--lv2-preset", "p" + std::to_string(preset++)};
        for (const std::string& set : c.sets) {
            args.push_back("-s");
            args.push_back(set);
        }
        SCOPED_TRACE(testing::PrintToString(c.sets));
        const CommandResult result = run(args);
        ASSERT_EQ(result.exit_code, 0) << describe(result);
        if (c.named == nullptr) {
            EXPECT_EQ(result.err, "");
        } else {
            EXPECT_EQ(result.err.rfind(std::string("tessivane: note: a band gain ") + c.named + " is no level step", 0),
                      0u)
                << result.err;
        }
    }
}

TEST_F(SettingsTest, ResetStoresTheDefaultImage)
{
    // Stores something other than the defaults first, so that the reset has a difference to undo.
    ASSERT_EQ(run({"settings", "set", "low.taps=3", "adjust=off"}).exit_code, 0);
    const CommandResult reset = run({"settings", "reset"});
    ASSERT_EQ(reset.exit_code, 0) << describe(reset);
    const std::string image = read_text(settings_file());
    ASSERT_EQ(image.size(), 358u);
    // The first record in full: 4 bytes of name length, 7 of name, 4 of data length and 4 of value
    // make 19. It pins the byte layout itself, which a comparison of parsed records would not.
    EXPECT_EQ(image.substr(0, 19), std::string("\x07\0\0\0AdjustC\x04\0\0\0\x01\0\0\0", 19));
    EXPECT_EQ(stored(), defaults);
}

TEST_F(SettingsTest, AnotherImageFileIsNamedWithSettings)
{
    // The option is given before the command here and after it below; both places must work. The
    // relative name resolves to the test's own directory.
    const CommandResult set = run({"--settings", "mine.bin", "settings", "set", "mid.taps=99"});
    ASSERT_EQ(set.exit_code, 0) << describe(set);
    EXPECT_FALSE(std::filesystem::exists(settings_file()));
    EXPECT_EQ(std::get<std::int32_t>(parse_records(read_text(path("mine.bin")))["NtapMid"]), 99);
    const CommandResult show = run({"settings", "show", "--settings", "mine.bin"});
    EXPECT_NE(show.out.find("  NtapMid         99 taps"), std::string::npos) << show.out;
}

TEST_F(SettingsTest, ADamagedImageIsReportedAndLeftUntouchedUntilReset)
{
    ASSERT_EQ(run({"settings", "reset"}).exit_code, 0);
    const std::string good = read_text(settings_file());
    // The byte changed is the low one of the data length: offset 11 is the 4-byte name length plus
    // the 7 letters of AdjustC, the first record.
    std::string wrong_length = good;
    // The AdjustC record claims 8 data bytes instead of 4.
    wrong_length[11] = 8;
    // Three extra bytes are too few for the 4-byte length that would open another record, so they
    // are reported as stray rather than as a broken record.
    const struct {
        const char* name;
        std::string bytes;
        const char* damage;
    } damaged[] = {
        {"cut short", good.substr(0, 100), "has a name longer than the rest of the image"},
        {"stray bytes after the records", good + "xyz", "3 stray bytes after the last record"},
        {"a record of the wrong length", wrong_length, "(AdjustC) holds 8 data bytes instead of 4"},
    };
    write_audio(path("in.wav"), 2, 44100, stereo_impulse(1000, 10));
    for (const auto& d : damaged) {
        SCOPED_TRACE(d.name);
        store(d.bytes);
        // The set command matters most here: it has to read the image before it changes it, and
        // must not write a fresh one over bytes it could not read. Exit code 1 sets this apart
        // from the 2 of a usage error.
        for (const std::vector<std::string>& command :
             {std::vector<std::string>{"settings", "show"}, std::vector<std::string>{"settings", "set", "low.taps=5"},
              std::vector<std::string>{"process", "in.wav", "-o", "out/x.wav"}}) {
            const CommandResult result = run(command);
            EXPECT_EQ(result.exit_code, 1) << describe(result);
            EXPECT_EQ(result.err.rfind("tessivane: " + settings_file() + ": damaged settings image, left as it is (", 0), 0u)
                << result.err;
            EXPECT_NE(result.err.find(d.damage), std::string::npos) << result.err;
            EXPECT_EQ(read_text(settings_file()), d.bytes);
            EXPECT_TRUE(entries("out").empty());
        }
    }
    // Reset succeeds on the damaged file of the last case and writes the same bytes as the reset
    // at the start.
    EXPECT_EQ(run({"settings", "reset"}).exit_code, 0);
    EXPECT_EQ(read_text(settings_file()), good);
}

TEST_F(SettingsTest, ConcurrentChangesToDifferentSettingsAreAllKept)
{
    // Settings that can change independently. Levels, crossovers and adjust are left out, since
    // assigning one of them can rewrite other records and the expected result would depend on
    // which run came last.
    const char* const keys[] = {"NtapLow", "NtapMid", "NtapHigh", "DelayLow", "DelayMid",
                                "DelayHigh", "vLevelLow", "vLevelMid", "vLevelHigh"};
    for (int round = 0; round < 4; ++round) {
        SCOPED_TRACE(round);
        // The first round starts without an image, so that the processes also compete to create
        // it; later rounds build on what the one before stored.
        std::map<std::string, Value> expected = round == 0 ? defaults : stored();
        std::vector<pid_t> runs;
        for (std::size_t k = 0; k < std::size(keys); ++k) {
            const std::string key = keys[k];
            std::string value;
            if (key.rfind("Ntap", 0) == 0) {
                // 10 * round + k differs for each pair of round and key, because k stays below 10.
                // A value lost to another process therefore cannot be mistaken for the right one.
                // In round 1 NtapMid (k = 1) gets 101 + 2 * 11 = 123 taps.
                expected[key] = static_cast<std::int32_t>(101 + 2 * (10 * round + k));
            } else if (key.rfind("Delay", 0) == 0) {
                expected[key] = static_cast<std::int32_t>(10 * round + k);
            } else {
                expected[key] = 0.5 + 0.01 * (10 * round + k);
            }
            // to_string writes a double with six decimals. The gains have two, such as 0.76 for
            // vLevelLow in round 2, so the text loses nothing that matters, but the number read
            // back may differ in its last bits; hence the tolerance below.
            if (const auto* whole = std::get_if<std::int32_t>(&expected[key]))
                value = std::to_string(*whole);
            else
                value = std::to_string(std::get<double>(expected[key]));
            runs.push_back(start({"-q", "settings", "set", key + "=" + value}));
        }
        // The processes are waited for after all of them have been started, so that their reading
        // and writing of the one image can overlap. Should two read the same old image and each
        // write its own change, the later write would drop the earlier change, which the checks
        // below would show.
        for (pid_t run : runs)
            EXPECT_EQ(finish(run).exit_code, 0);
        const std::map<std::string, Value> now = stored();
        for (const char* key : keys) {
            SCOPED_TRACE(key);
            ASSERT_EQ(now.count(key), 1u);
            if (std::holds_alternative<double>(expected[key]))
                EXPECT_NEAR(std::get<double>(now.at(key)), std::get<double>(expected[key]), 1e-9);
            else
                EXPECT_EQ(now.at(key), expected[key]);
        }
    }
}

}  // namespace
}  // namespace tessivane::cli_test
