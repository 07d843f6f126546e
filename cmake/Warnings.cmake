# One warning level for every target of the project; warnings are errors in CI.
option(MV_WERROR "Treat warnings as errors" OFF)
add_compile_options(-Wall -Wextra -Wpedantic -Wshadow=local -Wnon-virtual-dtor)
if(MV_WERROR)
  add_compile_options(-Werror)
endif()
