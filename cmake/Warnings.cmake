# Project-wide warning set. Applied to our own targets through daduvara_warnings.
add_library(daduvara_warnings INTERFACE)
target_compile_options(daduvara_warnings INTERFACE
  -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wno-sign-conversion
  -Wcast-align -Wnull-dereference -Wdouble-promotion -Wformat=2)
if(DADUVARA_WERROR)
  target_compile_options(daduvara_warnings INTERFACE -Werror)
endif()
# The sanitizers' instrumentation misleads gcc's flow analysis: it reports
# members of the standard library's own types (std::function inside
# std::regex) as maybe uninitialised, and the unreachable long-range branch of
# std::sort on a three-element array as out of bounds. The same code is clean
# without the instrumentation, and the build without sanitizers keeps both
# warnings (as errors in CI).
if(DADUVARA_SANITIZE AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  target_compile_options(daduvara_warnings INTERFACE -Wno-maybe-uninitialized -Wno-array-bounds)
endif()
