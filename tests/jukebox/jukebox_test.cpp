// The music library: the synthesised tunes (no SDL), and the music channel
// through SDL_mixer on SDL's dummy audio driver, whose audio thread mixes in
// real time without a sound card. What the channel does is observed from
// outside the library: a channel effect counts the bytes mixed on the music
// channel (SDL_mixer drops a channel's effects when it is halted, so a restart
// stops the count), Mix_ChannelFinished counts halts, and a post-mix hook sees
// whether any sound comes out.
#include <SDL.h>
#include <SDL_mixer.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "jukebox.h"
#include "synth.h"

namespace {

// ---- the synthesised tunes ----

TEST(JukeboxScores, EveryVoiceFillsItsTuneBarByBar) {
    for (int track = 0; track < jukebox::kTrackCount; ++track)
        EXPECT_EQ(jukebox::checkScore(track), "") << "track " << track;
}

double rms(const std::vector<float>& v) {
    double sum = 0.0;
    for (float x : v) sum += static_cast<double>(x) * x;
    return v.empty() ? 0.0 : std::sqrt(sum / static_cast<double>(v.size()));
}

TEST(JukeboxSynth, TracksAreTwentyToThirtySecondsLoudAndUnclipped) {
    for (int rate : {22050, 44100}) {
        for (int track = 0; track < jukebox::kTrackCount; ++track) {
            SCOPED_TRACE("track " + std::to_string(track) + " at " + std::to_string(rate) + " Hz");
            const std::vector<float> pcm = jukebox::renderTrack(track, rate);
            ASSERT_EQ(pcm.size(), 2u * static_cast<size_t>(jukebox::loopFrames(track, rate)));
            const double seconds = static_cast<double>(pcm.size() / 2) / rate;
            EXPECT_GE(seconds, 20.0);
            EXPECT_LE(seconds, 30.0);
            EXPECT_GT(rms(pcm), 0.08);
            float peak = 0.0f;
            for (float x : pcm) peak = std::max(peak, std::fabs(x));
            EXPECT_LE(peak, 1.0f);
            EXPECT_GT(peak, 0.3f);
            // Music, not a drone: no second of it is silent.
            const size_t second = 2 * static_cast<size_t>(rate);
            for (size_t s = 0; s + second <= pcm.size(); s += second) {
                std::vector<float> part(pcm.begin() + static_cast<long>(s),
                                        pcm.begin() + static_cast<long>(s + second));
                EXPECT_GT(rms(part), 0.02) << "second " << s / second;
            }
        }
    }
}

TEST(JukeboxSynth, TracksDifferFromEachOther) {
    std::vector<std::vector<float>> tracks;
    for (int track = 0; track < jukebox::kTrackCount; ++track) tracks.push_back(jukebox::renderTrack(track, 22050));
    for (int a = 0; a < jukebox::kTrackCount; ++a) {
        for (int b = a + 1; b < jukebox::kTrackCount; ++b) {
            const auto& x = tracks[static_cast<size_t>(a)];
            const auto& y = tracks[static_cast<size_t>(b)];
            const size_t n = std::min(x.size(), y.size());
            double xy = 0.0, xx = 0.0, yy = 0.0;
            for (size_t i = 0; i < n; ++i) {
                xy += static_cast<double>(x[i]) * y[i];
                xx += static_cast<double>(x[i]) * x[i];
                yy += static_cast<double>(y[i]) * y[i];
            }
            EXPECT_LT(std::fabs(xy) / std::sqrt(xx * yy), 0.2) << "tracks " << a << " and " << b;
        }
    }
    EXPECT_NE(jukebox::tune(0).bpm, jukebox::tune(1).bpm);
    EXPECT_NE(jukebox::tune(1).bpm, jukebox::tune(2).bpm);
}

// A one-bar test tune at 120 bpm (2 s, a step is 125 ms) with one voice.
jukebox::Tune testTune(const char* notes, const jukebox::Instrument& ins, bool fromChords = false,
                       const char* chords = "C", int baseNote = 48) {
    jukebox::Tune t{};
    t.name = "test";
    t.bpm = 120.0;
    t.bars = 1;
    t.chords = chords;
    t.voices = {{.instrument = ins, .notes = notes, .fromChords = fromChords, .baseNote = baseNote}};
    t.drums = {.groove = "................", .fill = "................", .fillEvery = 1, .gain = 1.0f};
    return t;
}

jukebox::Instrument plainTriangle() {
    return {.wave = jukebox::Wave::Triangle,
            .gain = 0.5f,
            .attack = 0.002f,
            .decay = 0.1f,
            .sustain = 1.0f,
            .release = 0.01f,
            .gate = 1.0f};
}

// RMS of the left and right channels from second `from` to second `to`.
double windowRms(const std::vector<float>& pcm, int rate, double from, double to) {
    const size_t a = 2 * static_cast<size_t>(from * rate), b = 2 * static_cast<size_t>(to * rate);
    return rms(std::vector<float>(pcm.begin() + static_cast<long>(a), pcm.begin() + static_cast<long>(b)));
}

// What rings past the end of a loop must come back at its start, where it
// is heard when the loop plays again: a note's release, an echo, a drum.
TEST(JukeboxSynth, SoundsRingingPastTheEndFoldOntoTheStart) {
    const int rate = 8000;
    struct Case {
        const char* what;
        jukebox::Tune tune;
        std::vector<std::pair<double, double>> sounding, silent;  // windows in seconds
    };
    jukebox::Instrument longRelease = plainTriangle();
    longRelease.release = 0.3f;
    jukebox::Instrument echo = plainTriangle();
    echo.echoSteps = 4;  // 0.5 s
    echo.echoGain = 0.5f;
    jukebox::Tune kick = testTune("r:16", plainTriangle());
    kick.drums.groove = kick.drums.fill = "...............k";
    const std::vector<Case> cases = {
        {"release", testTune("r:15 a4:1", longRelease), {{0.0, 0.1}}, {{0.35, 1.85}}},
        // The note sounds at 1.75 s; its echoes at 2.25 and 2.75 s, folded to 0.25 and 0.75 s.
        {"echo",
         testTune("r:14 a4:1 r:1", echo),
         {{0.27, 0.35}, {0.77, 0.85}},
         {{0.0, 0.24}, {0.4, 0.74}, {0.9, 1.74}}},
        {"kick", kick, {{0.0, 0.05}}, {{0.1, 1.85}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(jukebox::checkTune(c.tune), "");
        const std::vector<float> pcm = jukebox::renderTune(c.tune, rate);
        ASSERT_EQ(pcm.size(), 2u * 2 * rate);
        for (auto [from, to] : c.sounding) EXPECT_GT(windowRms(pcm, rate, from, to), 0.01) << from << ".." << to;
        for (auto [from, to] : c.silent) EXPECT_LT(windowRms(pcm, rate, from, to), 1e-4) << from << ".." << to;
    }
}

// Positive-going zero crossings a second of the left channel from 0.1 to 1.9 s.
double frequency(const std::vector<float>& pcm, int rate) {
    const size_t from = static_cast<size_t>(0.1 * rate), to = static_cast<size_t>(1.9 * rate);
    int crossings = 0;
    for (size_t f = from; f < to; ++f)
        if (pcm[2 * f] <= 0.0f && pcm[2 * f + 2] > 0.0f) ++crossings;
    return crossings / (static_cast<double>(to - from) / rate);
}

TEST(JukeboxSynth, NotesAndChordTonesSoundAtTheirPitch) {
    struct Case {
        const char* notes;
        bool fromChords;
        const char* chord;
        int baseNote;
        double hz;
    };
    const std::vector<Case> cases = {
        {"a4:16", false, "C", 48, 440.0},   {"a3:16", false, "C", 48, 220.0}, {"c#5:16", false, "C", 48, 554.37},
        {"bb4:16", false, "C", 48, 466.16}, {"0:16", true, "C", 60, 261.63},  // the root at or above the base note
        {"1:16", true, "C", 60, 329.63},                                      // major third
        {"1:16", true, "Am", 60, 523.25},                                     // minor third over a4
        {"2+:16", true, "G", 55, 587.33},                                     // the fifth an octave up: d5
        {"3:16", true, "G7", 55, 349.23},                                     // the seventh: f4
        {"3:16", true, "F", 53, 349.23},                                      // a triad's fourth tone is its octave
        {"0-:16", true, "Bb", 60, 233.08},                                    // an octave down from bb4
    };
    for (const Case& c : cases) {
        const jukebox::Tune t = testTune(c.notes, plainTriangle(), c.fromChords, c.chord, c.baseNote);
        ASSERT_EQ(jukebox::checkTune(t), "") << c.notes;
        EXPECT_NEAR(frequency(jukebox::renderTune(t, 44100), 44100), c.hz, c.hz * 0.003)
            << c.notes << " over " << c.chord;
    }
}

TEST(JukeboxSynth, BadScoresAreRefusedWithTheReason) {
    struct Case {
        const char* notes;
        bool fromChords;
        const char* chords;
        const char* groove;
        const char* reason;  // a part of the refusal
    };
    const std::vector<Case> cases = {
        {"c5:4 c5 c5 | c5:4", false, "C", "................", "bar 1 holds 12 steps"},
        {"c5:8 c5:4", false, "C", "................", "bar 1 holds 12 steps"},
        {"c5:16 | c5:16", false, "C", "................", "the notes fill 32 steps"},
        {"x5:16", false, "C", "................", "bad note 'x5:16'"},
        {"c9:16", false, "C", "................", "bad note"},
        {"c#:16", false, "C", "................", "bad note"},
        {"c5:0 r:16", false, "C", "................", "bad length"},
        {"c5:99", false, "C", "................", "bad length"},
        {"c5:x", false, "C", "................", "bad length"},
        {"-:4 c5:12", false, "C", "................", "a tie with no note before it"},
        {"c5:4 r -:4 c5", false, "C", "................", "a tie with no note before it"},
        {"4:4", true, "C", "................", "bad chord tone '4:4'"},
        {"0x:4", true, "C", "................", "bad chord tone"},
        {"", true, "C", "................", "an empty chord pattern"},
        {"c5:16", false, "H", "................", "bad chord 'H'"},
        {"c5:16", false, "c", "................", "bad chord 'c'"},
        {"c5:16", false, "Cdim", "................", "bad chord"},
        {"c5:16", false, "C+D+E", "................", "splits into 3"},
        {"c5:16", false, "C | G", "................", "2 bars, the tune has 1"},
        {"c5:16", false, "C", "...............", "the groove has 15 steps"},
        {"c5:16", false, "C", "k..x............", "bad hit 'x'"},
    };
    for (const Case& c : cases) {
        jukebox::Tune t = testTune(c.notes, plainTriangle(), c.fromChords, c.chords);
        t.drums.groove = c.groove;
        const std::string why = jukebox::checkTune(t);
        EXPECT_NE(why.find(c.reason), std::string::npos) << c.notes << " / " << c.chords << ": " << why;
        EXPECT_TRUE(jukebox::renderTune(t, 8000).empty()) << c.notes;
    }

    jukebox::Tune t = testTune("c5:16 | -:16", plainTriangle());  // a tie across a bar line is fine
    t.bars = 2;
    t.chords = "C | F+G";
    EXPECT_EQ(jukebox::checkTune(t), "");
    t.bpm = 10.0;
    EXPECT_NE(jukebox::checkTune(t), "");
    t.bpm = 120.0;
    t.bars = 0;
    EXPECT_NE(jukebox::checkTune(t), "");
}

TEST(JukeboxSynth, RefusesUnknownTracksAndRates) {
    EXPECT_EQ(jukebox::checkScore(-1), "no such track");
    EXPECT_TRUE(jukebox::renderTrack(-1, 44100).empty());
    EXPECT_TRUE(jukebox::renderTrack(3, 44100).empty());
    EXPECT_TRUE(jukebox::renderTrack(0, 0).empty());
    EXPECT_TRUE(jukebox::renderTrack(0, 1000000).empty());
    EXPECT_EQ(jukebox::loopFrames(3, 44100), 0);
}

TEST(JukeboxSynth, EncodesEveryMixerFormat) {
    const std::vector<float> stereo = {0.5f, -0.5f, 2.0f, -2.0f};  // the second frame is clamped
    struct Case {
        std::uint16_t format;
        int channels;
        std::vector<std::uint8_t> bytes;
    };
    const std::vector<Case> cases = {
        {AUDIO_S16LSB, 2, {0x00, 0x40, 0x00, 0xC0, 0xFF, 0x7F, 0x01, 0x80}},
        {AUDIO_S16MSB, 2, {0x40, 0x00, 0xC0, 0x00, 0x7F, 0xFF, 0x80, 0x01}},
        {AUDIO_U16LSB, 2, {0x00, 0xC0, 0x00, 0x40, 0xFF, 0xFF, 0x01, 0x00}},
        {AUDIO_U16MSB, 2, {0xC0, 0x00, 0x40, 0x00, 0xFF, 0xFF, 0x00, 0x01}},
        {AUDIO_S8, 2, {0x40, 0xC0, 0x7F, 0x81}},
        {AUDIO_U8, 2, {0xC0, 0x40, 0xFF, 0x01}},
        {AUDIO_S16LSB, 1, {0x00, 0x00, 0x00, 0x00}},          // mean of left and right
        {AUDIO_U8, 3, {0xC0, 0x40, 0x80, 0xFF, 0x01, 0x80}},  // a third channel is silent
        {0x1234, 2, {}},                                      // not a format
        {AUDIO_S16LSB, 0, {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(jukebox::encodePcm(stereo, c.format, c.channels), c.bytes)
            << "format 0x" << std::hex << c.format << " channels " << std::dec << c.channels;
}

// What the jukebox keeps is made in one step in the loop's own memory: the same
// bytes as the two steps, in every format and channel count the mixer may ask for.
TEST(JukeboxSynth, PcmMadeInPlaceEqualsTheEncodedTrack) {
    struct Case {
        int track;
        int rate;
        std::uint16_t format;
        int channels;
    };
    const std::vector<Case> cases = {
        {0, 22050, AUDIO_S16LSB, 2}, {1, 22050, AUDIO_S16MSB, 1}, {2, 11025, AUDIO_U8, 2},
        {0, 11025, AUDIO_U16LSB, 4}, {1, 11025, AUDIO_S8, 6},     {2, 8000, AUDIO_S16LSB, 6},  // wider than the floats
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("track " + std::to_string(c.track) + " at " + std::to_string(c.rate) + " Hz, format 0x" +
                     std::to_string(c.format) + ", " + std::to_string(c.channels) + " channels");
        const std::vector<std::uint8_t> expected = jukebox::encodePcm(jukebox::renderTrack(c.track, c.rate), c.format,
                                                                      c.channels);
        const jukebox::Pcm made = jukebox::renderPcm(c.track, c.rate, c.format, c.channels);
        ASSERT_TRUE(made.bytes);
        ASSERT_EQ(made.size, expected.size());
        EXPECT_TRUE(std::equal(expected.begin(), expected.end(), made.bytes.get()));
    }
    EXPECT_FALSE(jukebox::renderPcm(3, 22050, AUDIO_S16LSB, 2).bytes);
    EXPECT_FALSE(jukebox::renderPcm(0, 1000, AUDIO_S16LSB, 2).bytes);
    EXPECT_FALSE(jukebox::renderPcm(0, 22050, 0x1234, 2).bytes);
    EXPECT_FALSE(jukebox::renderPcm(0, 22050, AUDIO_S16LSB, 0).bytes);
}

// ---- the music channel ----

struct Observed {
    std::atomic<long> channelBytes{0};   // mixed on the music channel since the effect was registered
    std::atomic<int> halts{0};           // channels halted or finished
    std::atomic<long> loudBuffers{0};    // post-mix buffers with any non-zero sample
    std::atomic<long> silentBuffers{0};  // post-mix buffers of silence, in a row
};
Observed observed;

void countChannelBytes(int, void*, int len, void*) { observed.channelBytes += len; }
void countHalt(int) { ++observed.halts; }
void watchOutput(void*, Uint8* stream, int len) {
    const bool loud = std::any_of(stream, stream + len, [](Uint8 b) { return b != 0; });
    if (loud) {
        ++observed.loudBuffers;
        observed.silentBuffers = 0;
    } else {
        ++observed.silentBuffers;
    }
}

// The audio thread runs on its own clock: conditions on it are awaited, bounded.
bool waitFor(const std::function<bool()>& condition, int timeoutMs = 3000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) return false;
        SDL_Delay(5);
    }
    return true;
}

int playingChannels() {
    SDL_LockAudio();
    const int n = Mix_Playing(-1);
    SDL_UnlockAudio();
    return n;
}

class JukeboxChannel : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("SDL_AUDIODRIVER", "dummy", 1);
        setenv("SDL_VIDEODRIVER", "dummy", 1);
        ASSERT_EQ(SDL_Init(SDL_INIT_NOPARACHUTE), 0);
        observed.channelBytes = 0;
        observed.halts = 0;
        observed.loudBuffers = 0;
        observed.silentBuffers = 0;
        initSound();
        ASSERT_EQ(musicReady(), 1) << "initSound failed on the dummy driver";
        Mix_ChannelFinished(countHalt);
        Mix_SetPostMix(watchOutput, nullptr);
    }
    void TearDown() override {
        freeMusic();
        SDL_Quit();
    }

    // Registers the byte counter on the channel that plays; false if none plays.
    bool watchMusicChannel() {
        SDL_LockAudio();
        int channel = -1;
        for (int i = 0; i < Mix_AllocateChannels(-1); ++i)
            if (Mix_Playing(i)) channel = i;
        observed.channelBytes = 0;
        const bool ok = channel >= 0 && Mix_RegisterEffect(channel, countChannelBytes, nullptr, nullptr) != 0;
        SDL_UnlockAudio();
        return ok;
    }
    static bool channelAdvances() {
        const long from = observed.channelBytes;
        return waitFor([from] { return observed.channelBytes > from + 4096; });
    }
    static bool soundComesOut() {
        const long from = observed.loudBuffers;
        return waitFor([from] { return observed.loudBuffers > from + 2; });
    }
    static bool silenceComesOut() {
        return waitFor([] { return observed.silentBuffers >= 3; });
    }
};

TEST_F(JukeboxChannel, PlaysATrackInALoopAndAHeldKeyDoesNotRestartIt) {
    playMusic(0);
    EXPECT_EQ(musicTrack(), 0);
    EXPECT_EQ(musicPaused(), 0);
    EXPECT_EQ(musicStarts(), 1);
    EXPECT_EQ(playingChannels(), 1);
    ASSERT_TRUE(watchMusicChannel());
    EXPECT_TRUE(soundComesOut());
    EXPECT_TRUE(channelAdvances());

    for (int i = 0; i < 3; ++i) {  // the client calls it about once a second while 1 is held
        playMusic(0);
        EXPECT_TRUE(channelAdvances()) << "the channel was restarted on call " << i;
    }
    EXPECT_EQ(musicStarts(), 1);
    EXPECT_EQ(observed.halts, 0);
    EXPECT_EQ(musicTrack(), 0);
    EXPECT_EQ(playingChannels(), 1);
}

TEST_F(JukeboxChannel, PauseSilencesAndTheSameTrackResumesWhereItWas) {
    playMusic(1);
    ASSERT_TRUE(watchMusicChannel());
    EXPECT_TRUE(soundComesOut());

    pauseMusic();
    EXPECT_EQ(musicPaused(), 1);
    EXPECT_EQ(musicTrack(), 1);
    EXPECT_TRUE(silenceComesOut());
    const long pausedAt = observed.channelBytes;
    SDL_Delay(100);
    EXPECT_EQ(observed.channelBytes, pausedAt) << "a paused channel went on mixing";
    pauseMusic();  // a second pause changes nothing
    EXPECT_EQ(musicPaused(), 1);

    playMusic(1);
    EXPECT_EQ(musicPaused(), 0);
    EXPECT_TRUE(soundComesOut());
    EXPECT_TRUE(channelAdvances()) << "the resumed track was restarted, not resumed";
    EXPECT_EQ(musicStarts(), 1);
    EXPECT_EQ(observed.halts, 0);
}

TEST_F(JukeboxChannel, AnotherTrackReplacesTheCurrentOnePlayingOrPaused) {
    playMusic(0);
    playMusic(2);
    EXPECT_EQ(musicTrack(), 2);
    EXPECT_EQ(musicStarts(), 2);
    EXPECT_EQ(observed.halts, 1);
    EXPECT_EQ(playingChannels(), 1);
    EXPECT_TRUE(soundComesOut());

    pauseMusic();
    playMusic(1);  // a paused track is replaced too, and the new one plays
    EXPECT_EQ(musicTrack(), 1);
    EXPECT_EQ(musicPaused(), 0);
    EXPECT_EQ(musicStarts(), 3);
    EXPECT_EQ(observed.halts, 2);
    EXPECT_EQ(playingChannels(), 1);
    EXPECT_TRUE(soundComesOut());
}

TEST_F(JukeboxChannel, NumbersOutsideTheTracksAreIgnoredWithALogLine) {
    playMusic(0);
    testing::internal::CaptureStdout();
    playMusic(3);
    playMusic(-1);
    const std::string log = testing::internal::GetCapturedStdout();
    EXPECT_EQ(log, "Music track 3 does not exist: the tracks are 0, 1 and 2\n"
                   "Music track -1 does not exist: the tracks are 0, 1 and 2\n");
    EXPECT_EQ(musicTrack(), 0);
    EXPECT_EQ(musicStarts(), 1);
    EXPECT_EQ(observed.halts, 0);
}

TEST_F(JukeboxChannel, PauseAndFreeBeforeAnyPlayDoNothing) {
    testing::internal::CaptureStdout();
    pauseMusic();
    EXPECT_EQ(musicTrack(), -1);
    EXPECT_EQ(musicPaused(), 0);
    EXPECT_EQ(playingChannels(), 0);
    freeMusic();
    freeMusic();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(musicReady(), 0);
    EXPECT_EQ(observed.halts, 0);
}

TEST_F(JukeboxChannel, FreeStopsReleasesAndClosesTheMixer) {
    playMusic(2);
    freeMusic();
    EXPECT_EQ(observed.halts, 1);
    EXPECT_EQ(musicReady(), 0);
    EXPECT_EQ(musicTrack(), -1);
    int rate = 0, channels = 0;
    Uint16 format = 0;
    EXPECT_EQ(Mix_QuerySpec(&rate, &format, &channels), 0) << "the mixer is still open";
    EXPECT_EQ(SDL_WasInit(SDL_INIT_AUDIO), 0u);

    testing::internal::CaptureStdout();
    playMusic(2);  // after freeMusic every call does nothing
    pauseMusic();
    freeMusic();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(musicTrack(), -1);

    initSound();  // and initSound starts afresh
    ASSERT_EQ(musicReady(), 1);
    EXPECT_EQ(musicStarts(), 0);
    playMusic(1);
    EXPECT_EQ(musicTrack(), 1);
    EXPECT_EQ(playingChannels(), 1);
}

TEST_F(JukeboxChannel, ASecondInitSoundKeepsTheMusicGoing) {
    playMusic(0);
    initSound();
    EXPECT_EQ(musicTrack(), 0);
    EXPECT_EQ(musicStarts(), 1);
    EXPECT_EQ(observed.halts, 0);
}

// Without an audio device there is one log line, and then nothing happens.
TEST(JukeboxNoDevice, EveryCallIsANoOpAfterOneLogLine) {
    setenv("SDL_AUDIODRIVER", "no-such-driver", 1);
    ASSERT_EQ(SDL_Init(SDL_INIT_NOPARACHUTE), 0);
    testing::internal::CaptureStdout();
    initSound();
    playMusic(0);
    playMusic(7);
    pauseMusic();
    playMusic(1);
    freeMusic();
    freeMusic();
    const std::string log = testing::internal::GetCapturedStdout();
    EXPECT_EQ(log.rfind("Sound is off: ", 0), 0u) << log;
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
    EXPECT_EQ(musicReady(), 0);
    EXPECT_EQ(musicTrack(), -1);
    EXPECT_EQ(musicStarts(), 0);
    EXPECT_EQ(SDL_WasInit(SDL_INIT_AUDIO), 0u);
    SDL_Quit();
}

}  // namespace
