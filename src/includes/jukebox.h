// Background music: three looping tunes synthesised at start-up. Main thread only.
#pragma once

// Starts SDL's audio subsystem, opens the mixer and synthesises the tracks. Without
// an audio device it logs one line and every later call does nothing.
void initSound(void);

// Plays track 0, 1 or 2, looping. The same track already playing goes on; a paused
// one resumes; another track replaces the current one. Other numbers are ignored
// with a log line.
void playMusic(int track);

// Pauses the music; does nothing when nothing plays.
void pauseMusic(void);

// Stops the music and releases the tracks; safe when none was ever played.
void freeMusic(void);
