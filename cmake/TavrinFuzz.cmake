# The two fuzzing configurations. Each builds the whole tree under AddressSanitizer
# and UndefinedBehaviorSanitizer, so the libraries the entry points reach are
# checked too; each wants a build directory of its own.
#
#   TAVRIN_FUZZ=ON         the fuzz targets as libFuzzer programs (needs clang 19)
#   TAVRIN_FUZZ_REPLAY=ON  the same entry points with a main() that feeds them the
#                          committed inputs, run as CTest tests (any compiler)

option(TAVRIN_FUZZ "Build the fuzz targets with libFuzzer, everything under ASan and UBSan (clang)" OFF)
option(TAVRIN_FUZZ_REPLAY "Build the fuzz entry points as replays of the committed inputs, everything under ASan and UBSan" OFF)

if(TAVRIN_FUZZ AND TAVRIN_FUZZ_REPLAY)
  message(FATAL_ERROR "TAVRIN_FUZZ and TAVRIN_FUZZ_REPLAY need build directories of their own")
endif()
if(TAVRIN_FUZZ AND NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  message(FATAL_ERROR "TAVRIN_FUZZ needs clang (libFuzzer); configure with -DCMAKE_CXX_COMPILER=clang++-19 "
                      "-DCMAKE_C_COMPILER=clang-19, or use fuzz/run")
endif()

if(TAVRIN_FUZZ OR TAVRIN_FUZZ_REPLAY)
  # Errors of either sanitizer end the run; the library assertions catch an index
  # past a container's size even where the memory behind it is valid.
  set(sanitizers address,undefined,float-cast-overflow)
  add_compile_options(-fsanitize=${sanitizers} -fno-sanitize-recover=all -fno-omit-frame-pointer
                      -D_GLIBCXX_ASSERTIONS)
  add_link_options(-fsanitize=${sanitizers})
  if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    # libstdc++ 12's std::stable_sort calls get_temporary_buffer, which clang
    # deems deprecated in C++23.
    add_compile_options(-Wno-deprecated-declarations)
  endif()
  if(TAVRIN_FUZZ)
    # Coverage feedback for every library; only the fuzz programs get libFuzzer's main().
    add_compile_options(-fsanitize=fuzzer-no-link)
  endif()
endif()
