# SDL 1.2 and its ttf and mixer add-ons, from Debian's -dev packages (pkg-config).
find_package(PkgConfig REQUIRED)
pkg_check_modules(SDL12 REQUIRED IMPORTED_TARGET sdl)
pkg_check_modules(SDL12_TTF REQUIRED IMPORTED_TARGET SDL_ttf)
pkg_check_modules(SDL12_MIXER REQUIRED IMPORTED_TARGET SDL_mixer)
find_package(Threads REQUIRED)

add_library(sdl::sdl INTERFACE IMPORTED)
target_link_libraries(sdl::sdl INTERFACE PkgConfig::SDL12 Threads::Threads)
add_library(sdl::ttf INTERFACE IMPORTED)
target_link_libraries(sdl::ttf INTERFACE PkgConfig::SDL12_TTF sdl::sdl)
add_library(sdl::mixer INTERFACE IMPORTED)
target_link_libraries(sdl::mixer INTERFACE PkgConfig::SDL12_MIXER sdl::sdl)

if(GAME_TESTS)
  find_package(GTest REQUIRED)
  include(GoogleTest)
  # Tests are listed when ctest runs, so that a sanitizer build lists them under
  # the same options as it runs them.
  set(CMAKE_GTEST_DISCOVER_TESTS_DISCOVERY_MODE PRE_TEST)
endif()
if(GAME_BENCH)
  find_package(benchmark REQUIRED)
endif()
