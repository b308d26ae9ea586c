// The DSP instance's table, its reference counting and the chunk-list driver.
#include "engine/crossover_dsp.h"

#include <algorithm>

namespace tessivane {

const char component_display_name[] = "tessivaneF3";

CrossoverDsp::CrossoverDsp() = default;
CrossoverDsp::~CrossoverDsp() = default;

std::int32_t CrossoverDsp::release()
{
    // The count comes from this call's own decrement and stays in a local, because the object may
    // be gone once destroy_instance returns.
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
    // The caller receives its own reference and must release it.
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

void CrossoverDsp::process_list(ChunkList* list, void* context, std::uint32_t flags)
{
    attached_list = list;
    run_context = context;
    list_position = 0;
    if (list != nullptr) {
        while (list_position < list->item_count()) {
            SampleChunk* chunk = list->item_at(list_position);
            if (is_unusable_chunk(chunk) || !process_chunk(chunk)) {
                // Dropping entry 0 wraps the unsigned position to its maximum; the + 1 here and
                // the increment below both bring it back to 0, so the entry that moved into the
                // gap is looked at next.
                --list_position;
                list->remove_at(list_position + 1);
            }
            ++list_position;
        }
    }
    // The end of the stream takes precedence: with both flags set, withheld audio is discarded,
    // not drained.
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
    // The rate is 0 until a bank is built and after a failed build. Otherwise 4410 withheld
    // samples at 44100 Hz give 0.1 s; the kernels' own delay is not counted.
    if (sample_rate == 0)
        return 0.0;
    return static_cast<double>(withheld_count) / static_cast<double>(sample_rate);
}

bool CrossoverDsp::wants_track_mark() { return false; }

// Drains the track: the withheld samples followed by silence, in as many whole blocks as the
// filtered output needs to be complete (every input sample plus kernel_span - 1 positions),
// all in one appended chunk; then resets, so nothing rings into the next track.
void CrossoverDsp::finish_track()
{
    const std::uint64_t owed = audio_since_reset && block_length != 0
                                   ? std::uint64_t(withheld_count) + kernel_span - 1
                                   : 0;
    if (owed != 0) {
        // Rounds up to whole blocks: with block_length 8, kernel_span 5 and 6 withheld, 10 are
        // owed, giving 2 blocks or 16 samples.
        const std::uint64_t blocks = (owed + block_length - 1) / block_length;
        const std::uint64_t samples = blocks * block_length;
        SampleChunk* chunk = insert_chunk(static_cast<std::uint32_t>(2 * samples));
        if (chunk != nullptr) {
            bool filled = false;
            // process_chunk leaves the remainder behind the convolved part until its next call;
            // with no carry, withheld samples already sit at the front.
            const double* withheld = backlog + 2 * std::size_t(carry_count != 0 ? processed_count : 0);
            if (fill(*chunk, nullptr, static_cast<std::uint32_t>(samples), 2, sample_rate)) {
                double* values = chunk->value_pointer();
                std::copy(withheld, withheld + 2 * std::size_t(withheld_count), values);
                // The chunk now holds these samples, so both counts must be zero before
                // process_chunk runs, or it would put them in front a second time.
                withheld_count = 0;
                carry_count = 0;
                filled = true;
            }
            // Whatever could not be filtered leaves the list: no unfiltered audio goes out.
            if (!filled || !process_chunk(chunk)) {
                --list_position;
                attached_list->remove_at(list_position);
            }
        }
    }
    reset_state();
}

void CrossoverDsp::finish_playback() { reset_state(); }

void CrossoverDsp::reset_state()
{
    withheld_count = 0;
    carry_count = 0;
    block_count = 0;
    // Zero capacity makes the next process_chunk secure the backlog again before writing to it.
    backlog_needed = 0;
    backlog_capacity = 0;
    audio_since_reset = false;
    // Tails are null until a bank is first set up. setup_filter_bank stores the new fft_length
    // before resetting, so the whole new length is cleared.
    for (double* tail : band_tails)
        if (tail != nullptr)
            std::fill(tail, tail + fft_length, 0.0);
}

bool CrossoverDsp::is_unusable_chunk(SampleChunk* chunk)
{
    // process_chunk divides by the sample total, so an empty chunk has to be stopped here.
    return chunk->channel_count() == 0 || chunk->rate() == 0 || chunk->sample_total() == 0;
}

SampleChunk* CrossoverDsp::insert_chunk(std::uint32_t value_hint)
{
    if (attached_list == nullptr)
        return nullptr;
    // After process_list's loop the position equals the item count, so a drained chunk lands at
    // the end.
    SampleChunk* chunk = attached_list->insert_new_at(list_position, value_hint);
    ++list_position;
    return chunk;
}

}  // namespace tessivane
