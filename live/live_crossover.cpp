#include "live/live_crossover.h"

#include <algorithm>
#include <cmath>
#include <new>

#include "dsp/band_gains.h"
#include "live/band_output.h"
#include "live/denormals.h"


namespace tessivane::live {

namespace {

// Catch-up per piece beyond twice its frames. Twice the frames alone would let a run of a few
// frames gain only a few frames on the present; 256 more frames cost a run about what a
// quarter of a 1024-frame run does, and bound the catch-up of a bank the worker hands over
// (at most BankDesigner::hand_over_gap behind) to eight pieces.
constexpr std::uint64_t catch_up_minimum = 256;
static_assert(BankDesigner::hand_over_gap <= 8 * catch_up_minimum,
              "the audio thread's catch-up takes at most eight pieces");

std::uint32_t frames_of(double seconds, std::uint32_t rate)
{
    return std::max<std::uint32_t>(1, static_cast<std::uint32_t>(std::lround(seconds * rate)));
}

}  // namespace

LiveCrossover::~LiveCrossover() = default;

const char* LiveCrossover::initialise(std::uint32_t rate, const LiveSettings& initial,
                                      const BankRequest& largest_settings)
{
    if (rate == 0)
        return "the sample rate is 0";
    if (!valid_band_count(initial.ways()) || largest_settings.ways() != initial.ways())
        return "the crossover has two, three or four bands, the same in the settings and the largest bank";
    bands_ = initial.ways();
    const std::uint64_t largest = bands_ == band_count
                                      ? kernel_span(bank_parameters(largest_settings.bank, rate))
                                      : layout_length(speaker_layout(largest_settings.speaker, rate));
    if (largest > max_kernel_length)
        return "the sample rate is too high: the longest filters the controls allow would not fit the crossover";
    rate_ = rate;
    designer_.prepare(rate, history_);
    // A bank is brought up from at most LiveBank::max_lead frames before the present, with a
    // second's slack for the worker being overtaken while it reads, and two pieces: the one
    // the writer may be writing past its published count, and the one a catch-up reads.
    if (!history_.allocate(LiveBank::max_lead(largest) + rate + 2 * InputHistory::max_piece))
        return "no memory for the input history";
    piece_.reset(new (std::nothrow) double[stereo_channels * InputHistory::max_piece]);
    if (!piece_)
        return "no memory for the input";
    crossfade_frames_ = frames_of(crossfade_seconds, rate);
    fade_frames_ = frames_of(fade_seconds, rate);
    ramp_frames_ = frames_of(gain_ramp_seconds, rate);
    current_ = designer_.first_bank(initial.request());
    if (!current_)
        return "the crossover could not be designed at this rate (no memory)";
    activate(initial);
    return nullptr;
}

void LiveCrossover::use_worker(Send schedule, void* context) { designer_.use_worker(schedule, context); }

void LiveCrossover::use_reporter(Report report, void* context) { designer_.use_reporter(report, context); }

void LiveCrossover::activate(const LiveSettings& settings)
{
    designer_.new_epoch();
    history_.reset();
    next_.reset();
    if (settings.ways() == bands_)
        requested_ = settings.request();
    designer_.restart(requested_, current_);
    for (int channel = 0; channel < channels(); ++channel)
        gains_[channel].jump(limited_gain(settings.gains[channel]));
    for (int band = 0; band < bands_; ++band)
        mono_[band].jump(settings.mono >> band & 1u);
    first_run_ = true;
    reported_latency_ = current_->latency();
}

void LiveCrossover::deactivate() { designer_.release(); }

void LiveCrossover::run(const float* left, const float* right, float* const* outputs,
                        std::uint32_t frames, const LiveSettings& settings)
{
    FlushDenormals flush;
    for (int channel = 0; channel < channels(); ++channel) {
        // Before the first run nothing was heard, so the first values hold from frame 0.
        if (first_run_)
            gains_[channel].jump(limited_gain(settings.gains[channel]));
        else
            gains_[channel].aim(limited_gain(settings.gains[channel]), ramp_frames_);
    }
    any_mono_ = false;
    for (int band = 0; band < bands_; ++band) {
        const double mono = settings.mono >> band & 1u;
        if (first_run_)
            mono_[band].jump(mono);
        else
            mono_[band].aim(mono, ramp_frames_);
        any_mono_ = any_mono_ || mono_[band].ramping() || mono_[band].value() != 0.0;
    }
    first_run_ = false;
    // Settings of another topology have no bank here: what plays stays.
    if (settings.ways() == bands_)
        requested_ = settings.request();
    follow_designs();

    for (std::uint32_t at = 0; at < frames;) {
        const std::uint32_t piece = std::min(frames - at, InputHistory::max_piece);
        history_.write(left + at, right + at, piece, piece_.get());
        play_piece(piece_.get(), outputs, at, piece);
        at += piece;
    }
    designer_.ran(frames);
}

LiveCrossover::Status LiveCrossover::status() const
{
    if (next_ || requested_ != current_->settings())
        return Status::waiting;
    return current_->warnings().empty() ? Status::fine : Status::warning;
}

bool LiveCrossover::changing() const { return next_ || designer_.busy(); }

std::size_t LiveCrossover::banks_held() const
{
    return (current_ ? 1 : 0) + (next_ ? 1 : 0) + designer_.banks_held();
}

void LiveCrossover::play_piece(const double* stereo, float* const* outputs, std::uint32_t at,
                               std::uint32_t frames)
{
    const std::uint64_t now = history_.frames_written() - frames;  // the piece's first frame
    if (next_ && next_->fed() < now)
        catch_up(now, 2 * std::uint64_t(frames) + catch_up_minimum);
    bool both = next_ && next_->fed() == now;

    for (std::uint32_t done = 0; done < frames;) {
        const std::uint32_t piece = both ? std::min(frames - done, fade_length_ - fade_position_) : frames - done;
        const double* old_frames = current_->advance(stereo + stereo_channels * done, piece);
        const double* new_frames = both ? next_->advance(stereo + stereo_channels * done, piece) : nullptr;
        write_output(old_frames, new_frames, outputs, at + done, piece);
        done += piece;
        if (both && fade_position_ == fade_length_) {
            finish_transition();
            both = false;
        }
    }
}

void LiveCrossover::write_output(const double* old_frames, const double* new_frames,
                                 float* const* outputs, std::uint32_t at, std::uint32_t frames)
{
    bool ramping = false;
    for (int channel = 0; channel < channels(); ++channel)
        ramping = ramping || gains_[channel].ramping();
    for (int band = 0; band < bands_; ++band)
        ramping = ramping || mono_[band].ramping();
    if (new_frames != nullptr) {
        write_transition(old_frames, new_frames, outputs, at, frames);
    } else if (ramping) {
        write_ramping(old_frames, outputs, at, frames);
    } else {
        double gains[most_band_channels];
        for (int channel = 0; channel < channels(); ++channel)
            gains[channel] = gains_[channel].value();
        write_bands(old_frames, gains, outputs, at, frames, bands_);
        if (any_mono_)
            write_mono_bands(old_frames, gains, outputs, at, frames);
    }
}

void LiveCrossover::write_ramping(const double* frames, float* const* outputs, std::uint32_t at,
                                  std::uint32_t count)
{
    // The one bank as a transition's old bank at full weight, so that a ramp's values are
    // the same whether or not a transition runs beside it.
    const std::size_t stride = static_cast<std::size_t>(channels());
    for (std::uint32_t i = 0; i < count; ++i) {
        const double* const frame = frames + stride * i;
        write_frame(frame, frame, {1.0, 0.0}, outputs, at + i);
    }
}

void LiveCrossover::write_transition(const double* old_frames, const double* new_frames,
                                     float* const* outputs, std::uint32_t at, std::uint32_t count)
{
    const std::size_t stride = static_cast<std::size_t>(channels());
    for (std::uint32_t i = 0; i < count; ++i)
        write_frame(old_frames + stride * i, new_frames + stride * i,
                    transition_weights(fade_position_++), outputs, at + i);
    // Once the old bank has faded out, what is heard is the new bank's: its latency is the
    // output's.
    if (latency_change_ && fade_position_ >= fade_frames_)
        reported_latency_ = next_->latency();
}

void LiveCrossover::write_frame(const double* old_frame, const double* new_frame, Weights weights,
                                float* const* outputs, std::uint32_t index)
{
    double values[most_band_channels];
    for (int c = 0; c < channels(); ++c)
        values[c] = gains_[c].next() * (weights.old_bank * old_frame[c] + weights.new_bank * new_frame[c]);
    for (int band = 0; band < bands_; ++band) {
        // Each side gives up half the mono weight to the other: at 1 both carry the mean (in
        // the core's words, so that a steady mono band is the command-line host's bit for bit).
        const double weight = mono_[band].next();
        const double left = values[2 * band], right = values[2 * band + 1];
        if (weight == 1.0) {
            values[2 * band] = values[2 * band + 1] = 0.5 * left + 0.5 * right;
        } else if (weight != 0.0) {
            values[2 * band] = left + 0.5 * weight * (right - left);
            values[2 * band + 1] = right + 0.5 * weight * (left - right);
        }
    }
    for (int c = 0; c < channels(); ++c)
        outputs[c][index] = to_output(values[c]);
}

void LiveCrossover::write_mono_bands(const double* frames, const double* gains, float* const* outputs,
                                     std::uint32_t at, std::uint32_t count)
{
    // Steady: every mono weight is 0 or 1 (none ramps here); the bands at 1 carry the mean of
    // their two sides' gained signals, written over what write_bands wrote.
    const std::size_t stride = static_cast<std::size_t>(channels());
    for (int band = 0; band < bands_; ++band) {
        if (mono_[band].value() == 0.0)
            continue;
        const double left_gain = gains[2 * band], right_gain = gains[2 * band + 1];
        float* const left = outputs[2 * band] + at;
        float* const right = outputs[2 * band + 1] + at;
        for (std::uint32_t i = 0; i < count; ++i) {
            const double* const frame = frames + stride * i + 2 * band;
            const double l = left_gain * frame[0], r = right_gain * frame[1];
            const float mean = to_output(0.5 * l + 0.5 * r);
            left[i] = mean;
            right[i] = mean;
        }
    }
}

LiveCrossover::Weights LiveCrossover::transition_weights(std::uint32_t position) const
{
    const double p = position;
    if (!latency_change_) {
        // A linear crossfade over fade_length_ (see the header for why linear).
        const double new_weight = p / fade_length_;
        return {1.0 - new_weight, new_weight};
    }
    // The two latencies' outputs are not aligned, so they are never mixed: the old bank
    // fades out over fade_frames_, then the new one fades in over as many.
    if (p < fade_frames_)
        return {1.0 - p / fade_frames_, 0.0};
    return {0.0, (p - fade_frames_) / fade_frames_};
}

void LiveCrossover::follow_designs()
{
    accept(designer_.take_finished(heading(), requested_, !next_));
    request_design();
}

void LiveCrossover::request_design() { accept(designer_.request(heading(), requested_, !next_)); }

void LiveCrossover::catch_up(std::uint64_t until, std::uint64_t budget)
{
    if (until - next_->fed() + InputHistory::max_piece > history_.capacity()) {
        // Too far behind to catch up from the history (cannot happen with a working host):
        // design again.
        designer_.bury(std::move(next_));
        return;
    }
    while (next_->fed() < until && budget > 0) {
        const auto piece = static_cast<std::uint32_t>(std::min<std::uint64_t>(
            {std::uint64_t(LiveBank::max_frames), until - next_->fed(), budget}));
        next_->advance(history_, piece);
        budget -= piece;
    }
}

void LiveCrossover::accept(std::unique_ptr<LiveBank> bank)
{
    if (!bank)
        return;
    latency_change_ = bank->latency() != current_->latency();
    next_ = std::move(bank);
    fade_position_ = 0;
    fade_length_ = latency_change_ ? 2 * fade_frames_ : crossfade_frames_;
}

void LiveCrossover::finish_transition()
{
    designer_.bury(std::move(current_));
    current_ = std::move(next_);
    reported_latency_ = current_->latency();
    request_design();
}

}  // namespace tessivane::live
