// The LV2 state extension over SettingsState (lv2/settings_state.h): the settings image as one
// property, key settings_state_key, an atom:Chunk, POD and portable, so that a host's session
// or preset keeps exactly what plays. Every LV2 type of the state stays here and in
// plugin_lv2.cpp, which hands the interface out.
//
// Threading: the state interface's: instantiation class, never during run.
#ifndef TESSIVANE_LV2_PLUGIN_STATE_H
#define TESSIVANE_LV2_PLUGIN_STATE_H

#include <lv2/log/logger.h>
#include <lv2/state/state.h>
#include <lv2/urid/urid.h>

#include "lv2/settings_state.h"
#include "lv2/speaker_state.h"

namespace tessivane::lv2 {

// What the state functions need from instantiation: the mapped key and type, and the log.
struct StateGlue {
    LV2_URID settings_key = 0;  // 0: no URID map, nothing is saved or restored
    LV2_URID chunk = 0;
    LV2_Log_Logger logger{};
    const char* title = "tessivaneF3";  // in front of each line of the log
};
// `key` is the state's property (the plug-in's settings_state_key), `title` the plug-in's name.
StateGlue state_glue(LV2_URID_Map* map, LV2_Log_Log* log, const char* key = settings_state_key,
                     const char* title = "tessivaneF3");

// Stores the image of what plays. LV2_STATE_ERR_NO_FEATURE without a URID map.
LV2_State_Status save_settings(const StateGlue& glue, const SettingsState& state,
                               const float* const controls[control_count], LV2_State_Store_Function store,
                               LV2_State_Handle handle);

// Restores an image; a state without one gives every setting back to the ports. A value of
// another type, or an image that is not whole, changes nothing, is logged, and returns
// LV2_STATE_ERR_BAD_TYPE or LV2_STATE_ERR_UNKNOWN.
LV2_State_Status restore_settings(const StateGlue& glue, SettingsState& state, LV2_State_Retrieve_Function retrieve,
                                  LV2_State_Handle handle);

// The same for the two- and four-way plug-ins' speaker records (lv2/speaker_state.h).
LV2_State_Status save_speaker(const StateGlue& glue, const SpeakerState& state, const float* const* controls,
                              LV2_State_Store_Function store, LV2_State_Handle handle);
LV2_State_Status restore_speaker(const StateGlue& glue, SpeakerState& state, LV2_State_Retrieve_Function retrieve,
                                 LV2_State_Handle handle);

}  // namespace tessivane::lv2

#endif
