#include "canvas/canvas.h"

#include "caches.h"

namespace canvas {

void releaseAll() {
    releaseText();
    releaseBackdrops();
}

}  // namespace canvas
