// The graphics library's window on SDL's dummy video driver (no X server, no
// sound device), open for a whole test program, for the tests that draw into it
// and read its pixels back (the draw and graphics tests). Register it once per
// program with ::testing::AddGlobalTestEnvironment(new test_draw::DummyWindow);
// GoogleTest owns it then.
#pragma once

#include <gtest/gtest.h>

#include <SDL.h>

#include <cstdlib>

#include "graphics/graphics.h"

namespace test_draw {

class DummyWindow : public ::testing::Environment {
public:
    void SetUp() override {
        setenv("SDL_VIDEODRIVER", "dummy", 1);
        setenv("SDL_AUDIODRIVER", "dummy", 1);
        ASSERT_EQ(SDL_Init(SDL_INIT_NOPARACHUTE), 0) << SDL_GetError();
        initGraphics();
        ASSERT_NE(SDL_GetVideoSurface(), nullptr) << SDL_GetError();
    }
    void TearDown() override {
        clean_up();
        SDL_Quit();
    }
};

}  // namespace test_draw
