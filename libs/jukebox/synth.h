// The jukebox's synthesiser: turns the three scores of tunes.cpp into PCM.
// Pure computation with no SDL state, so it may run on any thread; the tests
// and the render tool call it directly.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace jukebox {

inline constexpr int kTrackCount = 3;

// What a note sounds like.
enum class Wave { Pulse, Triangle };

struct Instrument {
    Wave wave = Wave::Pulse;
    float duty = 0.5f;           // pulse only: the high part of a period, 0..1
    float gain = 0.3f;           // linear, before the mix is normalised
    float pan = 0.0f;            // -1 left .. +1 right
    float attack = 0.005f;       // seconds to full level
    float decay = 0.10f;         // seconds from full level to the sustain level
    float sustain = 0.7f;        // level held until the note ends, 0..1
    float release = 0.06f;       // seconds to silence after the note ends
    float gate = 0.9f;           // part of the written length that is held, 0..1
    float vibratoDepth = 0.0f;   // semitones
    float vibratoRate = 5.5f;    // Hz
    float vibratoDelay = 0.15f;  // seconds into a note before the vibrato starts
    float cutoff = 0.0f;         // Hz of a gentle two-pole low-pass on the voice; 0: none
    int echoSteps = 0;           // echo delay in sixteenths; 0: no echo
    float echoGain = 0.0f;       // level of the first echo; the second has its square
};

// A voice is either written out note by note or built from the tune's chords.
//
// Written notes ("melody"): tokens separated by blanks, each `pitch[:steps]`,
// where pitch is a note name, an optional # or b and an octave (c5, f#4, bb3;
// a4 is 440 Hz), `r` is a rest and `-` ties on to the note before; steps are
// sixteenths and carry over to the next token when omitted. `|` marks a bar
// line: every bar holds exactly 16 steps.
//
// Chord patterns ("accompaniment"): the same token syntax, where the pitch is
// a chord tone index (0 root, 1 third, 2 fifth, 3 seventh, or the octave of a
// triad) with an optional `+` or `-` per octave up or down, `c` sounds the
// whole chord at once, and `r` rests. The pattern restarts at every chord and
// is cut where the chord ends. Chord tones sit at or above `baseNote`.
struct Voice {
    Instrument instrument;
    const char* notes = "";
    bool fromChords = false;
    int baseNote = 48;  // MIDI note number (60 is middle C); chord voices only
    int transpose = 0;  // semitones added to every written note; written notes only
};

// Drum patterns: one character per sixteenth, 16 to a bar: `k` kick, `s`
// snare, `h` closed hat, `o` open hat, `.` nothing.
struct Drums {
    const char* groove = "";  // every bar but the fill bars
    const char* fill = "";    // the last bar of every `fillEvery` bars
    int fillEvery = 8;
    float gain = 1.0f;
};

struct Tune {
    const char* name;
    double bpm;  // quarter notes a minute
    int bars;    // 4/4 bars in one loop
    // One token per bar, `|` between bars ignored: a chord is a root (C, F#,
    // Bb), then "" major, "m" minor, "7", "m7" or "maj7"; two chords that share
    // a bar are joined by `+` and get half of it each.
    const char* chords;
    std::vector<Voice> voices;
    Drums drums;
};

// The score of track 0, 1 or 2 (tunes.cpp; another number gives track 0's).
// The reference stays valid for the life of the process.
const Tune& tune(int track);

// Empty when the tune is well formed: a tempo of 20..400 bpm, 1..256 bars and
// at most ten minutes; every voice parses, each bar holds 16 steps, each
// written voice fills the tune's length exactly and the drum bars hold 16
// known hits. Otherwise the first problem found, in words.
std::string checkTune(const Tune& t);
std::string checkScore(int track);  // checkTune of track 0..2; "no such track" otherwise

// Length of one loop in frames at `rate` frames a second.
int tuneFrames(const Tune& t, int rate);
int loopFrames(int track, int rate);  // 0 for a track outside 0..2

// One loop of the tune at `rate` frames a second: interleaved stereo floats
// (left, right) within [-1, 1], tuneFrames() frames, levelled to a common
// loudness. Sounds that ring past the end of the loop (release tails, echoes,
// drums) are folded onto its start, so the end joins the start without a gap
// or a click when the buffer is played in a loop. Empty for a tune that
// checkTune refuses or a rate outside 8000..192000.
std::vector<float> renderTune(const Tune& t, int rate);
std::vector<float> renderTrack(int track, int rate);  // renderTune of track 0..2; empty otherwise

// Converts interleaved stereo floats to an SDL sample format (AUDIO_U8, S8,
// U16LSB/MSB, S16LSB/MSB) with `channels` channels: one gets the mean of left
// and right, more than two get left, right and silence. Empty for a format it
// does not know or fewer than one channel.
std::vector<std::uint8_t> encodePcm(const std::vector<float>& stereo, std::uint16_t format, int channels);

// Samples in memory from malloc, owned by the record.
struct Pcm {
    struct Free {
        void operator()(std::uint8_t* p) const { std::free(p); }
    };
    std::unique_ptr<std::uint8_t, Free> bytes;  // null when nothing was made
    size_t size = 0;
};

// The bytes of encodePcm(renderTrack(track, rate), format, channels), made with
// the loop's floats as the only buffer of its length: each voice is synthesised
// a block at a time, the floats are encoded where they lie and the block then
// shrinks to the samples' size. So the peak is the floats (8 bytes a frame)
// where the two steps need the floats, a voice buffer and the samples. Null
// bytes for what renderTrack or encodePcm refuse; std::bad_alloc when memory
// runs out.
Pcm renderPcm(int track, int rate, std::uint16_t format, int channels);

}  // namespace jukebox
