// The music channel of SDL_mixer. A track is synthesised when it is first
// played, into PCM in the mixer's own format in memory owned here; its
// Mix_Chunk only points into it. Only the track on the channel is held: another
// track replaces it and is synthesised afresh (inside the music key's hold-off,
// so no frame waits for it). One channel is reserved for the music and plays
// the chunk with endless loops.
//
// Every call comes from the main thread. SDL's audio thread reads the channel
// state while it mixes, so each query or change of the channel holds the audio
// lock (SDL_LockAudio, recursive) for its duration.
#include "jukebox.h"

#include <SDL.h>
#include <SDL_mixer.h>
#include <malloc.h>

#include <array>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <new>
#include <vector>

#include "synth.h"

namespace {

constexpr int kChannel = 0;
constexpr int kRequestedRate = 44100;
constexpr int kBufferFrames = 1024;

struct Track {
    jukebox::Pcm pcm;  // the mixer's format; outlives its chunk
    Mix_Chunk* chunk = nullptr;
};

struct Jukebox {
    bool ready = false;         // mixer open in a format the tracks can be made in
    bool startedAudio = false;  // this library started SDL's audio subsystem
    int rate = 0;               // the mixer's format, from Mix_QuerySpec
    Uint16 format = 0;
    int channels = 0;
    std::array<Track, jukebox::kTrackCount> tracks;  // only the track on the channel holds PCM
    int current = -1;                                // track on the channel, playing or paused
    int starts = 0;
};

Jukebox g;

// One line of the log on standard output, sent at once.
__attribute__((format(printf, 1, 2))) void logLine(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::vprintf(format, args);
    va_end(args);
    std::fflush(stdout);
}

class AudioLock {
public:
    AudioLock() { SDL_LockAudio(); }
    ~AudioLock() { SDL_UnlockAudio(); }
    AudioLock(const AudioLock&) = delete;
    AudioLock& operator=(const AudioLock&) = delete;
};

// The channel must not be playing t's chunk.
void releaseTrack(Track& t) {
    if (t.chunk) Mix_FreeChunk(t.chunk);
    t.chunk = nullptr;
    t.pcm = {};
}

void releaseTracks() {
    for (Track& t : g.tracks) releaseTrack(t);
}

void shutDown() {
    if (g.ready) {
        Mix_HaltChannel(kChannel);
        releaseTracks();
        Mix_CloseAudio();
    }
    if (g.startedAudio) SDL_QuitSubSystem(SDL_INIT_AUDIO);
    g.ready = false;
    g.startedAudio = false;
    g.current = -1;
}

// Takes the format the mixer obtained; false, with one log line, when the
// tracks cannot be made in it.
bool takeFormat() {
    if (Mix_QuerySpec(&g.rate, &g.format, &g.channels) == 0) {
        logLine("Sound is off: the mixer reports no audio format (%s)\n", SDL_GetError());
        return false;
    }
    // The synthesiser's rates (synth.h) and the encoder's formats.
    if (g.rate < 8000 || g.rate > 192000 || jukebox::encodePcm({0.0f, 0.0f}, g.format, g.channels).empty()) {
        logLine("Sound is off: the tracks cannot be made in the mixer's format 0x%04x at %d Hz\n",
                static_cast<unsigned>(g.format), g.rate);
        return false;
    }
    return true;
}

// Synthesises track i into its PCM and loads its chunk; false, with one log
// line, when it cannot be made. Runs while the channel plays no chunk of i, so
// the audio thread never sees this PCM until the chunk is played.
bool makeTrack(int i) {
    Track& t = g.tracks[static_cast<size_t>(i)];
    if (t.chunk) return true;
    try {
        t.pcm = jukebox::renderPcm(i, g.rate, g.format, g.channels);
    } catch (const std::bad_alloc&) {
        t.pcm = {};
    }
    if (!t.pcm.bytes) {
        logLine("Music track %d cannot be made: out of memory\n", i);
        releaseTrack(t);
        return false;
    }
    t.chunk = Mix_QuickLoad_RAW(t.pcm.bytes.get(), static_cast<Uint32>(t.pcm.size));
    if (!t.chunk) {
        logLine("Music track %d cannot be loaded (%s)\n", i, SDL_GetError());
        releaseTrack(t);
        return false;
    }
    return true;
}

}  // namespace

void initSound(void) {
    if (g.ready) return;
    shutDown();
    g.starts = 0;
    if (!SDL_WasInit(SDL_INIT_AUDIO)) {
        if (SDL_InitSubSystem(SDL_INIT_AUDIO) < 0) {
            logLine("Sound is off: no audio device (%s)\n", SDL_GetError());
            return;
        }
        g.startedAudio = true;
    }
    if (Mix_OpenAudio(kRequestedRate, AUDIO_S16SYS, 2, kBufferFrames) < 0) {
        logLine("Sound is off: the audio device cannot be opened (%s)\n", SDL_GetError());
        shutDown();
        return;
    }
    g.ready = true;
    Mix_ReserveChannels(1);
    if (!takeFormat()) shutDown();
}

void playMusic(int track) {
    if (!g.ready) return;
    if (track < 0 || track >= jukebox::kTrackCount) {
        logLine("Music track %d does not exist: the tracks are 0, 1 and 2\n", track);
        return;
    }
    {
        AudioLock lock;
        if (g.current == track && Mix_Playing(kChannel)) {
            if (Mix_Paused(kChannel)) Mix_Resume(kChannel);
            return;
        }
        Mix_HaltChannel(kChannel);
        g.current = -1;
    }
    // The channel is halted: the other tracks' memory goes before this one is
    // made, which happens without the audio lock, so the audio thread mixes on.
    for (int i = 0; i < jukebox::kTrackCount; ++i)
        if (i != track) releaseTrack(g.tracks[static_cast<size_t>(i)]);
    const bool made = makeTrack(track);
    // The synthesis needs twice the track's size for a moment; the allocator
    // may keep that memory in its heap for good, so hand it back.
    malloc_trim(0);
    if (!made) return;
    AudioLock lock;
    if (Mix_PlayChannel(kChannel, g.tracks[static_cast<size_t>(track)].chunk, -1) < 0) {
        logLine("Music track %d cannot play (%s)\n", track, SDL_GetError());
        return;
    }
    g.current = track;
    ++g.starts;
}

void pauseMusic(void) {
    if (!g.ready) return;
    AudioLock lock;
    if (g.current >= 0 && Mix_Playing(kChannel) && !Mix_Paused(kChannel)) Mix_Pause(kChannel);
}

void freeMusic(void) { shutDown(); }

int musicTrack(void) {
    if (!g.ready) return -1;
    AudioLock lock;
    return g.current >= 0 && Mix_Playing(kChannel) ? g.current : -1;
}

int musicPaused(void) {
    if (!g.ready || g.current < 0) return 0;
    AudioLock lock;
    return Mix_Playing(kChannel) && Mix_Paused(kChannel) ? 1 : 0;
}

int musicStarts(void) { return g.starts; }

int musicReady(void) { return g.ready ? 1 : 0; }
