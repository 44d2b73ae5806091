// The three scores. Notation: synth.h. Track 0 is a bright major-key theme for
// the race, track 1 a calm tune, track 2 a fast minor-key chase.
#include "synth.h"

#include <array>

namespace jukebox {
namespace {

// "Crate Hop": C major, 144 bpm, 16 bars (26.7 s).
Tune crateHop() {
    // Value initialisation gives every field that is not assigned below its default, so a field
    // left out of this function never holds a stray value.
    Tune t{};
    t.name = "Crate Hop";
    // One bar is four beats of four steps, so a step lasts 60000 / 144 / 4, about 104 ms. Lengths
    // in the scores are counted in these steps, so changing the tempo rescales the notes and keeps
    // their rhythm.
    t.bpm = 144.0;
    // This must agree with the chord list and with the lead, which has one row of notes per bar:
    // 16 bars of 16 steps make 256 steps.
    t.bars = 16;
    // The bars are separated by "|". "F+G" shares bar 7 between two chords, so the list has 17
    // chords but still 16 bars; writing the pair as two bars would push every later chord one bar
    // behind the melody.
    t.chords = "C | Am | F | G | C | Am | F+G | C | F | G | Em | Am | F | G | C | G7";
    // A length carries over to the notes after it until another is given: the first lead bar reads
    // 2+2+4+2+2+4 = 16 steps. An edited bar must still add up to 16, or the rest of the lead
    // slides against the chords. The two chord-driven patterns are 4 and 8 steps long, both
    // divisors of 16, so their accents fall on the same steps in every bar. Designated
    // initialisers must follow the declaration order of the fields, so a new setting cannot go
    // just anywhere in the list.
    t.voices = {
        // Lead: a 25% pulse, one octave below the written notes.
        {.instrument = {.wave = Wave::Pulse,
                        .duty = 0.25f,
                        .gain = 0.30f,
                        .pan = -0.1f,
                        .attack = 0.004f,
                        .decay = 0.12f,
                        .sustain = 0.55f,
                        .release = 0.05f,
                        .gate = 0.85f,
                        .vibratoDepth = 0.15f,
                        .vibratoRate = 6.0f,
                        .vibratoDelay = 0.18f,
                        .cutoff = 5000.0f,
                        .echoSteps = 3,
                        .echoGain = 0.22f},
         .notes = "e5:2 g5 c6:4 b5:2 g5 e5:4 |"
                  "a5:2 c6 e6:4 d6:2 c6 a5:4 |"
                  "f5:2 a5 c6 a5 g5:4 f5 |"
                  "g5:3 a5:1 g5:2 f5 e5 d5 b4:4 |"
                  "e5:2 g5 c6:4 d6:2 e6 c6:4 |"
                  "a5:2 c6 e6:4 g6 e6 |"
                  "f6:2 e6 d6 c6 d6 c6 b5 d6 |"
                  "c6:8 r:4 g5:2 b5 |"
                  "a5:4 c6:2 a5 f5:4 a5 |"
                  "b5:4 d6:2 b5 g5:4 b5 |"
                  "g5:2 b5 e6:4 d6:2 b5 g5:4 |"
                  "a5:2 c6 e6 c6 a5:4 c6 |"
                  "c6:2 d6 c6 a5 f5:4 a5 |"
                  "b5:2 c6 d6 b5 g5:4 d6 |"
                  "e6:4 d6:2 c6 g5:4 e5 |"
                  "g5:2 a5 b5 g5 f5 d5 b4 d5 |",
         .transpose = -12},
        // Off-beat chord stabs on a thin pulse.
        {.instrument = {.wave = Wave::Pulse,
                        .duty = 0.125f,
                        .gain = 0.11f,
                        .pan = 0.35f,
                        .attack = 0.003f,
                        .decay = 0.06f,
                        .sustain = 0.3f,
                        .release = 0.04f,
                        .gate = 0.6f,
                        .cutoff = 3500.0f},
         .notes = "r:2 c:2",
         .fromChords = true,
         .baseNote = 52},
        // Bouncing bass: root and octave in eighths.
        {.instrument = {.wave = Wave::Triangle,
                        .gain = 0.50f,
                        .attack = 0.003f,
                        .decay = 0.2f,
                        .sustain = 0.8f,
                        .release = 0.03f,
                        .gate = 0.8f},
         .notes = "0:2 0+ 2 0+",
         .fromChords = true,
         .baseNote = 36},
    };
    // Groove and fill are both 16 characters, one per step of a bar with "." as a gap, so that
    // either can stand in for the other without moving the beat. The tune's 16 bars are a whole
    // multiple of fillEvery.
    t.drums = {.groove = "k.h.s.h.k.khs.o.", .fill = "k.h.s.h.k.s.ssss", .fillEvery = 8, .gain = 0.9f};
    return t;
}

// "Cloud Drift": F major, 84 bpm, 8 bars (22.9 s).
Tune cloudDrift() {
    Tune t{};
    t.name = "Cloud Drift";
    // At this tempo a step lasts about 179 ms, so the 8 bars take as long as the 16 bars of "Goal
    // Rush", which runs at exactly twice the speed.
    t.bpm = 84.0;
    t.bars = 8;
    // The seventh bar holds both Bb and C, which keeps the list at 8 bars for 9 chords.
    t.chords = "F | Am | Bb | F | Dm | Gm | Bb+C | F";
    // This lead has no transpose, unlike those of the other two tunes, so it sounds at the written
    // pitch. The arpeggio and bass patterns each fill a whole bar: the bass has 6+2+4+4 = 16
    // steps.
    t.voices = {
        // Lead: a soft triangle with a slow vibrato and a long echo.
        {.instrument = {.wave = Wave::Triangle,
                        .gain = 0.42f,
                        .pan = 0.0f,
                        .attack = 0.02f,
                        .decay = 0.4f,
                        .sustain = 0.7f,
                        .release = 0.18f,
                        .gate = 0.92f,
                        .vibratoDepth = 0.25f,
                        .vibratoRate = 4.5f,
                        .vibratoDelay = 0.25f,
                        .echoSteps = 3,
                        .echoGain = 0.35f},
         .notes = "c5:4 a4:2 c5 f5:6 e5:2 |"
                  "e5:4 c5:2 e5 a5:6 g5:2 |"
                  "f5:4 d5:2 f5 bb5:4 a5:2 g5 |"
                  "a5:8 f5:4 c5 |"
                  "d5:4 f5:2 a5 d6:6 c6:2 |"
                  "bb5:4 a5:2 g5 g5:4 a5:2 bb5 |"
                  "a5:4 g5 g5:2 f5 e5:4 |"
                  "f5:12 r:4 |"},
        // Harp-like arpeggio on a quiet pulse.
        {.instrument = {.wave = Wave::Pulse,
                        .duty = 0.25f,
                        .gain = 0.10f,
                        .pan = 0.4f,
                        .attack = 0.004f,
                        .decay = 0.25f,
                        .sustain = 0.25f,
                        .release = 0.25f,
                        .gate = 0.7f,
                        .cutoff = 3000.0f},
         .notes = "0:2 2 0+ 1+ 2+ 1+ 0+ 2",
         .fromChords = true,
         .baseNote = 53},
        {.instrument = {.wave = Wave::Triangle,
                        .gain = 0.45f,
                        .pan = -0.1f,
                        .attack = 0.01f,
                        .decay = 0.5f,
                        .sustain = 0.7f,
                        .release = 0.12f,
                        .gate = 0.9f},
         .notes = "0:6 0:2 2:4 0+:4",
         .fromChords = true,
         .baseNote = 41},
    };
    // With 8 bars and fillEvery at 8, the tune has room for a single fill.
    t.drums = {.groove = "k...h.h.s...h.k.", .fill = "k...h.h.s...s.ss", .fillEvery = 8, .gain = 0.55f};
    return t;
}

// "Goal Rush": A minor, 168 bpm, 16 bars (22.9 s).
Tune goalRush() {
    Tune t{};
    t.name = "Goal Rush";
    t.bpm = 168.0;
    t.bars = 16;
    // The E bars are major chords in a minor key, which is why the lead plays g# rather than g
    // over them; changing one of these chords means changing its melody bar too.
    t.chords = "Am | Am | F | G | Am | Am | F | E | Dm | Am | Dm | E | F | G | Am | E";
    // Only the lead is written out bar by bar. The other two voices repeat a 4-step pattern whose
    // numbers are relative to the current chord, so they follow an edit of the chord list by
    // themselves, while the lead does not.
    t.voices = {
        // Lead: a square, one octave below the written notes.
        {.instrument = {.wave = Wave::Pulse,
                        .duty = 0.5f,
                        .gain = 0.24f,
                        .pan = -0.15f,
                        .attack = 0.003f,
                        .decay = 0.08f,
                        .sustain = 0.6f,
                        .release = 0.04f,
                        .gate = 0.8f,
                        .vibratoDepth = 0.12f,
                        .vibratoRate = 7.0f,
                        .vibratoDelay = 0.12f,
                        .cutoff = 4500.0f,
                        .echoSteps = 2,
                        .echoGain = 0.2f},
         .notes = "a4:2 c5 e5 a5 g5 e5 c5 e5 |"
                  "a5:3 b5:1 c6:2 b5 a5 g5 e5:4 |"
                  "f5:2 a5 c6 a5 f5 a5 c6 d6 |"
                  "b5:4 g5:2 d5 g5 b5 d6:4 |"
                  "e6:2 d6 c6 b5 a5 b5 c6 e6 |"
                  "a6:4 g6:2 e6 c6:4 a5 |"
                  "f5:2 a5 c6 f6 e6 d6 c6 a5 |"
                  "g#5:4 b5 e6 d6:2 b5 |"
                  "d6:4 a5:2 f5 d5:4 f5:2 a5 |"
                  "c6:4 a5:2 e5 c5:4 e5:2 a5 |"
                  "d6:2 e6 f6 e6 d6 c6 a5:4 |"
                  "b5:2 c6 b5 g#5 e5:4 g#5 |"
                  "a5:2 c6 f6:4 e6:2 c6 a5:4 |"
                  "b5:2 d6 g6:4 f6:2 d6 b5:4 |"
                  "c6:2 b5 a5 e5 a5 c6 e6:4 |"
                  "e6:2 b5 g#5 e5 d5 b4 g#4 b4 |",
         .transpose = -12},
        // Running sixteenth arpeggio on a thin pulse.
        {.instrument = {.wave = Wave::Pulse,
                        .duty = 0.125f,
                        .gain = 0.075f,
                        .pan = 0.45f,
                        .attack = 0.002f,
                        .decay = 0.05f,
                        .sustain = 0.4f,
                        .release = 0.03f,
                        .gate = 0.6f,
                        .cutoff = 3500.0f},
         .notes = "0:1 1 2 0+",
         .fromChords = true,
         .baseNote = 57},
        // Driving octave bass in eighths.
        {.instrument = {.wave = Wave::Triangle,
                        .gain = 0.5f,
                        .attack = 0.002f,
                        .decay = 0.1f,
                        .sustain = 0.75f,
                        .release = 0.02f,
                        .gate = 0.75f},
         .notes = "0:2 0+",
         .fromChords = true,
         .baseNote = 38},
    };
    // The fill keeps the first 8 steps of the groove and changes only the second half of the bar,
    // where the run of snares builds up.
    t.drums = {.groove = "k.h.s.h.k.hks.h.", .fill = "k.h.s.h.s.ssssss", .fillEvery = 8, .gain = 0.9f};
    return t;
}

}  // namespace

// Returns the score of a track by reference, without a copy. A track number outside the range
// gives track 0 rather than an error, so the result always refers to a real tune.
const Tune& tune(int track) {
    // The tunes are built once, on the first call, and C++ makes that initialisation safe when
    // several threads arrive together. The position in the list is the track number, so reordering
    // it changes which tune a number selects. Raising kTrackCount without adding a tune here still
    // compiles and leaves an empty one at the end.
    static const std::array<Tune, kTrackCount> tunes = {crateHop(), cloudDrift(), goalRush()};
    // The range is tested while track is still signed: -1 becomes 0 here, whereas converted first
    // it would be a huge index. kTrackCount itself is already out of range and also gives 0.
    return tunes[static_cast<size_t>(track < 0 || track >= kTrackCount ? 0 : track)];
}

}  // namespace jukebox
