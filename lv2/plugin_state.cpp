/*
 * Connects the host's LV2 state callbacks to the two kinds of settings object. state_glue maps the
 * property's key and the chunk type once; the save functions pass an image to the host's store,
 * and the restore functions fetch one through retrieve. Both restores run through one template, so
 * a missing feature, a missing value, a wrong type and a refused image end the same way for either
 * state class. The state objects judge the image bytes; the code here handles status codes and log
 * lines.
 */
#include "lv2/plugin_state.h"

#include <new>

#include <lv2/atom/atom.h>

namespace tessivane::lv2 {

StateGlue state_glue(LV2_URID_Map* map, LV2_Log_Log* log, const char* key, const char* title)
{
    StateGlue glue;
    // Only the pointer is kept, so the title must outlive the glue; a string literal does.
    glue.title = title;
    lv2_log_logger_init(&glue.logger, map, log);
    if (map != nullptr) {
        // URID 0 is never a valid id in LV2, so a key left at 0, by a null map or by a mapping
        // that failed, stops each save and restore here with LV2_STATE_ERR_NO_FEATURE.
        glue.settings_key = map->map(map->handle, key);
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

namespace {

// Reads the state's settings chunk and gives it to `restore`, which returns its ImageFault:
// what every plug-in's restore shares. `not_whole` is the log's word for a chunk refused.
template <class State, class Restore>
LV2_State_Status restore_chunk(const StateGlue& glue, State& state, LV2_State_Retrieve_Function retrieve,
                               LV2_State_Handle handle, const char* not_whole, Restore restore)
{
    if (glue.settings_key == 0)
        return LV2_STATE_ERR_NO_FEATURE;
    std::size_t size = 0;
    std::uint32_t type = 0, flags = 0;
    const void* value = retrieve(handle, glue.settings_key, &size, &type, &flags);
    if (value == nullptr) {
        // Without this, values from an earlier restore would go on playing after the host loads a
        // state that holds none.
        state.clear();
        return LV2_STATE_SUCCESS;
    }
    // The log calls take a non-const logger and glue is const, hence the copy.
    LV2_Log_Logger logger = glue.logger;
    // Checked before restore runs, so a value of another type is never parsed as an image.
    if (type != glue.chunk) {
        lv2_log_error(&logger, "%s: the state's settings are not a chunk of bytes; nothing restored\n", glue.title);
        return LV2_STATE_ERR_BAD_TYPE;
    }
    ImageFault fault = ImageFault::damaged;
    try {
        // The host calls in through a C interface, so running out of memory here has to become a
        // status code.
        fault = restore(static_cast<const unsigned char*>(value), size);
    } catch (const std::bad_alloc&) {
        lv2_log_error(&logger, "%s: no memory to read the state's settings; nothing restored\n", glue.title);
        return LV2_STATE_ERR_UNKNOWN;
    }
    if (fault != ImageFault::none) {
        lv2_log_error(&logger, "%s: the state's %s (%s); nothing restored\n", glue.title, not_whole,
                      image_fault_text(fault));
        return LV2_STATE_ERR_UNKNOWN;
    }
    return LV2_STATE_SUCCESS;
}

}  // namespace

LV2_State_Status restore_settings(const StateGlue& glue, SettingsState& state, LV2_State_Retrieve_Function retrieve,
                                  LV2_State_Handle handle)
{
    return restore_chunk(glue, state, retrieve, handle, "settings image is not whole",
                         [&](const unsigned char* image, std::size_t size) { return state.restore(image, size); });
}

LV2_State_Status save_speaker(const StateGlue& glue, const SpeakerState& state, const float* const* controls,
                              LV2_State_Store_Function store, LV2_State_Handle handle)
{
    if (glue.settings_key == 0)
        return LV2_STATE_ERR_NO_FEATURE;
    try {
        // The vector ends with this block, so the bytes need only last until store returns.
        const std::vector<unsigned char> image = state.image(controls);
        return store(handle, glue.settings_key, image.data(), image.size(), glue.chunk,
                     LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE);
    } catch (const std::bad_alloc&) {
        return LV2_STATE_ERR_UNKNOWN;  // a host never sees an exception
    }
}

LV2_State_Status restore_speaker(const StateGlue& glue, SpeakerState& state, LV2_State_Retrieve_Function retrieve,
                                 LV2_State_Handle handle)
{
    return restore_chunk(glue, state, retrieve, handle, "settings are not whole",
                         [&](const unsigned char* image, std::size_t size) { return state.restore(image, size); });
}

}  // namespace tessivane::lv2
