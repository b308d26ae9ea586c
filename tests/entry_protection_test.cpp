// Damaged samples through the Linux module's export, as the player reaches it: the cases of
// tests/windows/protection_plan.h, which the Windows host runs on the DLL under Wine.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "abi/service_tables.h"
#include "hostside/memory_chunks.h"
#include "tests/windows/protection_plan.h"

using namespace tessivane;
using namespace tessivane::test_host;

namespace {

// The module, loaded once for all cases, so that its settings carry from case to case as
// they would in the player.
class EntryProtection : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        module_ = ::dlopen(TESSIVANE_MODULE_PATH, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(module_, nullptr) << ::dlerror();
        auto get_interface = reinterpret_cast<GetInterfaceFunction>(::dlsym(module_, "foobar2000_get_interface"));
        ASSERT_NE(get_interface, nullptr);
        entry_ = get_interface(nullptr, module_);
        for (ServiceEntry* service = entry_->first_service(); service != nullptr; service = service->next)
            if (std::memcmp(&service->kind, &dsp_kind, sizeof(Guid)) == 0)
                dsp_entry_ = service;
        ASSERT_NE(dsp_entry_, nullptr);
    }
    static void TearDownTestSuite()
    {
        if (module_ != nullptr)
            ::dlclose(module_);
    }

    // The stream through a fresh instance: one chunk per list, then a list with the track end.
    static std::vector<double> play(const ProtectionStream& stream, const std::vector<double>& input)
    {
        auto* dsp = static_cast<DspInstance*>(dsp_entry_->create_instance());
        std::vector<double> output;
        std::size_t at = 0;
        auto take = [&](MemoryChunkList& list) {
            for (std::uint32_t i = 0; i < list.item_count(); ++i) {
                const std::vector<double> values = list.chunk(i).values();
                output.insert(output.end(), values.begin(), values.end());
            }
        };
        for (std::uint32_t frames : protection_chunks(stream)) {
            MemoryChunkList list;
            list.add(std::vector<double>(input.begin() + at, input.begin() + at + 2 * std::size_t(frames)), 2,
                     stream.rate);
            at += 2 * std::size_t(frames);
            dsp->process_list(&list, nullptr, 0);
            take(list);
        }
        MemoryChunkList last;
        dsp->process_list(&last, nullptr, TRACK_ENDS);
        take(last);
        dsp->release();
        return output;
    }

    static void* module_;
    static ComponentEntryTable* entry_;
    static ServiceEntry* dsp_entry_;
};

void* EntryProtection::module_ = nullptr;
ComponentEntryTable* EntryProtection::entry_ = nullptr;
ServiceEntry* EntryProtection::dsp_entry_ = nullptr;

TEST_F(EntryProtection, BadSamplesLeaveAsTheCleanStreamWithThemAtZero)
{
    bool largest_loaded = false;
    for (const ProtectionStream& stream : protection_streams()) {
        if (std::string(stream.settings) == "largest" && !largest_loaded) {
            const std::vector<unsigned char> image = largest_settings_image();
            entry_->load_settings(image.data(), static_cast<std::uint32_t>(image.size()));
            largest_loaded = true;
        }
        const std::vector<double> clean = play(stream, protection_input(stream, 0.0));
        for (const BadSample& bad : bad_samples())
            EXPECT_EQ(protection_difference(clean, play(stream, protection_input(stream, bad.value))), "")
                << bad.name << " at " << stream.rate << " Hz, " << stream.settings << " settings";
    }
}

}  // namespace
