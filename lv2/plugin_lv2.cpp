// The LV2 side of the plug-in: the descriptor, the ports, the features (the worker's schedule
// and the log, which carries the engine's reports) and the worker interface, each forwarded
// to LiveCrossover; the band meters read what run wrote. Every LV2 type stays in this file,
// but the state extension's, in plugin_state.cpp.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <new>

#include <lv2/atom/atom.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/core/lv2.h>
#include <lv2/log/log.h>
#include <lv2/log/logger.h>
#include <lv2/options/options.h>
#include <lv2/urid/urid.h>
#include <lv2/worker/worker.h>

#include "lv2/controls.h"
#include "lv2/peak_meter.h"
#include "lv2/plugin_state.h"
#include "ports/topology_ports.h"
#include "settings/sample_rates.h"
#include "live/live_crossover.h"

namespace tessivane::lv2 {

namespace {

using live::LiveCrossover;

struct Plugin {
    explicit Plugin(const TopologyPorts& plugin_ports) : ports(&plugin_ports), speaker_state(plugin_ports) {}

    const TopologyPorts* ports;  // which of the three plug-ins this is
    LiveCrossover crossover;
    const float* inputs[stereo_channels] = {};
    float* outputs[most_band_channels] = {};
    float* latency = nullptr;
    const float* controls[most_controls] = {};
    float* status = nullptr;
    float* meter_ports[most_bands] = {};
    ControlReader reader;                 // three ways
    SpeakerControlReader speaker_reader;  // two and four ways
    PeakMeter meters[most_bands];
    LV2_Log_Logger logger{};
    SettingsState state;         // three ways
    SpeakerState speaker_state;  // two and four ways
    StateGlue state_glue;

