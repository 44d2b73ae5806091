# Everything the build needs from the system, found once here. A missing piece stops
# the configure with the Debian package that provides it (scripts/install-deps
# installs them all); nothing is quietly left out of the build.

# game_require(<found> <what> <package>): a configure error unless <found> is true.
function(game_require found what package)
  if(NOT ${found})
    message(FATAL_ERROR "${what} was not found: install the Debian package ${package} "
                        "(bash scripts/install-deps installs all that the build needs)")
  endif()
endfunction()

find_package(PkgConfig)
game_require(PKG_CONFIG_FOUND "pkg-config" "pkg-config")
find_package(Threads)
game_require(Threads_FOUND "A threads library" "build-essential")

# SDL 1.2 and its ttf and mixer add-ons, from Debian's -dev packages (pkg-config).
pkg_check_modules(SDL12 IMPORTED_TARGET sdl)
game_require(SDL12_FOUND "SDL 1.2 (pkg-config module sdl)" "libsdl1.2-dev")
pkg_check_modules(SDL12_TTF IMPORTED_TARGET SDL_ttf)
game_require(SDL12_TTF_FOUND "SDL_ttf for SDL 1.2 (pkg-config module SDL_ttf)" "libsdl-ttf2.0-dev")
pkg_check_modules(SDL12_MIXER IMPORTED_TARGET SDL_mixer)
game_require(SDL12_MIXER_FOUND "SDL_mixer for SDL 1.2 (pkg-config module SDL_mixer)" "libsdl-mixer1.2-dev")

add_library(sdl::sdl INTERFACE IMPORTED)
target_link_libraries(sdl::sdl INTERFACE PkgConfig::SDL12 Threads::Threads)
add_library(sdl::ttf INTERFACE IMPORTED)
target_link_libraries(sdl::ttf INTERFACE PkgConfig::SDL12_TTF sdl::sdl)
add_library(sdl::mixer INTERFACE IMPORTED)
target_link_libraries(sdl::mixer INTERFACE PkgConfig::SDL12_MIXER sdl::sdl)

# The screenshots tool writes PNG files.
find_package(PNG)
game_require(PNG_FOUND "libpng" "libpng-dev")

# The tests and the benchmarks drive the client's window through XTest.
if(GAME_TESTS OR GAME_BENCH)
  find_package(X11)
  game_require(X11_FOUND "Xlib" "libx11-dev")
  game_require(X11_Xtst_FOUND "The XTest library" "libxtst-dev")
endif()

if(GAME_TESTS)
  find_package(GTest)
  game_require(GTest_FOUND "GoogleTest" "libgtest-dev")
  include(GoogleTest)
  # Tests are listed when ctest runs, so that a sanitizer build lists them under
  # the same options as it runs them.
  set(CMAKE_GTEST_DISCOVER_TESTS_DISCOVERY_MODE PRE_TEST)
endif()

if(GAME_BENCH)
  find_package(benchmark QUIET)
  game_require(benchmark_FOUND "Google Benchmark" "libbenchmark-dev")
endif()

# libFuzzer comes with clang and its runtime libraries.
if(GAME_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "The fuzz targets need clang: install the Debian packages clang libclang-rt-14-dev "
                        "and configure with CC=clang CXX=clang++")
  endif()
  include(CheckCXXSourceCompiles)
  set(CMAKE_REQUIRED_LINK_OPTIONS -fsanitize=fuzzer)
  check_cxx_source_compiles([[
    #include <cstddef>
    #include <cstdint>
    extern "C" int LLVMFuzzerTestOneInput(const uint8_t*, size_t) { return 0; }
  ]] GAME_HAVE_LIBFUZZER)
  unset(CMAKE_REQUIRED_LINK_OPTIONS)
  game_require(GAME_HAVE_LIBFUZZER "libFuzzer (clang's -fsanitize=fuzzer runtime)" "libclang-rt-14-dev")
endif()
