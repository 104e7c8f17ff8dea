# Warnings on every target of the project's own, none on the third party's
# (GoogleTest, built from Debian's sources); as errors where VELMORA_WERROR
# asks, as the test command does on both compilers.
option(VELMORA_WERROR "Treat warnings as errors" OFF)

function(velmora_warnings_below dir)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    if(type MATCHES "^(EXECUTABLE|STATIC_LIBRARY|SHARED_LIBRARY|OBJECT_LIBRARY)$")
      target_compile_options(${target} PRIVATE -Wall -Wextra
        $<$<BOOL:${VELMORA_WERROR}>:-Werror>)
    endif()
  endforeach()
  get_property(subdirectories DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(subdirectory IN LISTS subdirectories)
    cmake_path(IS_PREFIX PROJECT_SOURCE_DIR "${subdirectory}" NORMALIZE ours)
    if(ours)
      velmora_warnings_below(${subdirectory})
    endif()
  endforeach()
endfunction()
