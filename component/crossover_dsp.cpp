// The DSP instance's table, its reference counting and the chunk-list driver.
#include "component/crossover_dsp.h"

#include <algorithm>
#include <cstring>

#include "component/settings.h"
#include "dsp/band_gains.h"
#include "dsp/crossover_kernels.h"
#include "settings/bank_parameters.h"

namespace tessivane {

const char component_display_name[] = "tessivaneF3";

namespace {

// The chunk's room for `values` values, as fill asks for it; null when it cannot be had.
double* output_room(SampleChunk& chunk, std::uint64_t values)
{
    if (values > 0xFFFFFFFFu)
        return nullptr;
    const auto count = static_cast<std::uint32_t>(values);
    return chunk.value_capacity() < count ? chunk.reserve_values(count) : chunk.value_pointer();
}

// The band gains as the page stores them; they are read through their limits as they are
// applied (dsp/band_gains.h).
std::array<double, band_count> current_gains()
{
    return {vLevelLow.value.load(), vLevelMid.value.load(), vLevelHigh.value.load()};
}

// The bank's settings as they stand now.
BankSettings current_bank_settings()
{
    BankSettings settings;
    settings.taps = {NtapLow.value.load(), NtapMid.value.load(), NtapHigh.value.load()};
    settings.delays = {DelayLow.value.load(), DelayMid.value.load(), DelayHigh.value.load()};
    settings.cross_low = CrossLow.value.load();
    settings.cross_mid_low = CrossMidL.value.load();
    settings.cross_mid_high = CrossMidH.value.load();
    settings.cross_high = CrossHigh.value.load();
    settings.adjust = AdjustC.value.load();
    return settings;
}

}  // namespace

CrossoverDsp::CrossoverDsp() = default;
CrossoverDsp::~CrossoverDsp() = default;

std::int32_t CrossoverDsp::release()
{
    const std::int32_t count = ref_count.fetch_sub(1) - 1;
    if (count <= 0 && owner != nullptr)
        owner->destroy_instance(this);
    return count;
}

std::int32_t CrossoverDsp::add_ref() { return ref_count.fetch_add(1) + 1; }

void* CrossoverDsp::query_interface(const Guid* kind)
{
    if (kind == nullptr || !same_guid(*kind, dsp_kind))
        return nullptr;
    add_ref();
    return this;
}

Guid* CrossoverDsp::identity_guid(Guid* out)
{
    if (out != nullptr)
        *out = crossover_dsp_identity;
    return out;
}

const char* CrossoverDsp::display_name() { return component_display_name; }

TESSIVANE_HOST_ENTRY void CrossoverDsp::process_list(ChunkList* list, void* context, std::uint32_t flags)
{
    attached_list = list;
    run_context = context;
    list_position = 0;
    if (list != nullptr) {
        while (list_position < list->item_count()) {
            SampleChunk* chunk = list->item_at(list_position);
            if (is_unusable_chunk(chunk) || !process_chunk(chunk)) {
                --list_position;
                list->remove_at(list_position + 1);
            }
            ++list_position;
        }
    }
    if ((flags & STREAM_ENDS) != 0)
        finish_playback();
    else if ((flags & TRACK_ENDS) != 0)
        finish_track();
    attached_list = nullptr;
    run_context = nullptr;
}

void CrossoverDsp::reset_stream() { reset_state(); }

double CrossoverDsp::latency_seconds()
{
    if (sample_rate_ == 0)
        return 0.0;
    return static_cast<double>(crossover_.withheld_frames()) / static_cast<double>(sample_rate_);
}

bool CrossoverDsp::wants_track_mark() { return false; }

// Drains the track: the withheld samples followed by silence, through the filters, in as
// many whole blocks as the filtered output needs to be complete, all in one appended chunk;
// then resets, so nothing rings into the next track.
TESSIVANE_HOST_ENTRY void CrossoverDsp::finish_track()
{
    const std::uint64_t frames = crossover_.drain_frames();
    if (frames != 0 && attached_list != nullptr) {
        const std::uint64_t values = band_channels * frames;
        SampleChunk* chunk = values <= 0xFFFFFFFFu ? insert_chunk(static_cast<std::uint32_t>(values)) : nullptr;
        double* out = chunk != nullptr ? output_room(*chunk, values) : nullptr;
        if (out != nullptr) {
            crossover_.drain(out);
            apply_band_gains(out, frames, current_gains().data());
            chunk->set_sample_total(static_cast<std::uint32_t>(frames));
            chunk->set_channel_count(band_channels);
            chunk->set_rate(sample_rate_);
        } else if (chunk != nullptr) {
            // Whatever could not be filtered leaves the list: no unfiltered audio goes out.
            --list_position;
            attached_list->remove_at(list_position);
        }
    }
    reset_state();
}

void CrossoverDsp::finish_playback() { reset_state(); }

void CrossoverDsp::reset_state() { crossover_.reset(); }

bool CrossoverDsp::is_unusable_chunk(SampleChunk* chunk)
{
    return chunk->channel_count() == 0 || chunk->rate() == 0 || chunk->sample_total() == 0;
}

bool CrossoverDsp::rescale_for_rate(std::uint32_t rate)
{
    // The kernels are the design's scratch: transformed into the bank, they are not kept.
    CrossoverKernels kernels;
    sample_rate_ = kernels.design(rate, bank_parameters(current_bank_settings(), rate)) && crossover_.prepare(kernels)
                       ? rate
                       : 0;
    return sample_rate_ != 0;
}

TESSIVANE_HOST_ENTRY bool CrossoverDsp::process_chunk(SampleChunk* chunk)
{
    if (chunk->channel_count() != 2)
        return true;
    const std::uint32_t rate = chunk->rate();
    if (rate != sample_rate_ && !rescale_for_rate(rate)) {
        reset_state();
        return false;
    }

    // The six channels take the chunk's room, so its stereo values are copied out first.
    const std::uint32_t frames = chunk->sample_total();
    // Grown at least twofold, so that chunks growing a little each time cost amortised
    // constant time per sample, not a copy of everything per chunk.
    const std::uint64_t values = 2 * std::uint64_t(frames);
    const std::uint64_t held = input_.size() / sizeof(double);
    if (values > held && !input_.secure_elements<double>(std::max(values, 2 * held)) &&
        !input_.secure_elements<double>(values)) {
        reset_state();
        return false;
    }
    double* const input = input_.as<double>();
    std::memcpy(input, chunk->value_pointer(), 2 * std::size_t(frames) * sizeof(double));

    const std::array<double, band_count> gains = current_gains();
    const std::uint64_t out_frames = crossover_.output_frames(frames);
    if (out_frames == 0) {
        crossover_.process(input, nullptr, frames);
        return false;
    }
    // When the output room cannot be had the blocks are still convolved, so that the tails
    // carry on as they would have, and the chunk is emptied as fill empties it.
    double* const out = output_room(*chunk, band_channels * out_frames);
    crossover_.process(input, out, frames);
    if (out == nullptr) {
        chunk->set_sample_total(0);
        chunk->set_rate(0);
        chunk->set_channel_count(0);
        return true;
    }
    apply_band_gains(out, out_frames, gains.data());
    chunk->set_sample_total(static_cast<std::uint32_t>(out_frames));
    chunk->set_channel_count(band_channels);
    chunk->set_rate(rate);
    return true;
}

SampleChunk* CrossoverDsp::insert_chunk(std::uint32_t value_hint)
{
    if (attached_list == nullptr)
        return nullptr;
    SampleChunk* chunk = attached_list->insert_new_at(list_position, value_hint);
    ++list_position;
    return chunk;
}

}  // namespace tessivane
