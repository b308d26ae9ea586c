#include "live/live_bank.h"

#include <algorithm>
#include <new>

#include "settings/crossover_warnings.h"

namespace tessivane::live {

bool LiveBank::design(std::uint32_t rate, const BankRequest& settings, std::uint32_t host_calls)
{
    // Three ways from the component's parameters, exactly as the component designs them; two
    // and four ways from the speaker's layout, as the command-line host designs them.
    const bool three = settings.ways() == band_count;
    if (!three && !valid_band_count(settings.ways()))
        return false;
    if (!(three ? kernels_.design(rate, bank_parameters(settings.bank, rate))
                : kernels_.design(rate, speaker_layout(settings.speaker, rate))) ||
        !convolver_.prepare(kernels_, host_calls))
        return false;
    if (!output_)
        output_.reset(new (std::nothrow) double[std::size_t(max_frames) * most_band_channels]);
    if (!input_)
        input_.reset(new (std::nothrow) double[std::size_t(max_frames) * stereo_channels]);
    if (!output_ || !input_)
        return false;
    // A bank whose every block a level's job reads, and every output its bands read back,
    // lies after its start, on the same partition grid as a bank started at 0, computes
    // exactly what that bank does.
    std::uint32_t largest = convolver_.granule();
    for (int l = 0; l < convolver_.levels(); ++l)
        largest = std::max(largest, convolver_.partition_size(l));
    alignment_ = largest;
    reach_ = convolver_.reach();
    settings_ = settings;
    // Said in the live controls' names; the bank's kernels are the band responses the rule reads.
    try {
        std::vector<std::string> lines;
        const double* bands[most_bands] = {};
        for (int band = 0; band < kernels_.bands(); ++band)
            bands[band] = kernels_.kernel(band);
        const std::vector<CrossoverWarning> warnings =
            three ? bank_warnings(settings.bank, rate, bands, kernels_.length(), SettingNames::lv2)
                  : speaker_warnings(settings.speaker, rate, bands, kernels_.length(), SettingNames::lv2);
        for (const CrossoverWarning& warning : warnings)
            lines.push_back(warning.text);
        warnings_ = std::move(lines);
    } catch (const std::bad_alloc&) {
        return false;  // the texts too need memory; a host never sees an exception
    }
    start(0);
    return true;
}

void LiveBank::start(std::uint64_t start)
{
    convolver_.reset();
    start_ = start;
}

std::uint64_t LiveBank::start_for(std::uint64_t now) const
{
    return now > reach_ ? (now - reach_) / alignment_ * alignment_ : 0;
}

const double* LiveBank::advance(const InputHistory& history, std::uint32_t frames)
{
    history.read(fed(), frames, input_.get());
    return advance(input_.get(), frames);
}

const double* LiveBank::advance(const double* stereo, std::uint32_t frames)
{
    convolver_.process(stereo, output_.get(), frames);
    return output_.get();
}

}  // namespace tessivane::live
