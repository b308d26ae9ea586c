// The Linux half of the Windows DLL's audio check: performs the run of dsp_run_plan.h on the
// Linux module (loaded with dlopen, reached through its export like the DLL) and compares the
// result with the output the Windows host recorded under Wine.
//
// Usage: dsp_output_compare <recorded Windows output> [module path]
// The structure (item counts, channels, rates, sample counts, latencies) must agree exactly;
// the audio values to within 1e-12 of the largest magnitude in the Linux output: both builds
// compute in IEEE double precision (SSE2 on 32-bit Windows too), so they differ only where
// the two C libraries' sine, cosine and power functions round differently, by a few units in
// the last place of the kernels, some 1e-15 relative after the convolution.
// Exit status 0 when they match, 1 when not, 2 when the inputs cannot be had.
#include <dlfcn.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "abi/service_tables.h"
#include "tests/windows/dsp_run_plan.h"
#include "hostside/memory_chunks.h"

namespace tessivane::test_host {

namespace {

constexpr double relative_tolerance = 1e-12;

DspInstance* create_dsp(ComponentEntryTable* entry)
{
    for (ServiceEntry* service = entry->first_service(); service != nullptr; service = service->next)
        if (std::memcmp(&service->kind, &dsp_kind, sizeof dsp_kind) == 0)
            return static_cast<DspInstance*>(service->create_instance());
    return nullptr;
}

std::vector<double> run_plan(ComponentEntryTable* entry, DspInstance* dsp)
{
    TestSignal signal;
    std::vector<double> record;
    for (const PlannedList& planned : audio_plan()) {
        if (planned.patch_settings_first) {
            const std::vector<unsigned char> patch = settings_patch();
            entry->load_settings(patch.data(), static_cast<std::uint32_t>(patch.size()));
        }
        MemoryChunkList list;
        for (const PlannedChunk& chunk : planned.chunks) {
            std::vector<double> values;
            signal.append(values, chunk.channels, chunk.samples);
            list.add(std::move(values), chunk.channels, planned.rate);
        }
        dsp->process_list(&list, &list, planned.flags);
        record.push_back(list.item_count());
        record.push_back(dsp->latency_seconds());
        for (std::uint32_t i = 0; i < list.item_count(); ++i) {
            MemoryChunk& chunk = list.chunk(i);
            record.push_back(chunk.channel_count());
            record.push_back(chunk.rate());
            record.push_back(chunk.sample_total());
            const std::vector<double> values = chunk.values();
            record.insert(record.end(), values.begin(), values.end());
        }
    }
    return record;
}

// Walks both records along the Linux one's structure; prints the verdict.
bool records_match(const std::vector<double>& linux_record, const std::vector<double>& windows_record)
{
    if (linux_record.size() != windows_record.size()) {
        std::printf("FAILED  the Windows output holds %zu values, the Linux output %zu\n", windows_record.size(),
                    linux_record.size());
        return false;
    }
    std::vector<bool> is_audio(linux_record.size(), false);
    std::size_t at = 0;
    for (std::size_t list = 0; list < audio_plan().size(); ++list) {
        const std::size_t items = static_cast<std::size_t>(linux_record.at(at));
        at += 2;  // item count, latency
        for (std::size_t item = 0; item < items; ++item) {
            const std::size_t values = static_cast<std::size_t>(linux_record.at(at) * linux_record.at(at + 2));
            at += 3;  // channels, rate, samples
            std::fill(is_audio.begin() + static_cast<std::ptrdiff_t>(at),
                      is_audio.begin() + static_cast<std::ptrdiff_t>(at + values), true);
            at += values;
        }
    }
    double peak = 0.0;
    for (std::size_t i = 0; i < linux_record.size(); ++i)
        if (is_audio[i])
            peak = std::max(peak, std::fabs(linux_record[i]));

    const double tolerance = relative_tolerance * peak;
    double worst = 0.0;
    std::size_t worst_at = 0;
    for (std::size_t i = 0; i < linux_record.size(); ++i) {
        if (!is_audio[i]) {
            if (linux_record[i] != windows_record[i]) {
                std::printf("FAILED  structure differs at value %zu: Windows %.17g, Linux %.17g\n", i,
                            windows_record[i], linux_record[i]);
                return false;
            }
            continue;
        }
        const double difference = std::fabs(linux_record[i] - windows_record[i]);
        if (std::isnan(difference) || difference > worst) {
            worst = std::isnan(difference) ? INFINITY : difference;
            worst_at = i;
        }
    }
    const bool ok = worst <= tolerance && peak > 0.0;
    std::printf("%s  %zu values, Linux peak %.6g, largest difference %.3g at value %zu (%.3g of the peak, allowed %.0e)\n",
                ok ? "ok    " : "FAILED", linux_record.size(), peak, worst, worst_at, peak > 0.0 ? worst / peak : 0.0,
                relative_tolerance);
    return ok;
}

int run(const char* windows_output_path, const char* module_path)
{
    std::ifstream file(windows_output_path, std::ios::binary);
    if (!file) {
        std::fprintf(stderr, "dsp_output_compare: cannot read %s (run the Windows host first)\n", windows_output_path);
        return 2;
    }
    const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());

    void* module = dlopen(module_path, RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr) {
        std::fprintf(stderr, "dsp_output_compare: cannot load %s: %s\n", module_path, dlerror());
        return 2;
    }
    auto get_interface = reinterpret_cast<GetInterfaceFunction>(dlsym(module, "foobar2000_get_interface"));
    ComponentEntryTable* entry = get_interface != nullptr ? get_interface(nullptr, module) : nullptr;
    DspInstance* dsp = entry != nullptr ? create_dsp(entry) : nullptr;
    if (dsp == nullptr) {
        std::fprintf(stderr, "dsp_output_compare: %s gives no DSP instance\n", module_path);
        return 2;
    }
    const std::vector<double> linux_record = run_plan(entry, dsp);
    dsp->release();

    std::printf("comparing %s with %s\n", windows_output_path, module_path);
    return records_match(linux_record, bytes_to_doubles(bytes)) ? 0 : 1;
}

}  // namespace

}  // namespace tessivane::test_host

int main(int argc, char** argv)
{
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: %s <recorded Windows output> [module path]\n", argv[0]);
        return 2;
    }
    return tessivane::test_host::run(argv[1], argc == 3 ? argv[2] : TESSIVANE_MODULE_PATH);
}
