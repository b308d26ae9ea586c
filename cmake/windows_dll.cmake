# The 32-bit Windows form of the component: foo_tessivane.dll, exporting
# foobar2000_get_interface alone and importing only Windows' own DLLs and the host's utf8api.dll.
enable_language(RC)

# The import library of the host's utf8api.dll, made from its export list.
set(TESSIVANE_UTF8API_DEF ${CMAKE_CURRENT_SOURCE_DIR}/component/page/utf8api.def)
set(TESSIVANE_UTF8API_IMPORT ${CMAKE_CURRENT_BINARY_DIR}/libutf8api_host.a)
add_custom_command(OUTPUT ${TESSIVANE_UTF8API_IMPORT}
  COMMAND ${CMAKE_DLLTOOL} --input-def ${TESSIVANE_UTF8API_DEF} --output-lib ${TESSIVANE_UTF8API_IMPORT}
  DEPENDS ${TESSIVANE_UTF8API_DEF}
  COMMENT "Making the import library of utf8api.dll"
  VERBATIM)
add_custom_target(utf8api_import_library DEPENDS ${TESSIVANE_UTF8API_IMPORT})
add_library(utf8api_import INTERFACE)
target_link_libraries(utf8api_import INTERFACE ${TESSIVANE_UTF8API_IMPORT})
add_dependencies(utf8api_import utf8api_import_library)

# The page's Win32 adapter calls utf8api, so everything built on the component links against it.
target_link_libraries(tessivane_component PUBLIC utf8api_import)

# Windows' own DLLs plus the C runtime only: the GCC runtime and the C++ library go in whole.
set(TESSIVANE_STATIC_RUNTIME -static -static-libgcc -static-libstdc++)

add_library(foo_tessivane SHARED component/export.cpp component/page/page.rc)
target_link_libraries(foo_tessivane PRIVATE tessivane_component)
set_target_properties(foo_tessivane PROPERTIES
  PREFIX ""
  RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
# The dllexport of foobar2000_get_interface is the only export; nothing from the static
# runtime is exported on its own.
target_link_options(foo_tessivane PRIVATE ${TESSIVANE_STATIC_RUNTIME} "LINKER:--exclude-all-symbols")

if(TESSIVANE_TESTS)
  # A stand-in for the host's utf8api.dll, for the tests run under Wine: the same four
  # functions over the wide Win32 calls, built from the same export list.
  add_library(utf8api SHARED tests/windows/utf8api_standin.cpp ${TESSIVANE_UTF8API_DEF})
  tessivane_include_folders(utf8api PRIVATE component)
  target_compile_definitions(utf8api PRIVATE TESSIVANE_UTF8API_STANDIN)
  set_target_properties(utf8api PROPERTIES
    PREFIX ""
    RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
  target_link_options(utf8api PRIVATE ${TESSIVANE_STATIC_RUNTIME})
endif()

include(cmake/windows_tests.cmake)
