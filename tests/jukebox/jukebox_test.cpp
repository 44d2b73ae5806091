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
#include <vector>

#include "jukebox.h"
#include "synth.h"

namespace {

// ---- the synthesised tunes ----

TEST(JukeboxScores, EveryVoiceFillsItsTuneBarByBar) {
    for (int track = 0; track < jukebox::kTrackCount; ++track)
        EXPECT_EQ(jukebox::checkScore(track), "") << "track " << track;
    EXPECT_NE(jukebox::checkScore(3), "");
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
                std::vector<float> part(pcm.begin() + static_cast<long>(s), pcm.begin() + static_cast<long>(s + second));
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

// A loop that is played again from its start must not click: the jump from
// its last frame to its first is no larger than the jumps next to it.
TEST(JukeboxSynth, LoopEndJoinsItsStart) {
    const int rate = 44100;
    for (int track = 0; track < jukebox::kTrackCount; ++track) {
        const std::vector<float> pcm = jukebox::renderTrack(track, rate);
        const size_t frames = pcm.size() / 2;
        for (size_t c = 0; c < 2; ++c) {
            auto at = [&](size_t f) { return pcm[2 * (f % frames) + c]; };
            float nearby = 0.0f;
            const size_t window = rate / 200;  // 5 ms on each side
            for (size_t f = frames - window; f < frames + window; ++f)
                if (f != frames - 1) nearby = std::max(nearby, std::fabs(at(f + 1) - at(f)));
            EXPECT_LE(std::fabs(at(frames) - at(frames - 1)), nearby * 1.5f + 1e-4f)
                << "track " << track << " channel " << c;
        }
    }
}

TEST(JukeboxSynth, RefusesUnknownTracksAndRates) {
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
        {AUDIO_S16LSB, 1, {0x00, 0x00, 0x00, 0x00}},                     // mean of left and right
        {AUDIO_U8, 3, {0xC0, 0x40, 0x80, 0xFF, 0x01, 0x80}},             // a third channel is silent
        {0x1234, 2, {}},                                                  // not a format
        {AUDIO_S16LSB, 0, {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(jukebox::encodePcm(stereo, c.format, c.channels), c.bytes)
            << "format 0x" << std::hex << c.format << " channels " << std::dec << c.channels;
}

// ---- the music channel ----

struct Observed {
    std::atomic<long> channelBytes{0};  // mixed on the music channel since the effect was registered
    std::atomic<int> halts{0};          // channels halted or finished
    std::atomic<long> loudBuffers{0};   // post-mix buffers with any non-zero sample
    std::atomic<long> silentBuffers{0}; // post-mix buffers of silence, in a row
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
    EXPECT_EQ(log,
              "Music track 3 does not exist: the tracks are 0, 1 and 2\n"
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
