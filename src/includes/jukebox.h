// Background music: three looping tunes, each synthesised when it is played. Main thread only.
#pragma once

// Starts SDL's audio subsystem and opens the mixer; the tracks are synthesised when
// they are played. Without an audio device, or in a format the tracks cannot be made
// in, it logs one line and every later call does nothing. A second call
// while the music is ready does nothing; a call after freeMusic starts afresh.
void initSound(void);

// Plays track 0, 1 or 2, looping. The same track already playing goes on; a paused
// one resumes; another track replaces the current one, whose memory is released,
// and is synthesised first (about 0.1 to 0.3 s; only the track on the channel is
// held). Other numbers are ignored with a log line, as is a track that cannot be made.
void playMusic(int track);

// Pauses the music; does nothing when nothing plays.
void pauseMusic(void);

// Stops the music and releases the tracks; safe when none was ever played. It also
// closes the mixer and the audio subsystem that initSound started, so that every
// later call does nothing until initSound is called again. Safe to call twice.
void freeMusic(void);

// Queries for tests and tools.
// The track on the music channel, playing or paused; -1 when none.
int musicTrack(void);
// 1 while the track on the music channel is paused, else 0.
int musicPaused(void);
// How many times a track was started from its beginning since initSound.
int musicStarts(void);
// 1 while the mixer is open in a format the tracks can be made in, else 0.
int musicReady(void);
