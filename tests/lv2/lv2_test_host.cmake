# The one LV2 host of the plug-in's tests, benchmarks and comparisons (lilv_host.h), as a
# library; included by tests/lv2 and bench, whichever is configured, and defined once.
if(NOT TARGET tessivane_lv2_test_host)
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(LILV REQUIRED IMPORTED_TARGET lilv-0)
  find_package(Threads REQUIRED)
  add_library(tessivane_lv2_test_host STATIC ${CMAKE_CURRENT_LIST_DIR}/lilv_host.cpp)
  target_include_directories(tessivane_lv2_test_host PUBLIC ${CMAKE_CURRENT_LIST_DIR})
  target_link_libraries(tessivane_lv2_test_host PUBLIC PkgConfig::LILV Threads::Threads tessivane_fake_worker)
  # The host drives the plug-in from its bundle: building the host builds the bundle.
  add_dependencies(tessivane_lv2_test_host tessivane_lv2)
endif()
