// The probe plug-ins scripts/ardour_check.sh sets beside the crossover in Ardour: stereo in,
// six outputs in the crossover's port order, each output pair the input times a band's gain
// (1, 0.5, -0.25), so what a host does to the ports shows without any filtering.
//   plain            no latency port: the output depends on the input of the same frame only
//   latent           the output delayed by 490 frames, reported on a latency port, so that
//                    the host's latency compensation and any restart of the plug-in's
//                    memory show as they would with the crossover at 48000 Hz
//   latent-grouped   latent, with the crossover's port groups and a main input and output
#include <array>
#include <cstdint>
#include <cstring>
#include <new>

#include <lv2/core/lv2.h>

namespace {

constexpr std::uint32_t delay = 490;
constexpr float gains[3] = {1.0f, 0.5f, -0.25f};

struct Probe {
    bool delayed = false;
    const float* inputs[2] = {};
    float* outputs[6] = {};
    float* latency = nullptr;
    std::array<std::array<float, delay>, 2> line{};
    std::uint32_t at = 0;
};

LV2_Handle instantiate(const LV2_Descriptor* descriptor, double, const char*, const LV2_Feature* const*)
{
    auto* probe = new (std::nothrow) Probe;
    if (probe != nullptr)
        probe->delayed = std::strstr(descriptor->URI, "latent") != nullptr;
    return probe;
}

void connect_port(LV2_Handle instance, std::uint32_t port, void* data)
{
    auto* probe = static_cast<Probe*>(instance);
    if (port < 2)
        probe->inputs[port] = static_cast<const float*>(data);
    else if (port < 8)
        probe->outputs[port - 2] = static_cast<float*>(data);
    else
        probe->latency = static_cast<float*>(data);
}

void activate(LV2_Handle instance)
{
    auto* probe = static_cast<Probe*>(instance);
    probe->line = {};
    probe->at = 0;
}

void run(LV2_Handle instance, std::uint32_t frames)
{
    auto* probe = static_cast<Probe*>(instance);
    for (std::uint32_t i = 0; i < frames; ++i) {
        // Read both inputs before writing: a host may hand the same buffer to an input and an output.
        float x[2] = {probe->inputs[0][i], probe->inputs[1][i]};
        if (probe->delayed) {
            for (int c = 0; c < 2; ++c)
                std::swap(x[c], probe->line[c][probe->at]);
            probe->at = (probe->at + 1) % delay;
        }
        for (int band = 0; band < 3; ++band)
            for (int c = 0; c < 2; ++c)
                probe->outputs[2 * band + c][i] = gains[band] * x[c];
    }
    if (probe->latency != nullptr)
        *probe->latency = probe->delayed ? static_cast<float>(delay) : 0.0f;
}

void cleanup(LV2_Handle instance) { delete static_cast<Probe*>(instance); }

const LV2_Descriptor descriptors[] = {
    {"urn:tessivane:probe:plain", instantiate, connect_port, activate, run, nullptr, cleanup, nullptr},
    {"urn:tessivane:probe:latent", instantiate, connect_port, activate, run, nullptr, cleanup, nullptr},
    {"urn:tessivane:probe:latent-grouped", instantiate, connect_port, activate, run, nullptr, cleanup, nullptr},
};

}  // namespace

LV2_SYMBOL_EXPORT const LV2_Descriptor* lv2_descriptor(std::uint32_t index)
{
    return index < sizeof descriptors / sizeof descriptors[0] ? &descriptors[index] : nullptr;
}
