// lv2_preset_apply [--ports-only] PRESET.ttl IN.wav OUT.wav: loads a preset file through lilv
// (lilv_state_new_from_file), applies it to a fresh instance of the plug-in as hosts do
// (lilv_state_restore: the port values into the control ports, the state to the plug-in;
// with --ports-only the port values alone), and crosses IN.wav over into a float OUT.wav of
// the same length with the plug-in's outputs (six for tessivaneF3; --plugin URI names another
// plug-in of the bundle), as lv2apply does.
// lv2_preset_apply --label PRESET.ttl: writes the preset's label as lilv reads it, and nothing else.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <sndfile.h>

#include "lilv_host.h"

namespace {

using tessivane::lv2_test::Host;
using tessivane::lv2_test::PluginWorld;
using tessivane::lv2_test::WorkerMode;

int fail(const std::string& message)
{
    std::fprintf(stderr, "lv2_preset_apply: %s\n", message.c_str());
    return 1;
}

}  // namespace

int main(int argc, char** argv)
{
    std::vector<const char*> files;
    bool ports_only = false, label = false;
    const char* plugin = tessivane::lv2_test::plugin_uri;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--plugin") == 0 && i + 1 < argc)
            plugin = argv[++i];
        else if (std::strcmp(argv[i], "--ports-only") == 0)
            ports_only = true;
        else if (std::strcmp(argv[i], "--label") == 0)
            label = true;
        else
            files.push_back(argv[i]);
    }
    if (files.size() != (label ? 1u : 3u)) {
        std::fprintf(stderr, "usage: lv2_preset_apply [--plugin URI] [--ports-only] PRESET.ttl IN.wav OUT.wav | --label PRESET.ttl\n");
        return 2;
    }
    const PluginWorld world(plugin);
    SF_INFO in_info{};
    SNDFILE* in = label ? nullptr : sf_open(files[1], SFM_READ, &in_info);
    if (!label && (in == nullptr || in_info.channels != 2))
        return fail(std::string(files[1]) + ": not a stereo file that libsndfile reads");
    Host host(world, label ? 48000 : in_info.samplerate, WorkerMode::none);
    if (host.instance() == nullptr)
        return fail("the plug-in refused the rate");
    LilvState* state = lilv_state_new_from_file(world.world(), host.urid_map(), nullptr, files[0]);
    if (state == nullptr)
        return fail(std::string(files[0]) + ": lilv reads no state from it");
    if (label) {
        const char* text = lilv_state_get_label(state);
        std::fputs(text != nullptr ? text : "", stdout);
        lilv_state_free(state);
        return 0;
    }
    host.restore(state, ports_only);
    lilv_state_free(state);
    host.activate();

    std::vector<float> interleaved(std::size_t(in_info.frames) * 2);
    sf_readf_float(in, interleaved.data(), in_info.frames);
    sf_close(in);
    std::vector<float> left(std::size_t(in_info.frames)), right(std::size_t(in_info.frames));
    for (std::size_t i = 0; i < left.size(); ++i) {
        left[i] = interleaved[2 * i];
        right[i] = interleaved[2 * i + 1];
    }
    std::vector<float> output;
    host.process(left.data(), right.data(), left.size(), {4096}, output);

    SF_INFO out_info{};
    out_info.samplerate = in_info.samplerate;
    out_info.channels = host.channels();
    out_info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    SNDFILE* out = sf_open(files[2], SFM_WRITE, &out_info);
    if (out == nullptr)
        return fail(std::string(files[2]) + ": cannot write");
    sf_writef_float(out, output.data(), in_info.frames);
    sf_close(out);
    return 0;
}
