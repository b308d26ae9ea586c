# The Windows host test: foo_tessivane.dll loaded and driven under Wine by a host that calls
# it only through raw __thiscall tables, and its audio compared with the Linux module's.
if(NOT TESSIVANE_TESTS)
  return()
endif()

add_executable(host_test
  tests/windows/host_test.cpp
  tests/windows/audio_run.cpp
  tests/windows/component_access.cpp
  tests/windows/host_objects.cpp
  tests/windows/page_checks.cpp
  tests/windows/png_writer.cpp
  tests/windows/protection_run.cpp)
# The tests' own headers only; deliberately not the component's nor the player's tables.
tessivane_include_folders(host_test PRIVATE tests)
target_link_libraries(host_test PRIVATE comctl32 gdi32 user32)
target_link_options(host_test PRIVATE ${TESSIVANE_STATIC_RUNTIME})
set_target_properties(host_test PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
# Build with the two DLLs it loads.
add_dependencies(host_test foo_tessivane utf8api)

set(TESSIVANE_WINE_PREFIX ${CMAKE_BINARY_DIR}/wineprefix)
set(TESSIVANE_RUN_UNDER_WINE sh ${CMAKE_CURRENT_SOURCE_DIR}/tests/windows/run_under_wine.sh ${TESSIVANE_WINE_PREFIX})
set(TESSIVANE_WINDOWS_AUDIO ${CMAKE_BINARY_DIR}/windows_audio.f64)

# The prefix is made once; the first wineboot takes a while.
add_test(NAME wine_prefix COMMAND ${TESSIVANE_RUN_UNDER_WINE} wineboot -i)
set_tests_properties(wine_prefix PROPERTIES FIXTURES_SETUP wine TIMEOUT 900 RESOURCE_LOCK wine_prefix)

# Everything but the page window; leaves the DSP's audio in TESSIVANE_WINDOWS_AUDIO (the host
# deletes an old one first, so a crash leaves none behind).
add_test(NAME windows_component
  COMMAND ${TESSIVANE_RUN_UNDER_WINE} wine $<TARGET_FILE:host_test> $<TARGET_FILE:foo_tessivane>
          component ${TESSIVANE_WINDOWS_AUDIO})
set_tests_properties(windows_component PROPERTIES
  FIXTURES_REQUIRED wine FIXTURES_SETUP windows_audio TIMEOUT 300 RESOURCE_LOCK wine_prefix)

# Damaged samples through the DSP, in a process of its own so that it starts from the defaults.
add_test(NAME windows_protection
  COMMAND ${TESSIVANE_RUN_UNDER_WINE} wine $<TARGET_FILE:host_test> $<TARGET_FILE:foo_tessivane> protection)
set_tests_properties(windows_protection PROPERTIES FIXTURES_REQUIRED wine TIMEOUT 300 RESOURCE_LOCK wine_prefix)

# The page, in a process of its own, with its screenshot in the build folder.
add_test(NAME windows_page
  COMMAND ${TESSIVANE_RUN_UNDER_WINE} wine $<TARGET_FILE:host_test> $<TARGET_FILE:foo_tessivane>
          page ${CMAKE_BINARY_DIR}/page_default.png)
set_tests_properties(windows_page PROPERTIES FIXTURES_REQUIRED wine TIMEOUT 300 RESOURCE_LOCK wine_prefix)

# The comparison runs a Linux program of the native build tree, which must have been built
# first; set the variable empty to leave the comparison out.
set(TESSIVANE_NATIVE_BUILD_DIR ${CMAKE_SOURCE_DIR}/build/native CACHE PATH
  "Linux build tree whose foo_tessivane.so the DLL's audio is compared with (empty: no comparison)")
if(TESSIVANE_NATIVE_BUILD_DIR)
  add_test(NAME windows_audio_matches_linux
    COMMAND ${TESSIVANE_NATIVE_BUILD_DIR}/tests/windows/dsp_output_compare ${TESSIVANE_WINDOWS_AUDIO})
  set_tests_properties(windows_audio_matches_linux PROPERTIES FIXTURES_REQUIRED windows_audio TIMEOUT 300)
endif()
