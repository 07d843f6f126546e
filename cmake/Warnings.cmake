# SPDX-License-Identifier: MIT
# One warning level for every target of the project; warnings are errors in CI.
option(MV_WERROR "Treat warnings as errors" OFF)
add_compile_options(-Wall -Wextra -Wpedantic -Wnon-virtual-dtor)
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  add_compile_options(-Wshadow=local)
elseif(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  # Qt's logging macros take a category alone, which pedantic clang reports as an empty variadic.
  add_compile_options(-Wshadow-uncaptured-local -Wno-gnu-zero-variadic-macro-arguments)
endif()
if(MV_WERROR)
  add_compile_options(-Werror)
endif()
