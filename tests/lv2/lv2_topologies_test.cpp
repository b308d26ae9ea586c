// The bundle's three plug-ins as a host finds them, one table of topologies: lilv loads each
// from the installed bundle with its ports in the table's order, the names the settings use
// and the control table's defaults; the two- and four-way plug-ins play the band model
// (tests/band_model.h) at their latency port's delay, tied and untied, at 44.1 and 96 kHz,
// with a mono band and the bypass; their state carries what plays to a fresh instance, and
// the record reader takes whole images only.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include <lv2/atom/atom.h>
#include <lv2/state/state.h>

#include "lilv_host.h"
#include "lv2/controls.h"
#include "settings/speaker_image.h"
#include "ports/topology_ports.h"
#include "settings/settings_format.h"
#include "settings/speaker_keys.h"
#include "settings/speaker_settings.h"
#include "tests/band_model.h"

namespace tessivane::lv2_test {
namespace {

using lv2::TopologyPorts;

// Each plug-in, by its band count.
class Topology : public ::testing::TestWithParam<int> {};

// Checks two links in turn: lilv's ports against the topology table by index, then the table
// against the settings' key functions. A symbol renamed in only one of the three places therefore
// fails here, and the message tells which link broke.
TEST_P(Topology, LilvFindsEveryPortInTheTablesOrderWithTheSettingsNames)
{
    const int ways = GetParam();
    // The result is dereferenced without a check, so a band count added to the suite's list needs
    // a table first.
    const TopologyPorts& p = *lv2::topology_ports(ways);
    const PluginWorld world(p.uri);
    const LilvPlugin* plugin = world.plugin();
    // Asserted rather than expected, because the loop below asks lilv for p.count ports by index
    // and a shorter description would leave some of them without a port.
    ASSERT_EQ(lilv_plugin_get_num_ports(plugin), p.count);
    EXPECT_EQ(world.output_count(), 2 * ways);
    EXPECT_EQ(lilv_plugin_get_latency_port_index(plugin), p.latency);
    for (std::uint32_t i = 0; i < p.count; ++i) {
        const LilvPort* port = lilv_plugin_get_port_by_index(plugin, i);
        EXPECT_STREQ(lilv_node_as_string(lilv_port_get_symbol(plugin, port)), p.port(i).symbol) << "port " << i;
    }
    // The symbols are the ones the settings give each edge and band setting.
    for (int e = 0; e < p.edge_count(); ++e)
        EXPECT_EQ(p.port(p.first_edge + static_cast<std::uint32_t>(e)).symbol,
                  edge_key(ways, e, SettingNames::lv2));
    // The ports of one kind lie side by side in band order, so band b's taps port is first_taps +
    // b. Outputs come in left and right pairs: band 1's left is first_output + 2 and its right the
    // one after.
    for (int b = 0; b < ways; ++b) {
        const auto u = static_cast<std::uint32_t>(b);
        EXPECT_EQ(p.port(p.first_taps + u).symbol, band_key(ways, b, BandKey::taps, SettingNames::lv2));
        EXPECT_EQ(p.port(p.first_delay + u).symbol, band_key(ways, b, BandKey::delay, SettingNames::lv2));
        EXPECT_EQ(p.port(p.first_level + u).symbol, band_key(ways, b, BandKey::level, SettingNames::lv2));
        // first_mono is used only where the table says that the topology has mono ports.
        if (p.has_mono()) {
            EXPECT_EQ(p.port(p.first_mono + u).symbol, band_key(ways, b, BandKey::mono, SettingNames::lv2));
        }
        EXPECT_EQ(p.port(p.first_output + 2 * u).symbol, std::string(band_name(ways, b)) + "_left");
    }
    // The description's defaults are the control table's.
    std::vector<float> minimum(p.count), maximum(p.count), defaults(p.count);
    // lilv fills one element per port, not per control, so the three arrays need p.count elements
    // and control c is found at first_control() + c.
    lilv_plugin_get_port_ranges_float(plugin, minimum.data(), maximum.data(), defaults.data());
    for (std::uint32_t c = 0; c < p.control_count(); ++c) {
        // The topology with band_count bands has its ranges in control_ranges; the other ones get
        // theirs from speaker_control_ranges. Both tables are indexed from the first control port.
        const lv2::ControlRange& range =
            ways == band_count ? lv2::control_ranges[c] : lv2::speaker_control_ranges(p)[c];
        EXPECT_STREQ(range.symbol, p.port(p.first_control() + c).symbol);
        // Compared without a tolerance: the decimal number in the description has to parse to the
        // very float in the table.
        EXPECT_EQ(defaults[p.first_control() + c], range.default_value) << range.symbol;
        EXPECT_EQ(minimum[p.first_control() + c], range.minimum) << range.symbol;
        EXPECT_EQ(maximum[p.first_control() + c], range.maximum) << range.symbol;
    }
}

// These values run both Topology tests, the one above and the state test further down. The
// generated names, such as ways2, may hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Plugins, Topology, ::testing::Values(2, 3, 4),
                         [](const ::testing::TestParamInfo<int>& info) { return "ways" + std::to_string(info.param); });

// One speaker to play. The name becomes part of the test's name, so it must be unique and free of
// spaces and hyphens.
struct PlayCase {
    const char* name;
    int ways;
    bool tie;
    double rate;
};

// Short filters (the model convolves directly), a band delay, and untied edges with a gap and
// an overlap between neighbours.
struct ControlValue {
    // Must match the port's symbol exactly: it sets the host's port and is also looked up in the
    // range table to build the model.
    std::string symbol;
    float value;
};
// Gives only the controls that differ from their defaults; the test fills in the defaults for the
// rest. The same list goes to the plug-in and to the model, so a change here needs no second edit.
std::vector<ControlValue> controls_for(const PlayCase& c)
{
    std::vector<ControlValue> v = {{"adjust", c.tie ? 1.0f : 0.0f}};
    if (c.ways == 2) {
        v.insert(v.end(), {{"taps_low", 251}, {"taps_high", 151}, {"delay_high", 5}});
        // Untied, the two-way case has the gap: the low band ends at 1800 Hz and the high band
        // starts at 2300. The four-way case below overlaps at each crossover, for instance 110
        // against 90 Hz and 650 against 450.
        if (!c.tie)
            v.insert(v.end(), {{"cross_low", 1800}, {"cross_high", 2300}});
    } else {
        // The level and the inversion reach the model only through the band's gain, so this case
        // also checks that the gain carries both the size and the sign.
        v.insert(v.end(), {{"taps_sub", 401}, {"taps_low", 301}, {"taps_mid", 151}, {"taps_high", 101},
                           {"delay_mid", 9}, {"level_low", -6.0f}, {"invert_high", 1}});
        if (!c.tie)
            v.insert(v.end(), {{"cross_sub", 110}, {"cross_low_low", 90}, {"cross_low_high", 650},
                               {"cross_mid_low", 450}, {"cross_mid_high", 3300}, {"cross_high", 2700}});
    }
    return v;
}

class Plays : public ::testing::TestWithParam<PlayCase> {};

// Sends the same control values down two paths: through the plug-in in a host, and through
// read_speaker_settings and speaker_layout into the band model. Each output is then compared with
// the model's frame by frame.
TEST_P(Plays, EveryOutputIsTheModelsAtTheLatencyPortsDelay)
{
    const PlayCase c = GetParam();
    const TopologyPorts& p = *lv2::topology_ports(c.ways);
    const PluginWorld world(p.uri);
    Host host(world, c.rate, WorkerMode::none);
    ASSERT_NE(host.instance(), nullptr);
    // All the controls are in place before activation, since the comparison starts at frame 0 and
    // the model knows a single, unchanging set of settings.
    const std::vector<ControlValue> values = controls_for(c);
    for (const ControlValue& v : values)
        host.set(v.symbol.c_str(), v.value);
    host.set("mono_low", 1.0f);  // the lowest band in two ways, the second in four
    host.activate();

    // What the plug-in plays, as the controls read it, to the model.
    std::vector<float> control_values(p.control_count());
    // read_speaker_settings takes one pointer per control in table order, much as a host connects
    // ports. control_values has its full size from the start, so the pointers into it stay valid.
    std::vector<const float*> pointers(p.control_count());
    const lv2::ControlRange* ranges = lv2::speaker_control_ranges(p);
    for (std::uint32_t i = 0; i < p.control_count(); ++i) {
        control_values[i] = ranges[i].default_value;
        for (const ControlValue& v : values)
            if (v.symbol == ranges[i].symbol)
                control_values[i] = v.value;
        // Repeats the mono_low set on the host above, which is not in the list from controls_for.
        // The two must change together or the model plays another speaker.
        if (std::string(ranges[i].symbol) == "mono_low")
            control_values[i] = 1.0f;
        pointers[i] = &control_values[i];
    }
    const live::LiveSettings settings = lv2::read_speaker_settings(p, pointers.data());
    const BandLayout layout = speaker_layout(settings.speaker, static_cast<std::uint32_t>(c.rate));
    band_model::Speaker m;
    m.bands = c.ways;
    // Each crossover has two edges, the upper one of a band and the lower one of its neighbour:
    // two edges for two ways, six for four. Only that leading part of the layout's edges is
    // copied.
    m.edges.assign(layout.edges.begin(), layout.edges.begin() + 2 * (c.ways - 1));
    m.taps.assign(layout.taps.begin(), layout.taps.begin() + c.ways);
    m.delays.assign(layout.delays.begin(), layout.delays.begin() + c.ways);
    m.tie = layout.tie;

    // Runs 4000 frames beyond the model's length, so the comparison covers the filters' start as
    // well as a stretch where they are completely filled.
    const std::size_t frames = band_model::length(m) + 4000;
    const Signal input = noise(frames, 3);
    std::vector<float> output;
    // The block sizes are deliberately uneven while the model knows no blocks, so the output must
    // not depend on where the blocks are cut.
    host.process(input.left.data(), input.right.data(), frames, {1000, 17, 4096}, output);
    // Read after processing, because an output control port holds what the plug-in last wrote to
    // it.
    EXPECT_EQ(host.latency(), static_cast<float>(band_model::centre(m)));

    // The kernels hold the edges, taps, delays and the tie. Gain and mono are not part of them and
    // are applied in the loop below.
    const auto kernels = band_model::kernels(m, static_cast<std::uint32_t>(c.rate), band_model::length(m));
    const std::vector<band_model::Real> left(input.left.begin(), input.left.end());
    const std::vector<band_model::Real> right(input.right.begin(), input.right.end());
    const int channels = 2 * c.ways;
    const int mono_band = c.ways == 2 ? 0 : 1;
    for (int b = 0; b < c.ways; ++b) {
        const auto l = band_model::convolve(kernels[std::size_t(b)], left, frames);
        const auto r = band_model::convolve(kernels[std::size_t(b)], right, frames);
        const double gain = settings.speaker.band(b).gain;
        double worst = 0.0;
        for (std::size_t t = 0; t < frames; ++t) {
            double lv = gain * double(l[t]), rv = gain * double(r[t]);
            // Both sides get half the sum of left and right. The right-hand side is worked out
            // before either variable is assigned, so both old values go into it.
            if (b == mono_band)
                lv = rv = 0.5 * lv + 0.5 * rv;
            for (int side = 0; side < 2; ++side) {
                const double model = side == 0 ? lv : rv;
                // The output is interleaved, a left and a right sample per band in each frame.
                // With four ways, frame 10 of band 2's right side is at 10 * 8 + 5 = 85.
                const double got = output[t * std::size_t(channels) + std::size_t(2 * b + side)];
                // The model is in doubles and the plug-in's output in floats, so rounding to
                // float, at most 2^-24 of the value, is taken off first: for 0.5 that allows about
                // 3e-8. Only what is left counts towards the 1e-12 below, and a frame within the
                // allowance leaves worst as it is.
                worst = std::max(worst, std::fabs(got - model) - std::fabs(model) * 0x1p-24);
            }
        }
        EXPECT_LE(worst, 1e-12) << "band " << b;
    }
}

// Each combination of two or four ways, tied or untied, and the two rates appears once. Three ways
// is not among them: the test reads its ranges from speaker_control_ranges, which the port test
// uses only for the other topologies.
INSTANTIATE_TEST_SUITE_P(Speakers, Plays,
                         ::testing::Values(PlayCase{"two_tied_44k1", 2, true, 44100},
                                           PlayCase{"two_untied_96k", 2, false, 96000},
                                           PlayCase{"two_untied_44k1", 2, false, 44100},
                                           PlayCase{"two_tied_96k", 2, true, 96000},
                                           PlayCase{"four_tied_44k1", 4, true, 44100},
                                           PlayCase{"four_untied_96k", 4, false, 96000},
                                           PlayCase{"four_untied_44k1", 4, false, 44100},
                                           PlayCase{"four_tied_96k", 4, true, 96000}),
                         [](const ::testing::TestParamInfo<PlayCase>& info) { return std::string(info.param.name); });

// The bypass fades every band of a four-way plug-in to silence: after the ramp nothing but
// zeros leaves, never the input.
TEST(Speakers, TheBypassSilencesEveryBand)
{
    const PluginWorld world(lv2::four_way_ports.uri);
    Host host(world, 48000, WorkerMode::none);
    host.activate();
    const Signal input = noise(20000, 4);
    std::vector<float> output;
    // Plays 10000 frames of noise first, so that there is sound in the filters for the bypass to
    // fade.
    host.process(input.left.data(), input.right.data(), 10000, {512}, output);
    host.set("enabled", 0.0f);
    // Leaves only the samples played after the switch, so that the offset below counts from it.
    // The input goes on as noise, so the zeros cannot come from a silent input.
    output.clear();
    host.process(input.left.data() + 10000, input.right.data() + 10000, 10000, {512}, output);
    // Allows 2000 frames, about 42 ms at 48 kHz, of eight interleaved channels each. Of the 80000
    // samples the first 16000 are skipped and the rest must be exactly zero.
    const std::size_t after_ramp = 2000 * 8;
    EXPECT_TRUE(std::all_of(output.begin() + std::ptrdiff_t(after_ramp), output.end(), [](float v) { return v == 0.0f; }));
}

// A saved state carries what plays: a fresh instance restored from it (ports and state) plays
// the same, bit for bit, in every topology.
TEST_P(Topology, AStateCarriesWhatPlaysToAFreshInstance)
{
    const int ways = GetParam();
    const TopologyPorts& p = *lv2::topology_ports(ways);
    const PluginWorld world(p.uri);
    const Signal input = noise(30000, 5);
    Host first(world, 48000, WorkerMode::none);
    // Moves several kinds of setting away from their defaults, so that a state which lost one
    // would play differently. The symbols must exist in every topology; only mono needs a guard.
    first.set("adjust", 0.0f);
    first.set("taps_high", 201);
    first.set("delay_low", 12);
    first.set("level_high", -4.5f);
    first.set("invert_low", 1.0f);
    if (p.has_mono())
        first.set("mono_high", 1.0f);
    first.activate();
    std::vector<float> expected;
    first.process(input.left.data(), input.right.data(), input.left.size(), {1024}, expected);

    LilvState* state = first.save();
    ASSERT_NE(state, nullptr);
    // No control is set on this instance: what it plays can come only from the restored state or
    // the defaults.
    Host second(world, 48000, WorkerMode::none);
    second.restore(state);
    lilv_state_free(state);
    second.activate();
    std::vector<float> got;
    // Same input and same block size as the first run, as the comparison below allows no
    // tolerance.
    second.process(input.left.data(), input.right.data(), input.left.size(), {1024}, got);
    EXPECT_TRUE(got == expected);
}

// The record reader of the speaker state: a whole image of the topology reads back; any
// damage (a record missing, twice, of another topology, of the wrong length, out of range,
// cut short) is refused.
TEST(SpeakerImage, OnlyAWholeImageOfTheTopologyIsRead)
{
    for (const int ways : {2, 4}) {
        SCOPED_TRACE(ways);
        SpeakerSettings speaker = default_speaker_settings(ways);
        speaker.band(0).mono = true;
        speaker.band(1).gain = -0.25;
        // With two ways the last band is also band 1, which then carries both the changed gain and
        // these taps.
        speaker.band(ways - 1).taps = 1234;
        speaker.adjust = 0;
        const std::vector<unsigned char> image = speaker_image(speaker);
        SpeakerSettings read;
        ASSERT_EQ(read_speaker_image(image.data(), image.size(), ways, read), ImageFault::none);
        // Writing the settings again must give the same bytes, which covers the fields not checked
        // one by one below.
        EXPECT_EQ(speaker_image(read), image);
        EXPECT_TRUE(read.band(0).mono);
        EXPECT_EQ(read.band(1).gain, -0.25);

        // Builds a single record with the writer's own functions, so that the damaged images below
        // differ from a whole one only in the intended way. The writer may hand over its bytes in
        // pieces; they are appended in order.
        const auto record = [](const std::string& name, std::int32_t value) {
            std::vector<unsigned char> bytes;
            unsigned char data[integer_data_size];
            put_integer(data, value);
            write_record([&](const void* b, std::uint32_t n) {
                const auto* c = static_cast<const unsigned char*>(b);
                bytes.insert(bytes.end(), c, c + n);
            }, name, data, integer_data_size);
            return bytes;
        };
        const std::vector<unsigned char> ways_record = record("ways", ways);
        struct Damage {
            const char* name;
            std::vector<unsigned char> image;
            ImageFault fault;
        };
        // The added record repeats the right value, so it is the repetition itself that must be
        // refused.
        std::vector<unsigned char> twice = image;
        twice.insert(twice.end(), ways_record.begin(), ways_record.end());
        std::vector<unsigned char> foreign = image;
        // A key that neither two nor four ways may accept, hence damaged rather than out of range.
        const std::vector<unsigned char> other = record("crossover.mid-low", 500);
        foreign.insert(foreign.end(), other.begin(), other.end());
        // Cuts off the first record, which relies on the image starting with the ways record.
        std::vector<unsigned char> missing(image.begin() + std::ptrdiff_t(ways_record.size()), image.end());
        std::vector<unsigned char> wrong_ways = record("ways", ways == 2 ? 4 : 2);
        wrong_ways.insert(wrong_ways.end(), missing.begin(), missing.end());
        std::vector<unsigned char> mono_out_of_range = image;
        const std::vector<unsigned char> mono = record(band_key(ways, 0, BandKey::mono, SettingNames::command_line), 2);
        // The mono record of band 0 replaced by one holding 2.
        std::vector<unsigned char> without_mono;
        // read_record moves at past the record it read, so from to at spans its bytes. The
        // assertion stops the test on a record that is not whole, before its key is used.
        for (std::size_t at = 0; at < image.size();) {
            RecordView view;
            const std::size_t from = at;
            ASSERT_EQ(read_record(image.data(), image.size(), at, view), RecordRead::whole);
            if (view.key() != band_key(ways, 0, BandKey::mono, SettingNames::command_line))
                without_mono.insert(without_mono.end(), image.begin() + std::ptrdiff_t(from),
                                    image.begin() + std::ptrdiff_t(at));
        }
        mono_out_of_range = without_mono;
        // The record holding 2 goes at the end, not where the old one was, so the expected fault
        // also relies on the reader accepting records in another order.
        mono_out_of_range.insert(mono_out_of_range.end(), mono.begin(), mono.end());
        const std::vector<unsigned char> cut(image.begin(), image.end() - 3);
        const Damage damages[] = {
            {"a record twice", twice, ImageFault::damaged},
            {"a record of another topology", foreign, ImageFault::damaged},
            {"the ways missing", missing, ImageFault::missing},
            {"other ways", wrong_ways, ImageFault::out_of_range},
            {"mono 2", mono_out_of_range, ImageFault::out_of_range},
            {"a mono band missing", without_mono, ImageFault::missing},
            {"cut short", cut, ImageFault::damaged},
        };
        // A refused image must also leave the caller's settings alone. They are compared through
        // their images.
        for (const Damage& d : damages) {
            SpeakerSettings untouched = default_speaker_settings(ways);
            EXPECT_EQ(read_speaker_image(d.image.data(), d.image.size(), ways, untouched), d.fault) << d.name;
            EXPECT_EQ(speaker_image(untouched), speaker_image(default_speaker_settings(ways))) << d.name;
        }
    }
}

}  // namespace
}  // namespace tessivane::lv2_test
