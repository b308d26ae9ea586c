// Also the memory the command takes for a pipe's header: its peak resident set (max_rss_MiB,
// from the child's rusage) reading through a pipe a WAV with a 200 MiB JUNK chunk before one
// second of audio, a WAV header followed by zeros, and one followed by JUNK chunks that never
// reach audio (the command stops at its header limit), beside the plain WAV through the same
// pipe and the JUNK one as a file.
//
// The command beside the component it drives, on the same audio in one run: `tessivane
// process` of a 600 s stereo 32-bit float WAV at 44100 Hz into a six-channel float WAV, both
// files on tmpfs (/dev/shm), timed as a whole process from start to exit; and the component's
// own processing of the same samples, already in memory, handed over in the command's chunks of
// 4096 samples with nothing written. The table after the run gives the ratio of the medians:
// the reading, converting and writing the command adds, overlapped with the crossover on
// threads of their own, should keep it near 1.
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <sndfile.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "abi/service_tables.h"
#include "hostside/memory_chunks.h"

extern char** environ;

namespace tessivane {
namespace {

constexpr int track_seconds = 600;
constexpr std::uint32_t track_rate = 44100;
constexpr std::size_t chunk_frames = 4096;

// Runs a command and waits for it; throws when it cannot start or does not exit with 0.
void run_command(std::vector<std::string> args)
{
    std::vector<char*> argv;
    for (std::string& arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    pid_t child = 0;
    if (::posix_spawn(&child, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
        throw std::runtime_error("cannot start " + args[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw std::runtime_error(args[0] + " " + args[1] + " failed");
}

// A folder on tmpfs with the test track, made once, removed at exit.
class Workspace {
public:
    Workspace()
    {
        std::string pattern = "/dev/shm/tessivane-bench-XXXXXX";
        if (::mkdtemp(pattern.data()) == nullptr)
            throw std::runtime_error("cannot make a folder in /dev/shm");
        dir_ = pattern;
        run_command({TESSIVANE_TOOL_PATH, "--defaults", "generate", input(), "--seconds", std::to_string(track_seconds),
                     "--rate", std::to_string(track_rate), "--format", "float", "--quiet"});
    }
    ~Workspace() { std::filesystem::remove_all(dir_); }
    std::string input() const { return dir_ + "/track.wav"; }
    std::string output() const { return dir_ + "/bands.wav"; }

private:
    std::string dir_;
};

Workspace& workspace()
{
    static Workspace instance;
    return instance;
}

std::vector<double> read_track(const std::string& path)
{
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (file == nullptr || info.channels != 2)
        throw std::runtime_error(path + ": cannot read the track");
    std::vector<double> values(static_cast<std::size_t>(info.frames) * 2);
    sf_readf_double(file, values.data(), info.frames);
    sf_close(file);
    return values;
}

// The module's DSP service, as the player reaches it.
ServiceEntry& dsp_service()
{
    static ServiceEntry* service = [] {
        void* module = ::dlopen(TESSIVANE_MODULE_PATH, RTLD_NOW | RTLD_LOCAL);
        if (module == nullptr)
            throw std::runtime_error(::dlerror());
        auto get_interface = reinterpret_cast<GetInterfaceFunction>(::dlsym(module, "foobar2000_get_interface"));
        ServiceEntry* entry = get_interface(nullptr, module)->first_service();
        while (entry != nullptr && std::memcmp(&entry->kind, &dsp_kind, sizeof(Guid)) != 0)
            entry = entry->next;
        if (entry == nullptr)
            throw std::runtime_error("the module has no DSP service");
        return entry;
    }();
    return *service;
}

void component_alone(benchmark::State& state)
{
    const std::vector<double> track = read_track(workspace().input());
    const std::size_t frames = track.size() / 2;
    auto* dsp = static_cast<DspInstance*>(dsp_service().create_instance());
    MemoryChunkList list;
    std::vector<double> storage;
    double checksum = 0.0;
    for (auto _ : state) {
        for (std::size_t start = 0; start < frames; start += chunk_frames) {
            const std::size_t count = std::min(chunk_frames, frames - start);
            // The chunk's storage is reused with room for six channels, so the component
            // refills it in place, as a host that recycles its chunks lets it.
            storage.reserve(chunk_frames * 6);
            storage.assign(track.begin() + 2 * start, track.begin() + 2 * (start + count));
            list.clear();
            list.add(std::move(storage), 2, track_rate);
            dsp->process_list(&list, nullptr, start + count == frames ? TRACK_ENDS : 0);
            if (list.item_count() > 0) {
                checksum += list.chunk(0).value_pointer()[0];
                storage = list.chunk(0).take_values();
            }
        }
    }
    benchmark::DoNotOptimize(checksum);
    dsp->release();
    state.counters["x_real_time"] =
        benchmark::Counter(static_cast<double>(track_seconds) * state.iterations(), benchmark::Counter::kIsRate);
}

void command(benchmark::State& state)
{
    const Workspace& files = workspace();
    for (auto _ : state) {
        // A new output each time: freeing the last one's pages is no part of the command's work.
        state.PauseTiming();
        std::filesystem::remove(files.output());
        state.ResumeTiming();
        run_command({TESSIVANE_TOOL_PATH, "--defaults", "--quiet", "process", files.input(), "-o", files.output()});
    }
    state.counters["x_real_time"] =
        benchmark::Counter(static_cast<double>(track_seconds) * state.iterations(), benchmark::Counter::kIsRate);
}

// One second of stereo 16-bit silence as a WAV with a JUNK chunk of `junk` bytes before its
// audio: the header up to the JUNK chunk's body, then the rest after it.
struct JunkWav {
    std::vector<unsigned char> head;
    std::vector<unsigned char> tail;
};

JunkWav junk_wav(std::uint32_t junk)
{
    const auto le = [](std::vector<unsigned char>& out, std::uint64_t value, int count) {
        for (int i = 0; i < count; ++i)
            out.push_back(static_cast<unsigned char>(value >> (8 * i)));
    };
    const auto tag = [](std::vector<unsigned char>& out, const char* text) {
        for (int i = 0; i < 4; ++i)
            out.push_back(static_cast<unsigned char>(text[i]));
    };
    const std::uint32_t audio = track_rate * 4;
    JunkWav wav;
    tag(wav.head, "RIFF");
    le(wav.head, 4 + 24 + (junk > 0 ? 8 + junk : 0) + 8 + audio, 4);
    tag(wav.head, "WAVE");
    tag(wav.head, "fmt ");
    le(wav.head, 16, 4);
    le(wav.head, 1, 2);
    le(wav.head, 2, 2);
    le(wav.head, track_rate, 4);
    le(wav.head, track_rate * 4, 4);
    le(wav.head, 4, 2);
    le(wav.head, 16, 2);
    if (junk > 0) {
        tag(wav.head, "JUNK");
        le(wav.head, junk, 4);
    }
    tag(wav.tail, "data");
    le(wav.tail, audio, 4);
    wav.tail.resize(wav.tail.size() + audio, 0);
    return wav;
}

// What is fed to the command: a head, then `zeros` bytes of zeros (or, with endless_chunks,
// 1 MiB JUNK chunks until the command stops reading), then a tail.
struct Feed {
    std::vector<unsigned char> head;
    std::uint64_t zeros = 0;
    bool endless_chunks = false;
    std::vector<unsigned char> tail;
};

// Writes all of `bytes` to `descriptor`; false once the reader has gone.
bool feed_all(int descriptor, const unsigned char* bytes, std::size_t count)
{
    while (count > 0) {
        const ssize_t wrote = ::write(descriptor, bytes, count);
        if (wrote <= 0)
            return false;
        bytes += wrote;
        count -= static_cast<std::size_t>(wrote);
    }
    return true;
}

// Runs `tessivane process` on `input` ("-": the feed through a pipe) into the null device and
// gives its peak resident set in bytes.
double command_peak_rss(const std::string& input, const Feed& feed, int expected_exit)
{
    int ends[2];
    if (::pipe(ends) != 0)
        throw std::runtime_error("no pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, ends[0], STDIN_FILENO);
    posix_spawn_file_actions_addclose(&actions, ends[1]);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    std::vector<std::string> args = {TESSIVANE_TOOL_PATH, "--defaults", "--quiet", "process", input, "-o", "/dev/null"};
    std::vector<char*> argv;
    for (std::string& arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    pid_t child = 0;
    const int started = ::posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(ends[0]);
    if (started != 0)
        throw std::runtime_error("cannot start the command");
    if (input == "-") {
        std::vector<unsigned char> block(1 << 20, 0);
        bool open = feed_all(ends[1], feed.head.data(), feed.head.size());
        for (std::uint64_t left = feed.zeros; open && left > 0;) {
            const std::size_t part = static_cast<std::size_t>(std::min<std::uint64_t>(left, block.size()));
            open = feed_all(ends[1], block.data(), part);
            left -= part;
        }
        if (feed.endless_chunks) {
            const std::uint32_t body = (1u << 20) - 8;
            const unsigned char header[8] = {'J', 'U', 'N', 'K', static_cast<unsigned char>(body),
                                             static_cast<unsigned char>(body >> 8), static_cast<unsigned char>(body >> 16),
                                             static_cast<unsigned char>(body >> 24)};
            while (open)
                open = feed_all(ends[1], header, sizeof header) && feed_all(ends[1], block.data(), body);
        }
        if (open)
            feed_all(ends[1], feed.tail.data(), feed.tail.size());
    }
    ::close(ends[1]);
    int status = 0;
    rusage usage{};
    ::wait4(child, &status, 0, &usage);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != expected_exit)
        throw std::runtime_error(input + ": the command did not end as expected");
    return static_cast<double>(usage.ru_maxrss) * 1024.0;  // ru_maxrss is in KiB
}

// The inputs of the header's memory bound.
enum HeaderCase { plain_pipe, junk_pipe, junk_file, zeros_pipe, endless_chunks_pipe };

void header_memory(benchmark::State& state, HeaderCase which)
{
    std::signal(SIGPIPE, SIG_IGN);  // the command stops reading a header it refuses
    constexpr std::uint32_t junk = 200u << 20;
    Feed feed;
    std::string input = "-";
    int expected_exit = 0;
    std::string file_name;
    switch (which) {
    case plain_pipe: {
        const JunkWav wav = junk_wav(0);
        feed.head = wav.head;
        feed.tail = wav.tail;
        break;
    }
    case junk_pipe:
    case junk_file: {
        const JunkWav wav = junk_wav(junk);
        feed.head = wav.head;
        feed.zeros = junk;
        feed.tail = wav.tail;
        if (which == junk_file) {
            // The same bytes as a file: the JUNK chunk a hole in it.
            file_name = "/dev/shm/tessivane-bench-junk.wav";
            FILE* out = std::fopen(file_name.c_str(), "wb");
            std::fwrite(wav.head.data(), 1, wav.head.size(), out);
            std::fseek(out, static_cast<long>(junk), SEEK_CUR);
            std::fwrite(wav.tail.data(), 1, wav.tail.size(), out);
            std::fclose(out);
            input = file_name;
        }
        break;
    }
    case zeros_pipe:
        feed.head = junk_wav(0).head;
        feed.zeros = std::uint64_t(1) << 30;  // far more than the command reads of it
        expected_exit = 1;
        break;
    case endless_chunks_pipe:
        feed.head = junk_wav(0).head;
        feed.endless_chunks = true;
        expected_exit = 1;
        break;
    }
    double peak = 0.0;
    for (auto _ : state)
        peak = std::max(peak, command_peak_rss(input, feed, expected_exit));
    if (!file_name.empty())
        std::filesystem::remove(file_name);
    state.counters["max_rss_MiB"] = peak / (1 << 20);
}

BENCHMARK_CAPTURE(header_memory, plain_wav_pipe, plain_pipe)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK_CAPTURE(header_memory, junk_200MiB_pipe, junk_pipe)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK_CAPTURE(header_memory, junk_200MiB_file, junk_file)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK_CAPTURE(header_memory, header_then_zeros_pipe, zeros_pipe)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);
BENCHMARK_CAPTURE(header_memory, header_then_endless_junk_pipe, endless_chunks_pipe)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);

BENCHMARK(component_alone)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(command)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

// Keeps each benchmark's median wall time for the table after the run.
class MedianReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs)
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median")
                medians[run.run_name.function_name] = run.GetAdjustedRealTime();
    }
    std::map<std::string, double> medians;
};

}  // namespace
}  // namespace tessivane

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    tessivane::MedianReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const auto alone = reporter.medians.find("component_alone");
    const auto whole = reporter.medians.find("command");
    if (alone != reporter.medians.end() && whole != reporter.medians.end())
        std::printf("\n%d s of stereo float at %u Hz, medians: component alone %.0f ms, tessivane process %.0f ms; "
                    "the command takes %.2f x the component's time (target: at most 1.25 x)\n",
                    tessivane::track_seconds, tessivane::track_rate, alone->second, whole->second,
                    whole->second / alone->second);
    else
        std::printf("\n(run with --benchmark_repetitions of 2 or more for the medians and their ratio)\n");
    benchmark::Shutdown();
    return 0;
}
