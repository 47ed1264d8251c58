# Checks the #include lines of the module against its layering:
#
#   platform/    the only folder that includes operating-system headers
#   core         common, the analyses, correction, orientation, pipeline and
#                restore (above pipeline): standard C++ headers, compiler intrinsics, platform/
#                and the core folders below each one (the table below); never
#                script/, Lua or the host
#   script/      the core, platform/ and Lua; never the host, never restore/
#
# A module header is always named by its folder ("common/bcc_int.h"), so the
# folder decides. Run as a test:
#   cmake -DMODULE_DIR=<ImageEngine/Enhancements/kwe_DaduVara> -P check_include_dependencies.cmake
# It prints one line per wrong include and fails when there is any.
cmake_minimum_required(VERSION 3.20)
if(NOT MODULE_DIR)
  message(FATAL_ERROR "MODULE_DIR is not set")
endif()
get_filename_component(MODULE_DIR "${MODULE_DIR}" ABSOLUTE BASE_DIR "$ENV{PWD}")

# The folders a folder's quoted includes may name (itself included).
set(ALLOWED_platform platform)
set(ALLOWED_common common platform)
set(ALLOWED_analysis_two_page analysis_two_page common platform)
set(ALLOWED_analysis_orientation0 analysis_orientation0 common platform)
set(ALLOWED_correction correction common platform)
set(ALLOWED_orientation orientation common platform)
set(ALLOWED_pipeline pipeline analysis_two_page analysis_orientation0 correction orientation common platform)
set(ALLOWED_restore restore pipeline correction orientation analysis_two_page analysis_orientation0 common platform)
set(ALLOWED_script script pipeline orientation common platform)

# Angle-bracket headers beyond the standard library's (which have no dot).
set(COMPILER_HEADERS immintrin.h emmintrin.h smmintrin.h tmmintrin.h pmmintrin.h xmmintrin.h nmmintrin.h
    x86intrin.h arm_neon.h)
set(LUA_HEADERS lua.hpp lua.h lauxlib.h lualib.h)

file(GLOB_RECURSE sources RELATIVE ${MODULE_DIR} ${MODULE_DIR}/*.h ${MODULE_DIR}/*.cpp)
list(SORT sources)
set(wrong 0)
foreach(rel ${sources})
  string(REGEX MATCH "^[^/]+" folder "${rel}")
  if(NOT DEFINED ALLOWED_${folder})
    message("${rel}: the folder ${folder}/ has no line in the dependency table")
    math(EXPR wrong "${wrong} + 1")
    continue()
  endif()
  file(STRINGS ${MODULE_DIR}/${rel} lines REGEX "^[ \t]*#[ \t]*include")
  foreach(line ${lines})
    if(line MATCHES "include[ \t]*\"([^\"]+)\"")
      set(header "${CMAKE_MATCH_1}")
      string(REGEX MATCH "^[^/]+/" dir "${header}")
      string(REPLACE "/" "" dir "${dir}")
      if(dir STREQUAL "" OR NOT dir IN_LIST ALLOWED_${folder})
        message("${rel}: includes \"${header}\", outside what ${folder}/ may use (${ALLOWED_${folder}})")
        math(EXPR wrong "${wrong} + 1")
      endif()
    elseif(line MATCHES "include[ \t]*<([^>]+)>")
      set(header "${CMAKE_MATCH_1}")
      if(folder STREQUAL "platform" OR header MATCHES "^[a-z_]+$" OR header IN_LIST COMPILER_HEADERS)
        continue()
      endif()
      if(folder STREQUAL "script" AND header IN_LIST LUA_HEADERS)
        continue()
      endif()
      message("${rel}: includes <${header}>, a system or library header outside platform/")
      math(EXPR wrong "${wrong} + 1")
    endif()
  endforeach()
endforeach()

list(LENGTH sources count)
if(wrong GREATER 0)
  message(FATAL_ERROR "${wrong} include(s) against the layering in ${count} files")
endif()
message("the includes of ${count} files follow the layering")
