// The LV2 side of the plug-in: the descriptor, the ports, the features and the worker
// interface, each forwarded to LiveCrossover. Every LV2 type stays in this file, but the
// state extension's, in plugin_state.cpp.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>

#include <lv2/core/lv2.h>
#include <lv2/log/log.h>
#include <lv2/log/logger.h>
#include <lv2/urid/urid.h>
#include <lv2/worker/worker.h>

#include "lv2/controls.h"
#include "lv2/plugin_state.h"
#include "live/live_crossover.h"

namespace tessivane::lv2 {

namespace {

constexpr char plugin_uri[] = "urn:tessivane:tessivaneF3";

using live::LiveCrossover;

struct Plugin {
    LiveCrossover crossover;
    const float* inputs[stereo_channels] = {};
    float* outputs[band_channels] = {};
    float* latency = nullptr;
    const float* controls[control_count] = {};
    ControlReader reader;
    SettingsState state;
    StateGlue state_glue;
};

bool schedule_work(void* context, std::uint32_t size, const void* message)
{
    const auto* schedule = static_cast<const LV2_Worker_Schedule*>(context);
    return schedule->schedule_work(schedule->handle, size, message) == LV2_WORKER_SUCCESS;
}

struct Responder {
    LV2_Worker_Respond_Function respond;
    LV2_Worker_Respond_Handle handle;
};

bool respond_work(void* context, std::uint32_t size, const void* message)
{
    const auto* responder = static_cast<const Responder*>(context);
    return responder->respond(responder->handle, size, message) == LV2_WORKER_SUCCESS;
}

LV2_Handle instantiate(const LV2_Descriptor*, double rate, const char*, const LV2_Feature* const* features)
{
    LV2_URID_Map* map = nullptr;
    LV2_Log_Log* log = nullptr;
    const LV2_Worker_Schedule* schedule = nullptr;
    for (int i = 0; features != nullptr && features[i] != nullptr; ++i) {
        if (std::strcmp(features[i]->URI, LV2_URID__map) == 0)
            map = static_cast<LV2_URID_Map*>(features[i]->data);
        else if (std::strcmp(features[i]->URI, LV2_LOG__log) == 0)
            log = static_cast<LV2_Log_Log*>(features[i]->data);
        else if (std::strcmp(features[i]->URI, LV2_WORKER__schedule) == 0)
            schedule = static_cast<const LV2_Worker_Schedule*>(features[i]->data);
    }
    LV2_Log_Logger logger;
    lv2_log_logger_init(&logger, map, log);

    const double rounded = rate + 0.5;
    const std::uint32_t whole_rate = rate >= 1.0 && rounded < 4294967296.0 ? static_cast<std::uint32_t>(rounded) : 0;
    auto* plugin = new (std::nothrow) Plugin;
    if (plugin == nullptr) {
        lv2_log_error(&logger, "tessivaneF3: no memory for an instance\n");
        return nullptr;
    }
    if (const char* problem = plugin->crossover.initialise(whole_rate, default_settings(), largest_bank_settings())) {
        lv2_log_error(&logger, "tessivaneF3: cannot run at %.0f Hz: %s\n", rate, problem);
        delete plugin;
        return nullptr;
    }
    plugin->state_glue = state_glue(map, log);
    if (schedule != nullptr)
        plugin->crossover.use_worker(schedule_work, const_cast<LV2_Worker_Schedule*>(schedule));
    return plugin;
}

void connect_port(LV2_Handle instance, std::uint32_t port, void* data)
{
    auto* plugin = static_cast<Plugin*>(instance);
    if (port < first_audio_output)
        plugin->inputs[port] = static_cast<const float*>(data);
    else if (port < port_latency)
        plugin->outputs[port - first_audio_output] = static_cast<float*>(data);
    else if (port == port_latency)
        plugin->latency = static_cast<float*>(data);
    else if (port < port_count)
        plugin->controls[port - first_control] = static_cast<const float*>(data);
}

void activate(LV2_Handle instance)
{
    auto* plugin = static_cast<Plugin*>(instance);
    // Hosts set the controls before activating; those not connected yet count as defaults.
    plugin->crossover.activate(plugin->state.playing(read_settings(plugin->controls), plugin->controls));
}

void deactivate(LV2_Handle instance) { static_cast<Plugin*>(instance)->crossover.deactivate(); }

void run(LV2_Handle instance, std::uint32_t frames)
{
    auto* plugin = static_cast<Plugin*>(instance);
    bool connected = plugin->inputs[0] != nullptr && plugin->inputs[1] != nullptr;
    for (float* output : plugin->outputs)
        connected = connected && output != nullptr;
    if (!connected) {
        // A host that left a port unconnected gets silence on the outputs it did connect,
        // never what their buffers last held.
        for (float* output : plugin->outputs)
            if (output != nullptr)
                std::fill(output, output + frames, 0.0f);
        return;
    }
    plugin->crossover.run(plugin->inputs[0], plugin->inputs[1], plugin->outputs, frames,
                          plugin->state.playing(plugin->reader.read(plugin->controls), plugin->controls));
    if (plugin->latency != nullptr)
        *plugin->latency = static_cast<float>(plugin->crossover.latency());
}

void cleanup(LV2_Handle instance) { delete static_cast<Plugin*>(instance); }

LV2_Worker_Status work(LV2_Handle instance, LV2_Worker_Respond_Function respond, LV2_Worker_Respond_Handle handle,
                       std::uint32_t size, const void* data)
{
    Responder responder{respond, handle};
    static_cast<Plugin*>(instance)->crossover.work(size, data, respond_work, &responder);
    return LV2_WORKER_SUCCESS;
}

LV2_Worker_Status work_response(LV2_Handle instance, std::uint32_t size, const void* body)
{
    static_cast<Plugin*>(instance)->crossover.work_response(size, body);
    return LV2_WORKER_SUCCESS;
}

LV2_State_Status save(LV2_Handle instance, LV2_State_Store_Function store, LV2_State_Handle handle, std::uint32_t,
                      const LV2_Feature* const*)
{
    const auto* plugin = static_cast<Plugin*>(instance);
    return save_settings(plugin->state_glue, plugin->state, plugin->controls, store, handle);
}

LV2_State_Status restore(LV2_Handle instance, LV2_State_Retrieve_Function retrieve, LV2_State_Handle handle,
                         std::uint32_t, const LV2_Feature* const*)
{
    auto* plugin = static_cast<Plugin*>(instance);
    return restore_settings(plugin->state_glue, plugin->state, retrieve, handle);
}

const void* extension_data(const char* uri)
{
    static const LV2_Worker_Interface worker = {work, work_response, nullptr};
    static const LV2_State_Interface state = {save, restore};
    if (std::strcmp(uri, LV2_STATE__interface) == 0)
        return &state;
    return std::strcmp(uri, LV2_WORKER__interface) == 0 ? &worker : nullptr;
}

const LV2_Descriptor descriptor = {plugin_uri, instantiate, connect_port, activate, run, deactivate, cleanup,
                                   extension_data};

}  // namespace

}  // namespace tessivane::lv2

LV2_SYMBOL_EXPORT const LV2_Descriptor* lv2_descriptor(std::uint32_t index)
{
    return index == 0 ? &tessivane::lv2::descriptor : nullptr;
}
