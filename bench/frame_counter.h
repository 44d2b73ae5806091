// The frame counter that the round benchmark preloads into a program it measures
// (LD_PRELOAD=libframe_counter.so): every SDL_PollEvent call of the program's main
// thread counts as one frame (the client polls one window event per running frame, as
// does the bare frame loop) and leaves its time stamp in a ring. The counts live in a
// file that the program and the benchmark both map (FRAME_COUNTER_FILE names it); the
// program writes, the benchmark reads. Nothing else of the program changes.
#pragma once

#include <atomic>
#include <cstdint>

namespace bench {

constexpr int kFrameRing = 8192;  // time stamps kept: over two minutes at 62.5 frames a second

struct FrameCounter {
    std::atomic<uint64_t> frames;          // SDL_PollEvent calls of the main thread so far
    std::atomic<uint64_t> at[kFrameRing];  // CLOCK_MONOTONIC ns of call number n at [n % kFrameRing]
};

}  // namespace bench
