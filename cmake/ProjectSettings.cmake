# The settings the top-level build and the Windows build (host/win32) share:
# the language, the default build type, the warnings, and the floating-point
# rule the exact colour arithmetic depends on.
set(CMAKE_CXX_STANDARD 17)
set(CMAKE_CXX_STANDARD_REQUIRED ON)
set(CMAKE_CXX_EXTENSIONS OFF)
set(CMAKE_POSITION_INDEPENDENT_CODE ON)
set(CMAKE_EXPORT_COMPILE_COMMANDS ON)
if(NOT CMAKE_BUILD_TYPE AND NOT CMAKE_CONFIGURATION_TYPES)
  set(CMAKE_BUILD_TYPE RelWithDebInfo CACHE STRING "Build type" FORCE)
endif()

option(DADUVARA_WERROR "Treat the project's warnings as errors (on in CI)" OFF)
include(${CMAKE_CURRENT_LIST_DIR}/Warnings.cmake)
# The colour conversions are defined in plain IEEE double arithmetic: no fused multiply-add.
add_compile_options(-ffp-contract=off)
