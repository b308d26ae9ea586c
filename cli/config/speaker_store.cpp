#include "cli/config/speaker_store.h"

#include "cli/common/tool_error.h"
#include "settings/plugin_values.h"

namespace tessivane {

SettingValues image_values(const SettingsImage& image)
{
    const Bytes bytes = image.bytes();
    SettingValues values{};
    const ImageFault fault = read_settings_image(bytes.data(), bytes.size(), values);
    if (fault != ImageFault::none)
        throw failure(std::string("the component's settings: ") + image_fault_text(fault));
    return values;
}

RunSpeaker load_run_speaker(const ComponentModule& module, const SettingsOptions& options, std::uint32_t rate,
                            bool say_notes)
{
    RunSpeaker run;
    run.image = load_run_settings(module, options, false, "", rate, say_notes);
    run.speaker = three_way_speaker(image_values(run.image));
    return run;
}

}  // namespace tessivane
