// The command beside the component it drives, on the same audio in one run: `tessivane
// process` of a 600 s stereo 32-bit float WAV at 44100 Hz into a six-channel float WAV, both
// files on tmpfs (/dev/shm), timed as a whole process from start to exit; and the component's
// own processing of the same samples, already in memory, handed over in the command's chunks of
// 4096 samples with nothing written. The table after the run gives the ratio of the medians:
// the reading, converting and writing the command adds, overlapped with the crossover on
// threads of their own, should keep it near 1.
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <sndfile.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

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
