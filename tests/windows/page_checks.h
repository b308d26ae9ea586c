// The preferences page as the host shows it and as a user works it: created through the page
// service's raw table under a window of the host's, checked in its default state, captured
// as a PNG, then edited with the keyboard and the mouse messages a user's actions produce,
// with every change read back from a freshly saved settings image.
#ifndef TESSIVANE_TESTS_WINDOWS_PAGE_CHECKS_H
#define TESSIVANE_TESTS_WINDOWS_PAGE_CHECKS_H

#include <string>

#include "tests/windows/check_log.h"

namespace tessivane::test_host {

// `entry` is the component entry, `page` the page service object. Expects the settings at
// their defaults. Writes the screenshot of the default state to `png_path` (a Windows path).
void check_page(void* entry, void* page, const std::string& png_path, CheckLog& log);

}  // namespace tessivane::test_host

#endif
