/*
 * Frees the library's caches, then moves the window epoch so the next picture is painted whole.
 */
#include "canvas/canvas.h"

#include "caches.h"

namespace canvas {
namespace {
unsigned long g_windowEpoch = 0;
}  // namespace

void releaseAll() {
    releaseText();
    releaseBackdrops();
    windowTouched();
}

unsigned long windowEpoch() { return g_windowEpoch; }

void windowTouched() { ++g_windowEpoch; }

}  // namespace canvas
