// The audio run of dsp_run_plan.h on the DLL's DSP instance, called through its raw table,
// with the checks the host can make on its own: what each list holds afterwards, the latency,
// and that the three bands of the first track add up to its input delayed.
#ifndef TESSIVANE_TESTS_WINDOWS_AUDIO_RUN_H
#define TESSIVANE_TESTS_WINDOWS_AUDIO_RUN_H

#include <vector>

#include "tests/windows/check_log.h"

namespace tessivane::test_host {

// Runs the plan on `dsp` (a fresh instance; `entry` is the component entry, for the settings
// change between the tracks) and returns the recorded output in the plan's format.
std::vector<double> run_audio_plan(void* dsp, void* entry, CheckLog& log);

}  // namespace tessivane::test_host

#endif
