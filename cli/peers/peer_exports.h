// The crossover as other convolvers' configuration files: CamillaDSP's YAML, BruteFIR's
// configuration and a PipeWire filter-chain graph of its builtin convolver, for one rate.
//
// Every peer gets the same plan: per band (in band order: two, three or four bands) a kernel
// file, the band's delay in samples at the rate and its signed gain, applied to both sides of
// the stereo input, the outputs in band order (LowL LowR MidL MidR HighL HighR for three ways,
// 2N channels for N). A band summed to mono filters the mean of the two sides for both of its
// channels (the filter being linear, the same as the mean of the two sides' band signals). The kernels are the band filters at
// unit gain without the band delay, each centred in a frame of the largest tap count at the
// rate, so a peer's output is `tessivane process`'s aligned output delayed by the filters'
// common delay (`latency`), plus whatever delay the peer adds itself; the delay and the gain
// stay separate so that they can be tuned in the peer.
//
// Paths and names go into the files as quoted strings, escaped for each format; a path
// holding a control character, or (for BruteFIR, whose parser knows no escapes) a '"', is
// refused with a failure ToolError.
//
// Plain values and functions; no state, any thread.
#ifndef TESSIVANE_CLI_PEERS_PEER_EXPORTS_H
#define TESSIVANE_CLI_PEERS_PEER_EXPORTS_H

#include <cstdint>
#include <string>
#include <vector>

namespace tessivane {

struct PeerBand {
    std::string name;         // "low", as band_names
    std::string kernel_path;  // the kernel file, absolute
    std::uint32_t delay = 0;  // samples at the rate
    double gain = 1.0;        // linear; negative inverts, 0 mutes
    bool mono = false;        // both channels carry the mean of the two sides
};

struct PeerCrossover {
    std::uint32_t rate = 0;
    std::uint32_t kernel_length = 0;  // samples in each kernel file
    std::uint32_t latency = 0;        // the filters' common delay, samples
    std::vector<PeerBand> bands;      // in band order
};

// CamillaDSP (its documented configuration format of version 4): capture from standard input
// and playback to standard output, raw 32-bit float, two channels in and 2N out; a mixer that
// copies the stereo input to each band's pair (the mean of both sides, at 0.5 each in linear
// scale, to a mono band's); per band a Conv filter on its kernel (a WAV
// file), a Delay in samples and a Gain in dB (inverted, or muted for a gain of 0).
std::string camilladsp_config(const PeerCrossover& crossover);

// BruteFIR: the kernels as raw little-endian floats, input `input` (two channels) and output
// `output` (2N channels) as files of raw little-endian 32-bit floats, the delays on the
// outputs, the gains as each filter's input multiplier (a mono band's filters take both
// inputs, each at half the gain); `wisdom` is where BruteFIR keeps its
// FFTW wisdom. Partitions of `partition` samples (a power of two).
std::string brutefir_config(const PeerCrossover& crossover, const std::string& input, const std::string& output,
                            const std::string& wisdom, std::uint32_t partition);

// The partition length brutefir_config is given: 1024 samples, or the kernel's power of two
// when that is shorter.
std::uint32_t brutefir_partition(std::uint32_t kernel_length);

// PipeWire (0.3.65): a drop-in with one filter-chain, a sink "tessivaneF3 convolver"
// (node tessivane_convolver) of two channels and a stream of 2N (tessivane_convolver_out);
// inside, a copy node per input side feeding one builtin convolver per band and side, each
// with its kernel (a WAV file), its band's delay and gain; a mono band's convolvers are fed by
// a builtin mixer of both sides at 0.5 each.
std::string pipewire_convolver_config(const PeerCrossover& crossover);

}  // namespace tessivane

#endif
