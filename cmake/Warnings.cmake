# Project-wide warning set. Applied to our own targets through daduvara_warnings.
add_library(daduvara_warnings INTERFACE)
target_compile_options(daduvara_warnings INTERFACE
  -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wno-sign-conversion
  -Wcast-align -Wnull-dereference -Wdouble-promotion -Wformat=2)
if(DADUVARA_WERROR)
  target_compile_options(daduvara_warnings INTERFACE -Werror)
endif()