    bool three_way() const { return ports->bands == band_count; }
    // What plays: the controls (in run read again only when they moved) with the state's
    // restored values.
    // The state may hand back what it is given: at activation that is kept here, not in a
    // temporary.
    const LiveSettings& playing(bool in_run)
    {
        if (three_way()) {
            if (!in_run)
                activated = read_settings(controls);
            return state.playing(in_run ? reader.read(controls) : activated, controls);
        }
        if (!in_run)
            activated = read_speaker_settings(*ports, controls);
        return speaker_state.playing(in_run ? speaker_reader.read(*ports, controls) : activated, controls);
    }
    LiveSettings activated{};
};

// The engine's reports as lines of the host's log, each after the plug-in's name.
void report(void* context, LiveCrossover::Severity severity, const char* line)
{
    auto* plugin = static_cast<Plugin*>(context);
    LV2_Log_Logger* logger = &plugin->logger;
    const char* title = plugin->ports->title;
    switch (severity) {
    case LiveCrossover::Severity::note:
        lv2_log_note(logger, "%s: %s\n", title, line);
        break;
    case LiveCrossover::Severity::warning:
        lv2_log_warning(logger, "%s: %s\n", title, line);
        break;
    case LiveCrossover::Severity::error:
        lv2_log_error(logger, "%s: %s\n", title, line);
        break;
    }
}

// The largest absolute sample of a band's two outputs over a run.
float band_peak(const float* left, const float* right, std::uint32_t frames)
{
    // A NaN never becomes the peak, because a comparison with it is false and std::max then keeps
    // the old value. Samples of -0.5 and 0.25 give 0.5, which the meter shows as about -6 dBFS.
    float peak = 0.0f;
    for (std::uint32_t i = 0; i < frames; ++i)
        peak = std::max(peak, std::max(std::fabs(left[i]), std::fabs(right[i])));
    return peak;
}

// What run writes to the output controls, whatever else it did.
void write_output_controls(Plugin& plugin, const float peaks[most_bands], std::uint32_t frames)
{
    if (plugin.latency != nullptr)
        *plugin.latency = static_cast<float>(plugin.crossover.latency());
    if (plugin.status != nullptr)
        *plugin.status = static_cast<float>(plugin.crossover.status());
    for (int band = 0; band < plugin.ports->bands; ++band) {
        const float reading = plugin.meters[band].update(peaks[band], frames);
        if (plugin.meter_ports[band] != nullptr)
            *plugin.meter_ports[band] = reading;
    }
}

// The context is the host's schedule feature, given to use_worker in instantiate. Turning the
// status into a bool keeps LV2 types out of the engine.
bool schedule_work(void* context, std::uint32_t size, const void* message)
{
    const auto* schedule = static_cast<const LV2_Worker_Schedule*>(context);
    return schedule->schedule_work(schedule->handle, size, message) == LV2_WORKER_SUCCESS;
}

// Packs the host's function and its handle together, since the engine passes a single context
// pointer back to respond_work.
struct Responder {
    LV2_Worker_Respond_Function respond;
    LV2_Worker_Respond_Handle handle;
};

bool respond_work(void* context, std::uint32_t size, const void* message)
{
    const auto* responder = static_cast<const Responder*>(context);
    return responder->respond(responder->handle, size, message) == LV2_WORKER_SUCCESS;
}

// The frames the host says its run calls bring: buf-size's nominal block length, else its
// largest; 0 when it says neither, or not as a positive atom Int, or without a URID map.
std::uint32_t stated_block(const LV2_Options_Option* options, LV2_URID_Map* map)
{
    if (options == nullptr || map == nullptr)
        return 0;
    const LV2_URID integer = map->map(map->handle, LV2_ATOM__Int);
    const LV2_URID nominal = map->map(map->handle, LV2_BUF_SIZE_PREFIX "nominalBlockLength");
    const LV2_URID largest = map->map(map->handle, LV2_BUF_SIZE__maxBlockLength);
    std::uint32_t found_nominal = 0, found_largest = 0;
    for (const LV2_Options_Option* option = options; option->key != 0 || option->value != nullptr; ++option) {
        if (option->type != integer || option->size != sizeof(std::int32_t) || option->value == nullptr)
            continue;
        const std::int32_t frames = *static_cast<const std::int32_t*>(option->value);
        if (frames <= 0)
            continue;
        if (option->key == nominal)
            found_nominal = static_cast<std::uint32_t>(frames);
        else if (option->key == largest)
            found_largest = static_cast<std::uint32_t>(frames);
    }
    return found_nominal != 0 ? found_nominal : found_largest;
}

const TopologyPorts* ports_of(const LV2_Descriptor* descriptor)
{
    for (const TopologyPorts* ports : every_plugin)
        if (descriptor != nullptr && std::strcmp(descriptor->URI, ports->uri) == 0)
            return ports;
    return nullptr;
}

LV2_Handle instantiate(const LV2_Descriptor* descriptor, double rate, const char*, const LV2_Feature* const* features)
{
    const TopologyPorts* ports = ports_of(descriptor);
    if (ports == nullptr)
        return nullptr;
    const char* title = ports->title;
    LV2_URID_Map* map = nullptr;
    LV2_Log_Log* log = nullptr;
    const LV2_Worker_Schedule* schedule = nullptr;
    const LV2_Options_Option* options = nullptr;
    for (int i = 0; features != nullptr && features[i] != nullptr; ++i) {
        if (std::strcmp(features[i]->URI, LV2_URID__map) == 0)
            map = static_cast<LV2_URID_Map*>(features[i]->data);
        else if (std::strcmp(features[i]->URI, LV2_LOG__log) == 0)
            log = static_cast<LV2_Log_Log*>(features[i]->data);
        else if (std::strcmp(features[i]->URI, LV2_WORKER__schedule) == 0)
            schedule = static_cast<const LV2_Worker_Schedule*>(features[i]->data);
        else if (std::strcmp(features[i]->URI, LV2_OPTIONS__options) == 0)
            options = static_cast<const LV2_Options_Option*>(features[i]->data);
    }
    LV2_Log_Logger logger;
    lv2_log_logger_init(&logger, map, log);

    // The one range of rates every host takes, refused in the same words.
    const std::uint32_t whole_rate = accepted_rate(rate);
    if (whole_rate == 0) {
        try {
            lv2_log_error(&logger, "%s: cannot run: %s\n", title, rate_refusal(rate).c_str());
        } catch (const std::bad_alloc&) {
            lv2_log_error(&logger, "%s: cannot run at %g Hz\n", title, rate);
        }
        return nullptr;
    }
    auto* plugin = new (std::nothrow) Plugin(*ports);
    if (plugin == nullptr) {
        lv2_log_error(&logger, "%s: no memory for an instance\n", title);
        return nullptr;
    }
    plugin->logger = logger;
    // Before initialise: the first bank's warnings are said there.
    plugin->crossover.use_reporter(report, plugin);
    // The streaming engine fits its partitions to the calls the host says it makes.
    plugin->crossover.expect_calls(stated_block(options, map));
    const float* const none[most_controls] = {};
    const char* problem =
        plugin->three_way()
            ? plugin->crossover.initialise(whole_rate, default_settings(), largest_bank_settings())
            : plugin->crossover.initialise(whole_rate, read_speaker_settings(*ports, none),
                                           live::BankRequest(largest_speaker(*ports)));
    if (problem != nullptr) {
        lv2_log_error(&logger, "%s: cannot run at %u Hz: %s\n", title, whole_rate, problem);
        delete plugin;
        return nullptr;
    }
    for (PeakMeter& meter : plugin->meters)
        meter = PeakMeter(whole_rate);
    plugin->state_glue = state_glue(map, log, ports->state_key, title);
    if (schedule != nullptr)
        plugin->crossover.use_worker(schedule_work, const_cast<LV2_Worker_Schedule*>(schedule));
    else
        lv2_log_note(&logger, "%s: the host offers no worker, so changes of the crossover edges, the tie, "
                              "the taps and the delays take effect at the next activation; levels, mutes, polarity, "
                              "trims and the bypass change at once\n",
                     title);
    return plugin;
}

void connect_port(LV2_Handle instance, std::uint32_t port, void* data)
{
    auto* plugin = static_cast<Plugin*>(instance);
    const TopologyPorts& p = *plugin->ports;
    if (port < p.first_output)
        plugin->inputs[port] = static_cast<const float*>(data);
    else if (port < p.latency)
        plugin->outputs[port - p.first_output] = static_cast<float*>(data);
    else if (port == p.latency)
        plugin->latency = static_cast<float*>(data);
    else if (port < p.status)
        plugin->controls[port - p.first_control()] = static_cast<const float*>(data);
    else if (port == p.status)
        plugin->status = static_cast<float*>(data);
    else if (port < p.count)
        plugin->meter_ports[port - p.first_meter] = static_cast<float*>(data);
}

void activate(LV2_Handle instance)
{
    auto* plugin = static_cast<Plugin*>(instance);
    // Hosts set the controls before activating; those not connected yet count as defaults.
    plugin->crossover.activate(plugin->playing(false));
    for (PeakMeter& meter : plugin->meters)
        meter.reset();
}

void deactivate(LV2_Handle instance) { static_cast<Plugin*>(instance)->crossover.deactivate(); }

void run(LV2_Handle instance, std::uint32_t frames)
{
    auto* plugin = static_cast<Plugin*>(instance);
    const TopologyPorts& p = *plugin->ports;
    // The switch reads the same in every plug-in: on above a half.
    const float* freewheel = plugin->controls[p.freewheel - p.first_control()];
    plugin->crossover.freewheel(freewheel != nullptr && read_control(control_range(port_freewheel), *freewheel) != 0.0f);
    bool connected = plugin->inputs[0] != nullptr && plugin->inputs[1] != nullptr;
    for (int channel = 0; channel < p.channels(); ++channel)
        connected = connected && plugin->outputs[channel] != nullptr;
    float peaks[most_bands] = {};
    if (!connected) {
        // A host that left a port unconnected gets silence on the outputs it did connect,
        // never what their buffers last held.
        for (int channel = 0; channel < p.channels(); ++channel)
            if (plugin->outputs[channel] != nullptr)
                std::fill(plugin->outputs[channel], plugin->outputs[channel] + frames, 0.0f);
    } else {
        plugin->crossover.run(plugin->inputs[0], plugin->inputs[1], plugin->outputs, frames, plugin->playing(true));
        for (int band = 0; band < p.bands; ++band)
            peaks[band] = band_peak(plugin->outputs[2 * band], plugin->outputs[2 * band + 1], frames);
    }
    write_output_controls(*plugin, peaks, frames);
}

void cleanup(LV2_Handle instance) { delete static_cast<Plugin*>(instance); }

LV2_Worker_Status work(LV2_Handle instance, LV2_Worker_Respond_Function respond, LV2_Worker_Respond_Handle handle,
                       std::uint32_t size, const void* data)
{
    // Lives only for this call, so the engine may respond only before its work returns.
    Responder responder{respond, handle};
    static_cast<Plugin*>(instance)->crossover.work(size, data, respond_work, &responder);
    return LV2_WORKER_SUCCESS;
}

// By the LV2 worker rules this runs in the audio context, unlike work, so whatever it calls has to
// be fit for real time.
LV2_Worker_Status work_response(LV2_Handle instance, std::uint32_t size, const void* body)
{
    static_cast<Plugin*>(instance)->crossover.work_response(size, body);
    return LV2_WORKER_SUCCESS;
}

LV2_State_Status save(LV2_Handle instance, LV2_State_Store_Function store, LV2_State_Handle handle, std::uint32_t,
                      const LV2_Feature* const*)
{
    const auto* plugin = static_cast<Plugin*>(instance);
    if (!plugin->three_way())
        return save_speaker(plugin->state_glue, plugin->speaker_state, plugin->controls, store, handle);
    return save_settings(plugin->state_glue, plugin->state, plugin->controls, store, handle);
}

LV2_State_Status restore(LV2_Handle instance, LV2_State_Retrieve_Function retrieve, LV2_State_Handle handle,
                         std::uint32_t, const LV2_Feature* const*)
{
    auto* plugin = static_cast<Plugin*>(instance);
    if (!plugin->three_way())
        return restore_speaker(plugin->state_glue, plugin->speaker_state, retrieve, handle);
    return restore_settings(plugin->state_glue, plugin->state, retrieve, handle);
}

const void* extension_data(const char* uri)
{
    // Both tables are static because the host goes on using the returned pointer after the call.
    // The null entry is the optional end_run callback, which this plug-in does without.
    static const LV2_Worker_Interface worker = {work, work_response, nullptr};
    static const LV2_State_Interface state = {save, restore};
    if (std::strcmp(uri, LV2_STATE__interface) == 0)
        return &state;
    return std::strcmp(uri, LV2_WORKER__interface) == 0 ? &worker : nullptr;
}

// In the order of every_plugin: the three-way plug-in keeps index 0.
const LV2_Descriptor descriptors[] = {
    {plugin_uri, instantiate, connect_port, activate, run, deactivate, cleanup, extension_data},
    {two_way::plugin_uri, instantiate, connect_port, activate, run, deactivate, cleanup, extension_data},
    {four_way::plugin_uri, instantiate, connect_port, activate, run, deactivate, cleanup, extension_data},
};
static_assert(std::size(descriptors) == every_plugin.size(), "a descriptor for every plug-in");

}  // namespace

}  // namespace tessivane::lv2

LV2_SYMBOL_EXPORT const LV2_Descriptor* lv2_descriptor(std::uint32_t index)
{
    return index < std::size(tessivane::lv2::descriptors) ? &tessivane::lv2::descriptors[index] : nullptr;
}
