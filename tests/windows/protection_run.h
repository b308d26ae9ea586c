// The damaged-sample cases of protection_plan.h on the DLL's DSP, through its raw table.
#ifndef TESSIVANE_TESTS_WINDOWS_PROTECTION_RUN_H
#define TESSIVANE_TESTS_WINDOWS_PROTECTION_RUN_H

#include "tests/windows/check_log.h"

namespace tessivane::test_host {

// Runs every case on fresh instances made by `dsp_entry` (the DSP's service entry); `entry` is
// the component entry, for the largest settings.
void run_protection_plan(void* dsp_entry, void* entry, CheckLog& log);

}  // namespace tessivane::test_host

#endif
