/*
 * Moves the settings image between SettingsState and the host's store and retrieve callbacks.
 * state_glue maps the key and the chunk type up front, and saving and restoring both take the
 * resulting StateGlue, where a zero key makes them return before they touch the state or call the
 * host. SettingsState alone builds and checks the bytes; here a failed restore becomes a log line
 * and a status.
 */
#include "lv2/plugin_state.h"

#include <lv2/atom/atom.h>

namespace tessivane::lv2 {

StateGlue state_glue(LV2_URID_Map* map, LV2_Log_Log* log)
{
    StateGlue glue;
    lv2_log_logger_init(&glue.logger, map, log);
    if (map != nullptr) {
        glue.settings_key = map->map(map->handle, settings_state_key);
        glue.chunk = map->map(map->handle, LV2_ATOM__Chunk);
    }
    return glue;
}

LV2_State_Status save_settings(const StateGlue& glue, const SettingsState& state,
                               const float* const controls[control_count], LV2_State_Store_Function store,
                               LV2_State_Handle handle)
{
    if (glue.settings_key == 0)
        return LV2_STATE_ERR_NO_FEATURE;
    // The host copies the value before store returns.
    const SettingsImageBytes image = state.image(controls);
    return store(handle, glue.settings_key, image.data(), image.size(), glue.chunk,
                 LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE);
}

LV2_State_Status restore_settings(const StateGlue& glue, SettingsState& state, LV2_State_Retrieve_Function retrieve,
                                  LV2_State_Handle handle)
{
    if (glue.settings_key == 0)
        return LV2_STATE_ERR_NO_FEATURE;
    std::size_t size = 0;
    std::uint32_t type = 0, flags = 0;
    const void* value = retrieve(handle, glue.settings_key, &size, &type, &flags);
    // An absent value counts as success, but values held from an earlier restore must not go on
    // playing, so they are released.
    if (value == nullptr) {
        state.clear();
        return LV2_STATE_SUCCESS;
    }
    // lv2_log_error takes a pointer to a non-const logger and glue is const, hence the copy.
    LV2_Log_Logger logger = glue.logger;
    if (type != glue.chunk) {
        lv2_log_error(&logger,
                      "tessivaneF3: the state's settings are not a chunk of bytes; nothing restored\n");
        return LV2_STATE_ERR_BAD_TYPE;
    }
    const ImageFault fault = state.restore(static_cast<const unsigned char*>(value), size);
    if (fault != ImageFault::none) {
        lv2_log_error(&logger, "tessivaneF3: the state's settings image is not whole (%s); nothing restored\n",
                      image_fault_text(fault));
        return LV2_STATE_ERR_UNKNOWN;
    }
    return LV2_STATE_SUCCESS;
}

}  // namespace tessivane::lv2
