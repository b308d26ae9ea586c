/*
 * Plays a speaker's bands through the block engine and finishes the result in place. The
 * constructor fixes geometry, gains and mono bands before loading the kernels; push sizes the
 * output from the engine's frame counts, runs it and passes the buffer to finish.
 * core_band_impulses sends a single frame down that same path.
 */
#include "cli/core/core_stream.h"

#include <string>

#include "cli/common/tool_error.h"
#include "dsp/band_gains.h"
#include "dsp/crossover_kernels.h"

namespace tessivane {

BankGeometry speaker_geometry(const SpeakerSettings& speaker, std::uint32_t rate)
{
    return bank_geometry(speaker_layout(speaker, rate));
}

std::string unbuildable_message(const BankGeometry& bank, std::uint32_t rate)
{
    return "at " + std::to_string(rate) + " Hz these settings need filter blocks of " +
           std::to_string(bank.block_length) + " samples (kernel span " + std::to_string(bank.kernel_span) +
           "), above the core's limit of " + std::to_string(max_block_length) + "; reduce the tap counts or the delays";
}

std::vector<std::vector<double>> core_band_impulses(const SpeakerSettings& speaker, std::uint32_t rate)
{
    CoreStream stream(speaker, rate);
    const double impulse[stereo_channels] = {1.0, 1.0};
    std::vector<double> output;
    stream.push(impulse, 1, true, output);
    const std::size_t channels = static_cast<std::size_t>(stream.channels());
    const std::size_t frames = output.size() / channels;
    std::vector<std::vector<double>> bands(static_cast<std::size_t>(stream.bands()), std::vector<double>(frames));
    for (std::size_t b = 0; b < bands.size(); ++b)
        for (std::size_t i = 0; i < frames; ++i)
            bands[b][i] = output[i * channels + 2 * b];
    return bands;
}

CoreStream::CoreStream(const SpeakerSettings& speaker, std::uint32_t rate) : rate_(rate)
{
    const BandLayout layout = speaker_layout(speaker, rate);
    bank_ = bank_geometry(layout);
    // Checked before any kernel is designed, so that a failure further down can be put down to
    // memory.
    if (!bank_.buildable())
        throw failure(unbuildable_message(bank_, rate));
    for (int b = 0; b < layout.bands; ++b)
        gains_[static_cast<std::size_t>(b)] = speaker.band(b).gain;
    mono_bands_ = mono_bands(speaker);
    // The kernels are the design's scratch: transformed into the bank, they are not kept.
    CrossoverKernels kernels;
    if (!kernels.design(rate, layout) || !engine_.prepare(kernels))
        throw failure("out of memory for the filter bank at " + std::to_string(rate) + " Hz (kernel span " +
                      std::to_string(bank_.kernel_span) + ", block " + std::to_string(bank_.block_length) + ")");
}

void CoreStream::finish(double* frames, std::uint64_t count)
{
    apply_band_gains(frames, count, gains_.data(), bank_.bands);
    if (mono_bands_ != 0)
        mix_mono_bands(frames, count, bank_.bands, mono_bands_);
}

void CoreStream::push(const double* stereo, std::size_t frames, bool track_ends, std::vector<double>& out)
{
    const std::size_t channels = static_cast<std::size_t>(engine_.channels());
    // Asked before process, which needs the room ready.
    const std::uint64_t processed = engine_.output_frames(frames);
    out.resize(static_cast<std::size_t>(processed) * channels);
    engine_.process(stereo, out.data(), frames);
    if (track_ends) {
        // Asked after process, for what is still held back then. The resize keeps the frames
        // already written but may move them, so data() is taken afresh: with 1024 frames
        // processed, 512 drained and 4 channels, the drain starts at value 4096 of 6144.
        const std::uint64_t drained = engine_.drain_frames();
        out.resize(static_cast<std::size_t>(processed + drained) * channels);
        engine_.drain(out.data() + static_cast<std::size_t>(processed) * channels);
    }
    // Runs once over both parts, so the drained tail gets the same gains and mono mix.
    finish(out.data(), out.size() / channels);
}

}  // namespace tessivane
