// Records the music calls; a music call takes knobs().musicCallMs on the fake clock.
#include "fakes.h"
#include "jukebox.h"

void initSound(void) { fakes::record("initSound"); }

void playMusic(int track) {
    fakes::record("playMusic(" + std::to_string(track) + ")");
    fakes::advance(fakes::knobs().musicCallMs);
}

void pauseMusic(void) {
    fakes::record("pauseMusic");
    fakes::advance(fakes::knobs().musicCallMs);
}

void freeMusic(void) { fakes::record("freeMusic"); }
