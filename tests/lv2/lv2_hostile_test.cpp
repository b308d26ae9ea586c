// The installed plug-in in a hostile lilv host: a worker that refuses, drops, delays or loses
// jobs and answers, a host that runs faster than real time, an address space too small for
// the filters asked for. Whatever the host does, every change lands within a bound of the
// audio's time set by what the host does (from then on the output is a fresh instance's at the
// last values, bit for bit), the last values win over those before them and over continuous
// automation, a job lost across a restart wedges nothing, and a design that fails for want
// of memory is said once and lands once memory allows.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <malloc.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "lilv_host.h"
#include "settings/bank_parameters.h"

namespace tessivane::lv2_test {
namespace {

using Controls = std::vector<std::pair<std::string, float>>;

constexpr double rate = 48000;
constexpr std::uint32_t run_frames = 256;
constexpr std::uint64_t second = std::uint64_t(rate);

const PluginWorld& world()
{
    static const PluginWorld instance;
    return instance;
}

// What the host does over a stream: control changes from a frame on (in order), restarts
// (deactivate and activate) at a frame, and from when its worker misbehaves.
struct Plan {
    std::vector<std::pair<std::uint64_t, Controls>> changes;
    std::vector<std::uint64_t> restarts;
    std::uint64_t frames = 0;
};

struct Played {
    std::vector<float> output;  // six channels interleaved
    std::vector<float> latencies;  // each latency the port took, in turn
    std::string log;
};

Played play(const Plan& plan, const WorkerFaults& faults, bool unpaced, std::uint64_t faults_from = 0,
            std::uint64_t faults_until = UINT64_MAX)
{
    const Signal signal = noise(plan.frames, 21);
    Host host(world(), rate, WorkerMode::thread);
    EXPECT_NE(host.instance(), nullptr);
    if (unpaced)
        host.unpaced();
    host.activate();
    Played played;
    std::vector<float> block(std::size_t(run_frames) * output_channels);
    std::size_t next_change = 0;
    bool faulty = false;
    for (std::uint64_t at = 0; at < plan.frames; at += run_frames) {
        const bool now_faulty = at >= faults_from && at < faults_until;
        if (now_faulty != faulty)
            host.set_faults(now_faulty ? faults : WorkerFaults{});
        faulty = now_faulty;
        for (; next_change < plan.changes.size() && plan.changes[next_change].first <= at; ++next_change)
            for (const auto& [symbol, value] : plan.changes[next_change].second)
                host.set(symbol.c_str(), value);
        if (std::find(plan.restarts.begin(), plan.restarts.end(), at) != plan.restarts.end()) {
            host.deactivate();
            host.activate();
        }
        const auto frames = static_cast<std::uint32_t>(std::min<std::uint64_t>(run_frames, plan.frames - at));
        host.run(signal.left.data() + at, signal.right.data() + at, frames, block.data());
        played.output.insert(played.output.end(), block.begin(), block.begin() + std::ptrdiff_t(frames) * output_channels);
        if (played.latencies.empty() || played.latencies.back() != host.latency())
            played.latencies.push_back(host.latency());
    }
    played.log = host.log();
    return played;
}

// The same stream from a fresh instance at the plan's last values from the start (every
// change applied at once), with the same restarts and a worker that behaves.
Played fresh(const Plan& plan)
{
    Plan last = plan;
    last.changes.clear();
    Controls all;
    for (const auto& change : plan.changes)
        all.insert(all.end(), change.second.begin(), change.second.end());
    last.changes.push_back({0, all});
    return play(last, WorkerFaults{}, false);
}

// The first frame from which `played` is `reference`, to the end.
std::uint64_t landing(const Played& played, const Played& reference)
{
    EXPECT_EQ(played.output.size(), reference.output.size());
    std::uint64_t end = played.output.size() / output_channels;
    while (end > 0 && std::equal(played.output.begin() + std::ptrdiff_t((end - 1) * output_channels),
                                 played.output.begin() + std::ptrdiff_t(end * output_channels),
                                 reference.output.begin() + std::ptrdiff_t((end - 1) * output_channels)))
        --end;
    return end;
}

std::uint32_t latency_of(std::int32_t taps) { return (scaled_taps(taps, std::uint32_t(rate)) - 1) / 2; }

struct HostileHost {
    const char* name;
    WorkerFaults faults;
    bool unpaced;
    double seconds;  // the most a change may take to land, in the audio's time
};

// The bounds: two designs (the one in flight when the last change came, then its own), each
// given the worker's delay and the tenth of a second of audio the host lets a design take
// (Host::max_job_frames); a resend after 2 s for each job the worker may lose (a few when it
// loses some); and the fade.
constexpr double design_seconds = 0.11;
constexpr double base_seconds = 2 * design_seconds + 0.05;
const std::vector<HostileHost> hosts = {
    {"a well-behaved worker", {}, false, base_seconds},
    {"every answer refused", {0, 0, 0, 1}, false, base_seconds},
    {"every answer dropped", {0, 0, 0, 0, 1}, false, base_seconds},
    {"answers 40 runs late", {0, 0, 0, 0, 0, 40 * run_frames}, false, base_seconds},
    {"answers 20 s late", {0, 0, 0, 0, 0, 20 * second}, false, base_seconds},
    {"jobs 40 runs late", {0, 0, 40 * run_frames}, false, base_seconds + 2 * 40.0 * run_frames / rate},
    {"jobs 12 s late", {0, 0, 12 * second}, false, base_seconds + 2 * 12.0},
    {"half the jobs dropped", {0, 2}, false, base_seconds + 6 * 2.0},
    {"half the schedules refused", {2}, false, base_seconds + 0.05},
    {"everything at once", {3, 3, 10 * run_frames, 3, 3, 20 * run_frames}, false,
     base_seconds + 2 * 10.0 * run_frames / rate + 6 * (2.0 + 10.0 * run_frames / rate)},
    {"unpaced, freewheeling", {}, true, base_seconds},
};

// Several changes in a row (each while the one before is designed), the last of them of the
// longest filters when the host freewheels; and continuous automation, a control moved in
// every run for two seconds (the low tap count in steps, so the latency shows each bank
// that plays).
Plan changes_in_a_row(bool longest, std::uint64_t after)
{
    Plan plan;
    const std::uint64_t at = second;
    plan.changes = {{at, {{"cross_mid_low", 400}}},
                    {at + run_frames, {{"cross_mid_low", 500}, {"taps_low", 1201}}},
                    {at + 2 * run_frames, {{"cross_mid_low", 700}}},
                    {at + 3 * run_frames, {{"cross_mid_low", 450}}},
                    {at + 4 * run_frames, {{"taps_low", longest ? 65535.0f : 1801.0f}, {"delay_high", 50}}}};
    plan.frames = at + 4 * run_frames + after;
    return plan;
}

Plan automation(std::uint64_t after)
{
    Plan plan;
    const std::uint64_t from = second / 2, until = from + 2 * second;
    for (std::uint64_t at = from, run = 0; at < until; at += run_frames, ++run)
        plan.changes.push_back({at, {{"cross_mid_low", 300.0f + float(run % 300)}, {"taps_low", 901.0f + 2 * float(run / 8)}}});
    plan.frames = until + after;
    return plan;
}

void expect_lands(const HostileHost& host, const Plan& plan, const char* what)
{
    const Played played = play(plan, host.faults, host.unpaced);
    const Played reference = fresh(plan);
    const std::uint64_t last_change = plan.changes.back().first;
    const std::uint64_t end = landing(played, reference);
    const std::uint64_t frames = plan.frames;
    const double seconds = end > last_change ? double(end - last_change) / rate : 0.0;
    std::printf("    %-28s %-20s landed %7.3f s after the last change; %zu latencies played\n", host.name, what,
                seconds, played.latencies.size());
    EXPECT_LT(end, frames - second / 10) << what << ": the last values' output is never reached";
    EXPECT_LE(seconds, host.seconds) << what;
    EXPECT_EQ(played.latencies.back(), reference.latencies.back()) << what;
    for (const float value : played.output)
        ASSERT_TRUE(std::isfinite(value));
}

// Every change lands within the host's bound and ends on a fresh instance's output at the
// last values, bit for bit: after changes in a row, and after continuous automation, which
// moves the filters meanwhile.
TEST(HostileHost, EveryChangeLandsOnTheLastValues)
{
    for (const HostileHost& host : hosts) {
        SCOPED_TRACE(host.name);
        const auto after = std::uint64_t((host.seconds + 1.0) * rate);
        expect_lands(host, changes_in_a_row(host.unpaced, after), "changes in a row");
        const Plan automated = automation(after);
        expect_lands(host, automated, "automation");
        if (host.seconds < 1.0) {
            // Over two seconds of automation the filters move, again and again.
            EXPECT_GE(play(automated, host.faults, host.unpaced).latencies.size(), 4u) << "the filters stood still";
        }
    }
}

// A host that loses a job across a deactivation and an activation (the job is held back, and
// the restart drops it), then asks for nine changes in 200 runs and a later one: each of the
// nine plays before the next comes, and the last ends on a fresh instance's output.
TEST(HostileHost, AJobLostAcrossARestartWedgesNothing)
{
    Plan plan;
    const std::uint64_t change = 10 * run_frames, restart = 12 * run_frames;
    plan.changes.push_back({change, {{"taps_low", 1201}}});
    plan.restarts.push_back(restart);
    std::vector<float> expected = {float(latency_of(901)), float(latency_of(1201))};
    for (std::int32_t i = 0; i < 9; ++i) {
        plan.changes.push_back({(20 + 22 * std::uint64_t(i)) * run_frames, {{"taps_low", float(1301 + 100 * i)}}});
        expected.push_back(float(latency_of(1301 + 100 * i)));
    }
    plan.changes.push_back({600 * run_frames, {{"taps_low", 2201}, {"cross_mid_low", 350}}});
    expected.push_back(float(latency_of(2201)));
    plan.frames = 800 * run_frames;
    const WorkerFaults losing{0, 0, 10 * run_frames, 0, 0, 10 * run_frames, true};
    const Played played = play(plan, losing, false, change, restart + run_frames);
    const Played reference = fresh(plan);
    EXPECT_EQ(played.latencies, expected);
    const std::uint64_t end = landing(played, reference);
    EXPECT_LE(end, 600 * run_frames + std::uint64_t(base_seconds * rate));
}

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
// The process's virtual memory now, in bytes.
std::uint64_t address_space()
{
    FILE* statm = std::fopen("/proc/self/statm", "r");
    unsigned long long pages = 0;
    if (statm != nullptr) {
        if (std::fscanf(statm, "%llu", &pages) != 1)
            pages = 0;
        std::fclose(statm);
    }
    return pages * std::uint64_t(::sysconf(_SC_PAGESIZE));
}

// What a host short of memory sees, in a process of its own: the failures found, as bits
// (see the test below), and a line of what happened.
int short_of_memory(bool at_activation, std::string& line)
{
    int failed = 0;
    Host host(world(), rate, WorkerMode::thread);
    const Signal signal = noise(run_frames, 4);
    std::vector<float> block(std::size_t(run_frames) * output_channels);
    const auto run_for = [&](std::uint64_t frames, auto until) {
        for (std::uint64_t done = 0; done < frames && !until(); done += run_frames)
            host.run(signal.left.data(), signal.right.data(), run_frames, block.data());
    };
    host.activate();
    run_for(second / 2, [] { return false; });
    // Large blocks from fresh mappings, which the limit holds back (glibc's threshold would
    // otherwise rise as large blocks are freed).
    ::mallopt(M_MMAP_THRESHOLD, 128 * 1024);
    rlimit limit{};
    ::getrlimit(RLIMIT_AS, &limit);
    const rlim_t hard = limit.rlim_max;
    // A little above what the instance holds: the longest filters take several times more.
    limit.rlim_cur = address_space() + (4u << 20);
    ::setrlimit(RLIMIT_AS, &limit);
    host.set("taps_low", 65535);
    host.set("taps_mid", 65535);
    host.set("delay_low", 44100);
    if (at_activation) {
        host.deactivate();
        host.activate();
    }
    // Ten seconds of audio short of memory: tried after 1, 2, 4 and 8 s.
    run_for(10 * second, [] { return false; });
    if (host.latency() != float(latency_of(901)))
        failed |= 1;
    const std::string said = host.log();
    std::size_t failures = 0;
    for (std::size_t at = said.find("could not be designed"); at != std::string::npos;
         at = said.find("could not be designed", at + 1))
        ++failures;
    if (failures != 1)
        failed |= 2;
    if (host.control("status") != 2.0f)
        failed |= 4;
    limit.rlim_cur = hard;
    ::setrlimit(RLIMIT_AS, &limit);
    const std::uint64_t before = host.frames_run();
    const float longest = float(latency_of(65535));
    run_for(20 * second, [&] { return host.latency() == longest; });
    if (host.latency() != longest)
        failed |= 8;
    const std::uint64_t waited = host.frames_run() - before;
    if (waited > 16 * second)
        failed |= 16;
    line = std::to_string(failures) + " failure lines; landed " + std::to_string(double(waited) / rate) +
           " s after the limit rose";
    return failed;
}

constexpr char short_of_memory_variable[] = "TESSIVANE_SHORT_OF_MEMORY";

// An address space too small for the longest filters (a soft limit a little above what the
// instance holds), asked for on the worker and at activation: the previous filters play on,
// the failure is said once however often it is tried again, and once the limit is raised the
// change lands at the next retry. Each in a fresh process (this test program run again for
// this test alone), whose heaps hold no free space from earlier tests, and whose exit status
// tells what failed. The sanitizers' runtimes need more address space than any such limit
// leaves, so their builds leave it out.
TEST(HostileHost, AFailedDesignIsSaidOnceAndLandsWhenMemoryAllows)
{
    if (const char* role = std::getenv(short_of_memory_variable)) {
        std::string line;
        const int failed = short_of_memory(std::string(role) == "activation", line);
        std::printf("short of memory: %s\n", line.c_str());
        std::fflush(stdout);
        ::_exit(failed);
    }
    for (const bool at_activation : {false, true}) {
        SCOPED_TRACE(at_activation ? "at activation" : "on the worker");
        int pipe_ends[2];
        ASSERT_EQ(::pipe(pipe_ends), 0);
        const pid_t child = ::fork();
        ASSERT_NE(child, -1);
        if (child == 0) {
            ::dup2(pipe_ends[1], STDOUT_FILENO);
            ::close(pipe_ends[0]);
            ::setenv(short_of_memory_variable, at_activation ? "activation" : "worker", 1);
            ::execl("/proc/self/exe", "lv2_hostile_test",
                    "--gtest_filter=HostileHost.AFailedDesignIsSaidOnceAndLandsWhenMemoryAllows", nullptr);
            ::_exit(127);
        }
        ::close(pipe_ends[1]);
        std::string output;
        char buffer[512];
        for (ssize_t got; (got = ::read(pipe_ends[0], buffer, sizeof buffer)) > 0;)
            output.append(buffer, std::size_t(got));
        ::close(pipe_ends[0]);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        const std::size_t said = output.find("short of memory: ");
        std::printf("    %s: %s", at_activation ? "at activation" : "on the worker",
                    said != std::string::npos ? output.c_str() + said + 17 : "nothing said\n");
        ASSERT_TRUE(WIFEXITED(status)) << "the child was killed by signal " << WTERMSIG(status) << "\n" << output;
        const int failed = WEXITSTATUS(status);
        ASSERT_NE(failed, 127) << "the test program could not be run again";
        EXPECT_FALSE(failed & 1) << "the previous filters did not play on";
        EXPECT_FALSE(failed & 2) << "the failure was not said once";
        EXPECT_FALSE(failed & 4) << "the status port did not say a change waits";
        EXPECT_FALSE(failed & 8) << "the change never landed once memory allowed";
        EXPECT_FALSE(failed & 16) << "the change landed later than the back-off allows";
    }
}
#endif

}  // namespace
}  // namespace tessivane::lv2_test
