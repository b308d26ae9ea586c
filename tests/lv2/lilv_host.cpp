/*
 * Finds a plug-in through lilv, gives it port buffers, features and a worker, and drives it run by
 * run. A PluginWorld looks up the plug-in and its ports; a Host keeps a reference to it, so the
 * world must outlive its hosts. The Host constructor points the ports at the host's own memory,
 * and run() copies the input there, hands over the worker's answers, runs the plug-in and
 * interleaves the outputs. The static callbacks get their Host back from the handle they are
 * passed. A caller checks instance() for null and calls activate() before the first run. The count
 * of frames run doubles as the fake worker's clock.
 */
#include "lilv_host.h"

#include <algorithm>
#include <random>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <lv2/atom/atom.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/state/state.h>

namespace tessivane::lv2_test {

thread_local bool counting_allocations = false;
thread_local std::uint64_t counted_allocations = 0;

PluginWorld::PluginWorld(const char* uri_text) : world_(lilv_world_new())
{
    lilv_world_load_all(world_);
    LilvNode* uri = lilv_new_uri(world_, uri_text);
    plugin_ = lilv_plugins_get_by_uri(lilv_world_get_all_plugins(world_), uri);
    lilv_node_free(uri);
    if (plugin_ == nullptr) {
        const char* path = std::getenv("LV2_PATH");
        std::fprintf(stderr, "the plug-in %s is not on LV2_PATH=%s\n", uri_text, path != nullptr ? path : "");
        std::abort();
    }
    LilvNode* audio = lilv_new_uri(world_, LILV_URI_AUDIO_PORT);
    LilvNode* output = lilv_new_uri(world_, LILV_URI_OUTPUT_PORT);
    // Counts the ports that are in both classes; the null ends the class list.
    outputs_ = static_cast<int>(lilv_plugin_get_num_ports_of_class(plugin_, audio, output, nullptr));
    lilv_node_free(audio);
    lilv_node_free(output);
    // Host connects one buffer of a fixed array to each audio output, so a larger count must stop
    // here, before a Host indexes past that array.
    if (outputs_ > most_output_channels) {
        std::fprintf(stderr, "the plug-in %s has %d audio outputs\n", uri_text, outputs_);
        std::abort();
    }
}

// The plug-in and port pointers belong to the world and die with it.
PluginWorld::~PluginWorld() { lilv_world_free(world_); }

bool PluginWorld::has_port(const char* symbol) const
{
    LilvNode* name = lilv_new_string(world_, symbol);
    const LilvPort* port = lilv_plugin_get_port_by_symbol(plugin_, name);
    lilv_node_free(name);
    return port != nullptr;
}

std::uint32_t PluginWorld::port_index(const char* symbol) const
{
    LilvNode* name = lilv_new_string(world_, symbol);
    const LilvPort* port = lilv_plugin_get_port_by_symbol(plugin_, name);
    lilv_node_free(name);
    if (port == nullptr) {
        std::fprintf(stderr, "the plug-in has no port %s\n", symbol);
        std::abort();
    }
    return lilv_port_get_index(plugin_, port);
}

// Both channels draw in turn from one generator, so a shorter signal equals the start of a longer
// one with the same seed. Drawing all of left first would change both channels. The standard fixes
// the generator's sequence but not the distribution's arithmetic, so exact samples may differ
// between standard libraries.
Signal noise(std::size_t frames, unsigned seed)
{
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> uniform(-0.5f, 0.5f);
    Signal s;
    for (std::size_t i = 0; i < frames; ++i) {
        s.left.push_back(uniform(random));
        s.right.push_back(uniform(random));
    }
    return s;
}

Host::Host(const PluginWorld& world, double rate, WorkerMode mode, std::int32_t stated_block)
    : world_(world), mode_(mode), channels_(world.output_count())
{
    const LilvPlugin* plugin = world.plugin();
    const std::uint32_t ports = lilv_plugin_get_num_ports(plugin);
    std::vector<float> minimum(ports), maximum(ports);
    controls_.resize(ports);
    // The defaults land straight in the control values, so the plug-in starts from them; lilv
    // gives NaN for a port that states none.
    lilv_plugin_get_port_ranges_float(plugin, minimum.data(), maximum.data(), controls_.data());
    latency_port_ = lilv_plugin_get_latency_port_index(plugin);
    // No real latency is negative, so latency() reads -1 until the port is written.
    controls_[latency_port_] = -1.0f;

    // The feature structs are members, not locals, because the plug-in may keep these pointers for
    // as long as it lives. They also hold `this`, so a Host must stay at one address.
    map_ = {this, map};
    log_ = {this, log_printf, log_vprintf};
    schedule_ = {this, schedule};
    map_feature_ = {LV2_URID__map, &map_};
    log_feature_ = {LV2_LOG__log, &log_};
    schedule_feature_ = {LV2_WORKER__schedule, &schedule_};
    block_lengths_[0] = stated_block;
    block_lengths_[1] = std::int32_t(max_run);
    const LV2_URID integer = map(this, LV2_ATOM__Int);
    // The options point at block_lengths_ rather than holding the values. The third element of
    // options_ stays zeroed and ends the array.
    options_[0] = {LV2_OPTIONS_INSTANCE, 0, map(this, LV2_BUF_SIZE_PREFIX "nominalBlockLength"), sizeof(std::int32_t),
                   integer, &block_lengths_[0]};
    options_[1] = {LV2_OPTIONS_INSTANCE, 0, map(this, LV2_BUF_SIZE__maxBlockLength), sizeof(std::int32_t), integer,
                   &block_lengths_[1]};
    options_feature_ = {LV2_OPTIONS__options, options_};
    // The feature lists end at their first null, so with no stated block this entry ends the list
    // early and the options are not offered.
    const LV2_Feature* stated = stated_block != 0 ? &options_feature_ : nullptr;
    const LV2_Feature* with_worker[] = {&map_feature_, &log_feature_, &schedule_feature_, stated, nullptr};
    const LV2_Feature* without_worker[] = {&map_feature_, &log_feature_, stated, nullptr};
    instance_ = lilv_plugin_instantiate(plugin, rate, mode != WorkerMode::none ? with_worker : without_worker);
    // A refused instance leaves the audio buffers empty and the ports unconnected, so nothing may
    // be run on it.
    if (instance_ == nullptr)
        return;
    // worker_ stays null when the plug-in has no worker interface, whatever the mode; the other
    // methods test it before they use the worker.
    if (mode != WorkerMode::none)
        worker_ = static_cast<const LV2_Worker_Interface*>(
            lilv_instance_get_extension_data(instance_, LV2_WORKER__interface));
    if (mode == WorkerMode::thread && worker_ != nullptr)
        fake_.start_thread();

    for (auto& input : inputs_)
        input.assign(max_run, 0.0f);
    for (auto& output : outputs_)
        output.assign(max_run, 0.0f);
    LilvNode* audio = lilv_new_uri(world.world(), LILV_URI_AUDIO_PORT);
    LilvNode* input = lilv_new_uri(world.world(), LILV_URI_INPUT_PORT);
    int in = 0, out = 0;
    // Audio ports take their buffers in port order: the first audio input gets inputs_[0], the
    // second inputs_[1], and outputs likewise. Any other port gets its own float in controls_. The
    // plug-in keeps these addresses, so none of these vectors may be resized afterwards.
    for (std::uint32_t p = 0; p < ports; ++p) {
        const LilvPort* port = lilv_plugin_get_port_by_index(plugin, p);
        if (!lilv_port_is_a(plugin, port, audio))
            lilv_instance_connect_port(instance_, p, &controls_[p]);
        else if (lilv_port_is_a(plugin, port, input))
            lilv_instance_connect_port(instance_, p, inputs_[in++].data());
        else
            lilv_instance_connect_port(instance_, p, outputs_[out++].data());
    }
    lilv_node_free(audio);
    lilv_node_free(input);
}

Host::~Host()
{
    // The thread stops first, so that the jobs left run on this thread while the instance they use
    // still exists.
    fake_.stop_thread();
    if (instance_ != nullptr) {
        // The jobs left that are due (banks to free) run here, so that nothing leaks.
        if (worker_ != nullptr) {
            fake_.set_clock(frames_run_);
            fake_.run_due();
            fake_.deliver_due();
        }
        lilv_instance_deactivate(instance_);
        lilv_instance_free(instance_);
    }
}

// The port is connected to this float, so the plug-in sees the new value at its next run.
void Host::set(const char* symbol, float value) { controls_[world_.port_index(symbol)] = value; }

float Host::control(const char* symbol) const { return controls_[world_.port_index(symbol)]; }

void Host::activate() { lilv_instance_activate(instance_); }

void Host::set_port_value(const char* symbol, void* handle, const void* value, std::uint32_t size, std::uint32_t type)
{
    auto* host = static_cast<Host*>(handle);
    // A state may name a port this plug-in lacks; it is skipped here because set() would abort the
    // program.
    if (!host->world_.has_port(symbol))
        return;
    // Both type and size must match before the value is read through a cast pointer. A value of
    // any other type leaves the control as it was.
    const auto is = [&](const char* uri, std::uint32_t bytes) { return type == map(host, uri) && size == bytes; };
    float number;
    if (is(LV2_ATOM__Float, 4))
        number = *static_cast<const float*>(value);
    else if (is(LV2_ATOM__Double, 8))
        number = static_cast<float>(*static_cast<const double*>(value));
    else if (is(LV2_ATOM__Int, 4) || is(LV2_ATOM__Bool, 4))
        number = static_cast<float>(*static_cast<const std::int32_t*>(value));
    else if (is(LV2_ATOM__Long, 8))
        number = static_cast<float>(*static_cast<const std::int64_t*>(value));
    else
        return;
    host->set(symbol, number);
}

const void* Host::port_value(const char* symbol, void* handle, std::uint32_t* size, std::uint32_t* type)
{
    auto* host = static_cast<Host*>(handle);
    *size = sizeof(float);
    *type = map(host, LV2_ATOM__Float);
    // Points into controls_ itself, so nothing has to be freed.
    return &host->controls_[host->world_.port_index(symbol)];
}

void Host::restore(const LilvState* state, bool ports_only)
{
    const LV2_Feature* features[] = {&map_feature_, &log_feature_, nullptr};
    // With a null instance lilv sets the port values only and leaves the plug-in's state interface
    // alone.
    lilv_state_restore(state, ports_only ? nullptr : instance_, set_port_value, this, 0, features);
}

LilvState* Host::save()
{
    const LV2_Feature* features[] = {&map_feature_, &log_feature_, nullptr};
    return lilv_state_new_from_instance(world_.plugin(), instance_, &map_, nullptr, nullptr, nullptr, nullptr,
                                        port_value, this, LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE, features);
}

void Host::set_faults(const WorkerFaults& faults) { fake_.set_faults(faults); }

void Host::deactivate()
{
    fake_.lose_waiting();
    lilv_instance_deactivate(instance_);
}

void Host::unpaced()
{
    // No count of frames can exceed this, so run() never takes its wait.
    max_job_frames = UINT64_MAX;
    set("freewheel", 1.0f);
}

void Host::process(const float* left, const float* right, std::size_t frames,
                   const std::vector<std::uint32_t>& run_lengths, std::vector<float>& output)
{
    std::vector<float> block(std::size_t(max_run) * std::size_t(channels_));
    std::size_t next = 0;
    // The lengths must not be empty, and each must be from 1 to max_run: a zero would never
    // advance `at`. The last run is cut to what remains: 200 frames in runs of {64, 100} give 64,
    // 100 and 36.
    for (std::size_t at = 0; at < frames;) {
        const auto n = static_cast<std::uint32_t>(std::min<std::size_t>(run_lengths[next], frames - at));
        next = (next + 1) % run_lengths.size();
        run(left + at, right + at, n, block.data());
        output.insert(output.end(), block.begin(), block.begin() + std::ptrdiff_t(n) * channels_);
        at += n;
    }
}

void Host::run(const float* left, const float* right, std::uint32_t frames, float* interleaved)
{
    std::copy(left, left + frames, inputs_[0].begin());
    std::copy(right, right + frames, inputs_[1].begin());
    const bool threaded = mode_ == WorkerMode::thread && worker_ != nullptr;
    if (worker_ != nullptr) {
        // The held-back jobs that are due go to the worker (manually, they wait for work()),
        // then the answers due are handed over, as hosts do before a run.
        fake_.set_clock(frames_run_);
        if (threaded) {
            fake_.run_due();
            // With the limit at 4800 and a job outstanding through runs of 1024 frames, the count
            // is 5120 after the fifth run, so the sixth waits before it starts.
            if (frames_outstanding_ > max_job_frames)
                fake_.wait_for_thread();
        }
        fake_.deliver_due();
    }

    run_in_place(frames);

    // Checked after the run, so a job scheduled in this run counts its frames too; an idle worker
    // sets the count back to 0.
    if (threaded)
        frames_outstanding_ = fake_.thread_busy() ? frames_outstanding_ + frames : 0;
    for (std::uint32_t i = 0; i < frames; ++i)
        for (int c = 0; c < channels_; ++c)
            interleaved[std::size_t(i) * std::size_t(channels_) + std::size_t(c)] = outputs_[std::size_t(c)][i];
}

void Host::run_in_place(std::uint32_t frames)
{
    // The flag is up only around the plug-in's own run, and is per thread, so neither the handing
    // over of answers in run() nor the worker thread's jobs add to the count.
    counted_allocations = 0;
    counting_allocations = true;
    lilv_instance_run(instance_, frames);
    counting_allocations = false;
    run_allocations_ += counted_allocations;
    frames_run_ += frames;
}

void Host::work()
{
    if (mode_ != WorkerMode::manual || worker_ == nullptr)
        return;
    fake_.set_clock(frames_run_);
    // Jobs run before delivery, so answers due at once reach the plug-in in this same call.
    fake_.run_due();
    fake_.deliver_due();
}

void Host::settle()
{
    if (mode_ == WorkerMode::manual)
        work();
    if (mode_ != WorkerMode::thread || worker_ == nullptr)
        return;
    fake_.wait_for_thread();
    fake_.deliver_due();
}

void Host::run_job(void* context, const test_support::WorkerMessage& job)
{
    auto* host = static_cast<Host*>(context);
    // The plug-in answers from inside this call through respond(), which queues the answer in the
    // fake; deliver() later passes it to work_response on the host's side.
    host->worker_->work(lilv_instance_get_handle(host->instance_), respond, host, job.size, job.body.data());
}

void Host::deliver(void* context, const test_support::WorkerMessage& answer)
{
    auto* host = static_cast<Host*>(context);
    host->worker_->work_response(lilv_instance_get_handle(host->instance_), answer.size, answer.body.data());
}

// A refusal and a full queue both come back as an error.
LV2_Worker_Status Host::schedule(LV2_Worker_Schedule_Handle handle, std::uint32_t size, const void* data)
{
    return static_cast<Host*>(handle)->fake_.schedule(size, data) ? LV2_WORKER_SUCCESS : LV2_WORKER_ERR_NO_SPACE;
}

LV2_Worker_Status Host::respond(LV2_Worker_Respond_Handle handle, std::uint32_t size, const void* data)
{
    return static_cast<Host*>(handle)->fake_.respond(size, data) ? LV2_WORKER_SUCCESS : LV2_WORKER_ERR_NO_SPACE;
}

// A URID is the URI's position in uris_ plus one, since LV2 reserves 0 for failure. The
// constructor maps the Int type first, so it gets 1, and a repeated URI gets its first number
// again. Entries must never be removed or reordered, as the plug-in keeps the numbers.
LV2_URID Host::map(LV2_URID_Map_Handle handle, const char* uri)
{
    auto* host = static_cast<Host*>(handle);
    const auto found = std::find(host->uris_.begin(), host->uris_.end(), uri);
    if (found != host->uris_.end())
        return LV2_URID(found - host->uris_.begin() + 1);
    host->uris_.emplace_back(uri);
    return LV2_URID(host->uris_.size());
}

int Host::log_printf(LV2_Log_Handle handle, LV2_URID type, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    const int written = log_vprintf(handle, type, format, args);
    va_end(args);
    return written;
}

int Host::log_vprintf(LV2_Log_Handle handle, LV2_URID type, const char* format, va_list args)
{
    char text[1024];
    // Text beyond 1023 characters is cut, while the returned length is that of the whole message.
    const int written = std::vsnprintf(text, sizeof text, format, args);
    auto* host = static_cast<Host*>(handle);
    host->log_text_ += text;
    // Turns the URID back into its URI by undoing the plus one of map(); a number never handed out
    // is recorded as an empty string, which keeps one entry per call.
    host->log_types_.push_back(type >= 1 && type <= host->uris_.size() ? host->uris_[type - 1] : std::string());
    return written;
}

}  // namespace tessivane::lv2_test
