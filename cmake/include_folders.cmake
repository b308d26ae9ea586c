# Every target sees the project's headers only through the folders it publishes, so that a
# target can include only the layers it links: for target T and source folder F,
# <build>/include/T/F is a symbolic link to <root>/F, and <build>/include/T is on T's include
# path (PUBLIC: also on the path of whoever links T). Includes keep naming their folder
# ("dsp/crossover.h"); a header of a layer that is not linked is not found.
#   tessivane_include_folders(<target> PUBLIC|PRIVATE|INTERFACE <folder>...)
function(tessivane_include_folders target scope)
  set(published ${CMAKE_BINARY_DIR}/include/${target})
  foreach(folder IN LISTS ARGN)
    get_filename_component(parent ${published}/${folder} DIRECTORY)
    file(MAKE_DIRECTORY ${parent})
    file(CREATE_LINK ${PROJECT_SOURCE_DIR}/${folder} ${published}/${folder} SYMBOLIC)
  endforeach()
  target_include_directories(${target} ${scope} ${published})
endfunction()
