/*
 * Plays each planned stream once with zeros at the chosen places and once for each kind of bad
 * sample, then compares the outputs. Every playing has its own DSP instance, so nothing left by
 * one can affect the next. The settings change once, on reaching the first stream that needs the
 * largest ones, and are not set back.
 */
#include "tests/windows/protection_run.h"

#include <string>
#include <vector>

#include "tests/windows/component_access.h"
#include "tests/windows/host_objects.h"
#include "tests/windows/protection_plan.h"
#include "tests/windows/raw_tables.h"

namespace tessivane::test_host {

namespace {

// The stream through a fresh instance: one chunk per list, then a list with the track end.
std::vector<double> play(void* dsp_entry, const ProtectionStream& stream, const std::vector<double>& input)
{
    void* dsp = slot<CreateInstanceFn>(dsp_entry, service_create_instance)(dsp_entry);
    std::vector<double> output;
    // The empty output is reported as a failed check by protection_difference.
    if (dsp == nullptr)
        return output;
    // The DSP works on the list in place, so its output is whatever the list holds after the call.
    auto take = [&output](const HostChunkList& list) {
        for (const auto& item : list.items) {
            const std::vector<double> values = item->held_values();
            output.insert(output.end(), values.begin(), values.end());
        }
    };
    std::size_t at = 0;
    for (std::uint32_t frames : protection_chunks(stream)) {
        HostChunkList list;
        list.add(std::vector<double>(input.begin() + at, input.begin() + at + 2 * std::size_t(frames)), 2,
                 stream.rate);
        // Positions count values, not frames: 1000 stereo frames advance by 2000.
        at += 2 * std::size_t(frames);
        slot<ProcessListFn>(dsp, dsp_process_list)(dsp, &list, &list, 0);
        take(list);
    }
    // With no input in this list, what comes out is only what the instance still held back.
    HostChunkList last;
    slot<ProcessListFn>(dsp, dsp_process_list)(dsp, &last, &last, track_ends_flag);
    take(last);
    slot<ReleaseFn>(dsp, object_release)(dsp);
    return output;
}

}  // namespace

void run_protection_plan(void* dsp_entry, void* entry, CheckLog& log)
{
    bool largest_loaded = false;
    for (const ProtectionStream& stream : protection_streams()) {
        // This relies on the plan's order: a default stream placed after a largest one would run
        // with the wrong settings.
        if (std::string(stream.settings) == "largest" && !largest_loaded) {
            load_image(entry, largest_settings_image());
            largest_loaded = true;
        }
        // The clean stream has zeros in the same places, not the original noise, so equality means
        // that bad samples count as silence.
        const std::vector<double> clean = play(dsp_entry, stream, protection_input(stream, 0.0));
        for (const BadSample& bad : bad_samples()) {
            const std::string difference =
                protection_difference(clean, play(dsp_entry, stream, protection_input(stream, bad.value)));
            log.check(difference.empty(), std::string(bad.name) + " samples at " + std::to_string(stream.rate) +
                                              " Hz, " + stream.settings + " settings: finite and as the clean stream" +
                                              (difference.empty() ? "" : " (" + difference + ")"));
        }
    }
}

}  // namespace tessivane::test_host
