# SPDX-License-Identifier: MIT
if(MV_SANITIZE)
  string(REPLACE ";" "," _mv_san "${MV_SANITIZE}")
  add_compile_options(-fsanitize=${_mv_san} -fno-omit-frame-pointer -g)
  add_link_options(-fsanitize=${_mv_san})
  if("undefined" IN_LIST MV_SANITIZE)
    add_compile_options(-fno-sanitize-recover=undefined)
  endif()
endif()

# Fuzz builds: every library carries coverage and the sanitizers, so the fuzzers see into the code
# they drive and every program of the tree still links.
if(MV_BUILD_FUZZ)
  # A finding must stop the run and leave an artifact, UBSan's included.
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all
                      -fno-omit-frame-pointer -g)
  add_link_options(-fsanitize=address,undefined -fno-sanitize-recover=all)
endif()
