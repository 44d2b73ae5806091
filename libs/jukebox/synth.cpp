// Score parsing and rendering. A loop is rendered into a circular buffer:
// every note, echo and drum hit is added at its frame modulo the loop length,
// so what rings past the end lands on the start and the loop has no seam.
#include "synth.h"

#include <SDL_audio.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <new>
#include <numbers>
#include <optional>
#include <string_view>

namespace jukebox {
namespace {

constexpr int kStepsPerBar = 16;
constexpr int kMaxSteps = 64;  // the longest note one token may write
constexpr double kTwoPi = 2.0 * std::numbers::pi;

// A sounding event: up to four MIDI notes that start and end together.
struct Event {
    int step = 0;
    int steps = 0;
    std::array<int, 4> notes{};
    int count = 0;
};

struct Chord {
    int step = 0;
    int steps = 0;
    int root = 0;  // pitch class, 0 = C
    std::array<int, 4> intervals{};
    int size = 0;
};

// Splits at blanks; a bar line `|` is a token of its own even without blanks.
std::vector<std::string_view> tokens(std::string_view text) {
    std::vector<std::string_view> out;
    auto separator = [](char c) { return std::isspace(static_cast<unsigned char>(c)) || c == '|'; };
    size_t i = 0;
    while (i < text.size()) {
        if (text[i] == '|') out.push_back(text.substr(i++, 1));
        while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
        const size_t start = i;
        while (i < text.size() && !separator(text[i])) ++i;
        if (i > start) out.push_back(text.substr(start, i - start));
    }
    return out;
}

// "7" -> 7; false for anything but 1..kMaxSteps.
bool parseSteps(std::string_view s, int& out) {
    if (s.empty() || s.size() > 2) return false;
    int v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + (c - '0');
    }
    if (v < 1 || v > kMaxSteps) return false;
    out = v;
    return true;
}

int pitchClass(char letter) {
    switch (letter) {
        case 'c': return 0;
        case 'd': return 2;
        case 'e': return 4;
        case 'f': return 5;
        case 'g': return 7;
        case 'a': return 9;
        case 'b': return 11;
        default: return -1;
    }
}

// "f#4" -> 66; a4 is 69.
bool parseNoteName(std::string_view s, int& midi) {
    if (s.size() < 2 || s.size() > 3) return false;
    int pc = pitchClass(s[0]);
    if (pc < 0) return false;
    size_t i = 1;
    if (s.size() == 3) {
        if (s[1] == '#')
            pc += 1;
        else if (s[1] == 'b')
            pc -= 1;
        else
            return false;
        i = 2;
    }
    if (s[i] < '0' || s[i] > '8') return false;
    midi = 12 * (s[i] - '0' + 1) + pc;
    return true;
}

// "Bbm7" -> root 10, intervals 0 3 7 10.
bool parseChordName(std::string_view s, Chord& chord) {
    if (s.empty()) return false;
    int pc = pitchClass(static_cast<char>(std::tolower(static_cast<unsigned char>(s[0]))));
    if (pc < 0 || !std::isupper(static_cast<unsigned char>(s[0]))) return false;
    size_t i = 1;
    if (i < s.size() && (s[i] == '#' || s[i] == 'b')) {
        pc += s[i] == '#' ? 1 : -1;
        ++i;
    }
    chord.root = (pc + 12) % 12;
    std::string_view quality = s.substr(i);
    if (quality.empty())
        chord.intervals = {0, 4, 7, 0}, chord.size = 3;
    else if (quality == "m")
        chord.intervals = {0, 3, 7, 0}, chord.size = 3;
    else if (quality == "7")
        chord.intervals = {0, 4, 7, 10}, chord.size = 4;
    else if (quality == "m7")
        chord.intervals = {0, 3, 7, 10}, chord.size = 4;
    else if (quality == "maj7")
        chord.intervals = {0, 4, 7, 11}, chord.size = 4;
    else
        return false;
    return true;
}

std::string parseChords(const Tune& t, std::vector<Chord>& chords) {
    chords.clear();
    int bar = 0;
    for (std::string_view tok : tokens(t.chords)) {
        if (tok == "|") continue;
        std::vector<std::string_view> names;
        size_t start = 0;
        for (size_t i = 0; i <= tok.size(); ++i) {
            if (i == tok.size() || tok[i] == '+') {
                names.push_back(tok.substr(start, i - start));
                start = i + 1;
            }
        }
        if (names.size() != 1 && names.size() != 2 && names.size() != 4)
            return "chords: bar " + std::to_string(bar + 1) + " splits into " + std::to_string(names.size());
        const int each = kStepsPerBar / static_cast<int>(names.size());
        for (size_t k = 0; k < names.size(); ++k) {
            Chord c;
            if (!parseChordName(names[k], c))
                return "chords: bad chord '" + std::string(names[k]) + "' in bar " + std::to_string(bar + 1);
            c.step = bar * kStepsPerBar + static_cast<int>(k) * each;
            c.steps = each;
            chords.push_back(c);
        }
        ++bar;
    }
    if (bar != t.bars) return "chords: " + std::to_string(bar) + " bars, the tune has " + std::to_string(t.bars);
    return {};
}

std::string parseMelody(const Tune& t, const Voice& v, std::vector<Event>& events) {
    int step = 0, barStart = 0, len = 4, bar = 1;
    bool afterNote = false;
    for (std::string_view tok : tokens(v.notes)) {
        if (tok == "|") {
            if (step - barStart != kStepsPerBar)
                return "bar " + std::to_string(bar) + " holds " + std::to_string(step - barStart) + " steps";
            barStart = step;
            ++bar;
            continue;
        }
        std::string_view name = tok;
        if (size_t colon = tok.find(':'); colon != std::string_view::npos) {
            name = tok.substr(0, colon);
            if (!parseSteps(tok.substr(colon + 1), len)) return "bad length in '" + std::string(tok) + "'";
        }
        if (name == "-") {
            if (!afterNote) return "a tie with no note before it in bar " + std::to_string(bar);
            events.back().steps += len;
        } else if (name == "r") {
            afterNote = false;
        } else {
            int midi = 0;
            if (!parseNoteName(name, midi)) return "bad note '" + std::string(tok) + "'";
            Event e;
            e.step = step;
            e.steps = len;
            e.notes[0] = midi + v.transpose;
            e.count = 1;
            events.push_back(e);
            afterNote = true;
        }
        step += len;
    }
    if (step - barStart != 0 && step - barStart != kStepsPerBar)
        return "bar " + std::to_string(bar) + " holds " + std::to_string(step - barStart) + " steps";
    if (step != t.bars * kStepsPerBar)
        return "the notes fill " + std::to_string(step) + " steps, the tune has " +
               std::to_string(t.bars * kStepsPerBar);
    return {};
}

struct PatternItem {
    enum Kind { Tone, WholeChord, Rest } kind = Rest;
    int tone = 0;
    int octave = 0;
    int steps = 0;
};

std::string parseAccompaniment(const Voice& v, const std::vector<Chord>& chords, std::vector<Event>& events) {
    std::vector<PatternItem> pattern;
    int len = 4;
    for (std::string_view tok : tokens(v.notes)) {
        if (tok == "|") continue;
        std::string_view name = tok;
        if (size_t colon = tok.find(':'); colon != std::string_view::npos) {
            name = tok.substr(0, colon);
            if (!parseSteps(tok.substr(colon + 1), len)) return "bad length in '" + std::string(tok) + "'";
        }
        PatternItem item;
        item.steps = len;
        if (name == "r") {
            item.kind = PatternItem::Rest;
        } else if (name == "c") {
            item.kind = PatternItem::WholeChord;
        } else if (!name.empty() && name[0] >= '0' && name[0] <= '3') {
            item.kind = PatternItem::Tone;
            item.tone = name[0] - '0';
            for (char c : name.substr(1)) {
                if (c == '+')
                    ++item.octave;
                else if (c == '-')
                    --item.octave;
                else
                    return "bad chord tone '" + std::string(tok) + "'";
            }
        } else {
            return "bad chord tone '" + std::string(tok) + "'";
        }
        pattern.push_back(item);
    }
    if (pattern.empty()) return "an empty chord pattern";

    for (const Chord& c : chords) {
        const int root = v.baseNote + ((c.root - v.baseNote % 12) + 12) % 12;
        auto toneNote = [&](int tone, int octave) {
            int interval = tone < c.size ? c.intervals[static_cast<size_t>(tone)] : 12;
            return root + interval + 12 * octave;
        };
        int pos = 0;
        for (size_t i = 0; pos < c.steps; ++i) {
            const PatternItem& item = pattern[i % pattern.size()];
            const int steps = std::min(item.steps, c.steps - pos);
            Event e;
            e.step = c.step + pos;
            e.steps = steps;
            if (item.kind == PatternItem::Tone) {
                e.notes[0] = toneNote(item.tone, item.octave);
                e.count = 1;
            } else if (item.kind == PatternItem::WholeChord) {
                for (int k = 0; k < c.size; ++k) e.notes[static_cast<size_t>(k)] = toneNote(k, 0);
                e.count = c.size;
            }
            if (e.count > 0) events.push_back(e);
            pos += steps;
        }
    }
    return {};
}

std::string parseVoice(const Tune& t, const Voice& v, const std::vector<Chord>& chords, std::vector<Event>& events) {
    events.clear();
    return v.fromChords ? parseAccompaniment(v, chords, events) : parseMelody(t, v, events);
}

std::string checkDrumBar(const char* bar, const char* what) {
    std::string_view s(bar);
    if (s.size() != static_cast<size_t>(kStepsPerBar))
        return std::string("drums: the ") + what + " has " + std::to_string(s.size()) + " steps";
    for (char c : s)
        if (c != 'k' && c != 's' && c != 'h' && c != 'o' && c != '.')
            return std::string("drums: bad hit '") + c + "' in the " + what;
    return {};
}

// Deterministic white noise in [-1, 1], so every start-up renders the same tune.
struct Noise {
    std::uint32_t state;
    explicit Noise(std::uint32_t seed) : state(seed * 2654435761u + 1u) {}
    float next() {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return static_cast<float>(static_cast<std::int32_t>(state)) * (1.0f / 2147483648.0f);
    }
};

// The band-limiting correction of a unit step at phase 0, for a phase
// increment of dt (polyBLEP).
inline float polyBlep(float t, float dt) {
    if (t < dt) {
        t /= dt;
        return t + t - t * t - 1.0f;
    }
    if (t > 1.0f - dt) {
        t = (t - 1.0f) / dt;
        return t * t + t + t + 1.0f;
    }
    return 0.0f;
}

// Rounds half away from zero, as lround does, without its library call.
inline int roundToInt(float v) { return static_cast<int>(v + (v < 0.0f ? -0.5f : 0.5f)); }

// The loop as a circular stereo buffer, in memory the caller owns.
struct Loop {
    float* frames = nullptr;  // interleaved left, right: 2 * length floats
    long length = 0;          // frames
    long wrap(long i) const { return ((i % length) + length) % length; }
};

// One note of `held` frames plus its release, sample by sample, so that a voice
// can be synthesised a block of frames at a time: next() gives the note's
// contribution at frame index() of the note and moves on.
class NoteSynth {
public:
    NoteSynth(long held, double freq, const Instrument& ins, int rate, float gain)
        : held_(held), attackN_(std::max(1L, std::lround(ins.attack * rate))),
          releaseN_(std::max(1L, std::lround(ins.release * rate))),
          decayCoef_(static_cast<float>(std::exp(-1.0 / std::max(1.0, static_cast<double>(ins.decay) * rate)))),
          sustain_(ins.sustain), baseDt_(static_cast<float>(freq / rate)), duty_(std::clamp(ins.duty, 0.05f, 0.95f)),
          pulse_(ins.wave == Wave::Pulse), gain_(gain), vibrato_(ins.vibratoDepth > 0.0f),
          vibStart_(std::lround(ins.vibratoDelay * rate)), vibFadeInv_(1.0f / (0.2f * static_cast<float>(rate))),
          vibScale_(ins.vibratoDepth * static_cast<float>(std::numbers::ln2 / 12.0)) {
        total_ = held_ + releaseN_;
        dcOffset_ = 2.0f * duty_ - 1.0f;
        // Vibrato: a phasor turned by a fixed rotation each frame, faded in over 0.2 s.
        const double w = kTwoPi * ins.vibratoRate / rate;
        rotC_ = static_cast<float>(std::cos(w));
        rotS_ = static_cast<float>(std::sin(w));
    }

    long total() const { return total_; }
    long index() const { return i_; }

    float next() {
        float env;
        if (i_ < held_) {
            if (i_ < attackN_) {
                env = static_cast<float>(i_) / static_cast<float>(attackN_);
            } else {
                env = sustain_ + (1.0f - sustain_) * decayPart_;
                decayPart_ *= decayCoef_;
            }
            heldLevel_ = env;
        } else {
            const float r = 1.0f - static_cast<float>(i_ - held_) / static_cast<float>(releaseN_);
            env = heldLevel_ * r * r;
        }

        float dt = baseDt_;
        if (vibrato_ && i_ >= vibStart_) {
            const float nc = vc_ * rotC_ - vs_ * rotS_;
            vs_ = vc_ * rotS_ + vs_ * rotC_;
            vc_ = nc;
            const float fade = std::min(1.0f, static_cast<float>(i_ - vibStart_) * vibFadeInv_);
            dt *= 1.0f + vibScale_ * vs_ * fade;
        }

        float sample;
        if (pulse_) {
            float t2 = phase_ - duty_;
            if (t2 < 0.0f) t2 += 1.0f;
            sample = (phase_ < duty_ ? 1.0f : -1.0f) + polyBlep(phase_, dt) - polyBlep(t2, dt) - dcOffset_;
        } else {
            sample = 4.0f * std::fabs(phase_ - 0.5f) - 1.0f;
        }
        phase_ += dt;
        if (phase_ >= 1.0f) phase_ -= 1.0f;
        ++i_;
        return sample * env * gain_;
    }

    // Moves on to note index i without a contribution; i is at or after index().
    void skipTo(long i) {
        while (i_ < i) next();
    }

private:
    long held_, attackN_, releaseN_, total_ = 0;
    float decayCoef_, sustain_, baseDt_, duty_;
    bool pulse_;
    float gain_;
    bool vibrato_;
    long vibStart_;
    float vibFadeInv_, vibScale_;
    float dcOffset_ = 0.0f, rotC_ = 1.0f, rotS_ = 0.0f;
    float vc_ = 1.0f, vs_ = 0.0f, phase_ = 0.0f, decayPart_ = 1.0f, heldLevel_ = 0.0f;
    long i_ = 0;
};

void panGains(float pan, float& left, float& right) {
    const double a = (std::clamp(pan, -1.0f, 1.0f) + 1.0) * std::numbers::pi / 4.0;
    left = static_cast<float>(std::cos(a));
    right = static_cast<float>(std::sin(a));
}

// One voice's notes, in the order they are written: a voice sounds as the sum of
// its notes, added in this order, frame by frame.
struct NoteJob {
    long start = 0;  // loop frame of the note's first sample
    long held = 0;   // frames held, before the release
    double freq = 0.0;
    float gain = 0.0f;
};

// A voice, synthesised a block of frames at a time with no buffer of the loop's
// length. A note that rings past the loop's end lands on its start, which is
// synthesised first: such a note's folded part is made ahead into `folded`.
class VoiceBlocks {
public:
    VoiceBlocks(const std::vector<NoteJob>& jobs, const Instrument& ins, int rate, long length)
        : jobs_(jobs), ins_(ins), rate_(rate), n_(length), folded_(jobs.size()) {
        for (size_t j = 0; j < jobs_.size(); ++j) {
            NoteSynth note = synth(j);
            const long direct = n_ - jobs_[j].start;
            if (note.total() <= direct) continue;
            note.skipTo(direct);
            folded_[j].reserve(static_cast<size_t>(note.total() - direct));
            while (note.index() < note.total()) folded_[j].push_back(note.next());
        }
    }

    // Starts a pass over the loop's frames in order: new note states.
    void restart() { notes_.assign(jobs_.size(), std::nullopt); }

    // The voice's frames [from, to) into out, in a pass that has not gone past
    // from yet (or, from a fresh restart, any range).
    void frames(long from, long to, float* out) {
        std::fill(out, out + (to - from), 0.0f);
        for (size_t j = 0; j < jobs_.size(); ++j) {
            const NoteJob& job = jobs_[j];
            const long first = std::max(from, job.start);
            if (!notes_[j] && first < to) {
                const long total = std::max(1L, std::lround(ins_.release * rate_)) + job.held;
                if (job.start < to && job.start + total > from) notes_[j] = synth(j);
            }
            if (notes_[j]) {
                NoteSynth& note = *notes_[j];
                const long end = std::min({to, job.start + note.total(), n_});
                if (first < end) {
                    note.skipTo(first - job.start);
                    for (long f = first; f < end; ++f) out[f - from] += note.next();
                }
                if (note.index() >= std::min(note.total(), n_ - job.start)) notes_[j].reset();
            }
            const std::vector<float>& fold = folded_[j];
            for (long f = from; f < to && static_cast<size_t>(f) < fold.size(); ++f)
                for (size_t k = static_cast<size_t>(f); k < fold.size(); k += static_cast<size_t>(n_))
                    out[f - from] += fold[k];
        }
    }

private:
    NoteSynth synth(size_t j) const { return NoteSynth(jobs_[j].held, jobs_[j].freq, ins_, rate_, jobs_[j].gain); }

    const std::vector<NoteJob>& jobs_;
    const Instrument& ins_;
    int rate_;
    long n_;
    std::vector<std::vector<float>> folded_;  // per note: its samples from the loop's end on
    std::vector<std::optional<NoteSynth>> notes_;
};

// Two one-pole low-passes in a row, block by block. The filter state is first
// run over the loop's end, so that the filtered loop is circular too.
struct LowPass {
    float k = 0.0f, a = 0.0f, b = 0.0f;
    void run(const float* in, float* out, long count) {
        for (long i = 0; i < count; ++i) {
            a += k * (in[i] - a);
            b += k * (a - b);
            if (out) out[i] = b;
        }
    }
};

constexpr long kBlockFrames = 8192;

// Synthesises a voice (after its low-pass, if it has one) and mixes it into the
// loop at its pan, with a darkened ping-pong echo: the same sums in the same
// order as over one buffer of the whole loop, a block of frames at a time. The
// echo adds to the loop only after the voice itself is in, so its pass
// synthesises the voice a second time.
void mixVoice(Loop& loop, const std::vector<NoteJob>& jobs, const Instrument& ins, int rate, long echoFrames) {
    const long n = loop.length;
    VoiceBlocks voice(jobs, ins, rate, n);
    std::vector<float> block(static_cast<size_t>(std::min(n, kBlockFrames)));
    const bool filtered = ins.cutoff > 0.0f;
    LowPass filter;
    if (filtered) {
        const float cutoff = std::min(ins.cutoff, 0.45f * static_cast<float>(rate));
        filter.k = 1.0f - std::exp(-static_cast<float>(kTwoPi) * cutoff / static_cast<float>(rate));
        const long from = n > 2048 ? n - 2048 : 0;
        std::vector<float> end(static_cast<size_t>(n - from));
        voice.restart();
        voice.frames(from, n, end.data());
        filter.run(end.data(), nullptr, n - from);
    }
    const LowPass warm = filter;
    const bool echo = echoFrames > 0 && ins.echoGain > 0.0f;
    const long tailFrom = std::max(0L, n - 512);
    std::vector<float> tail(static_cast<size_t>(n - tailFrom));  // the filtered voice's last frames, for the echo

    float gl, gr;
    panGains(ins.pan, gl, gr);
    voice.restart();
    for (long from = 0; from < n; from += kBlockFrames) {
        const long count = std::min(kBlockFrames, n - from);
        voice.frames(from, from + count, block.data());
        if (filtered) filter.run(block.data(), block.data(), count);
        for (long i = 0; i < count; ++i) {
            const float s = block[static_cast<size_t>(i)] * ins.gain;
            loop.frames[2 * (from + i)] += s * gl;
            loop.frames[2 * (from + i) + 1] += s * gr;
            if (from + i >= tailFrom) tail[static_cast<size_t>(from + i - tailFrom)] = block[static_cast<size_t>(i)];
        }
    }
    if (!echo) return;

    const float side = ins.pan == 0.0f ? 0.6f : -ins.pan;
    float l1, r1, l2, r2;
    panGains(side, l1, r1);
    panGains(-side, l2, r2);
    const float g1 = ins.gain * ins.echoGain, g2 = g1 * ins.echoGain;
    // A one-pole low-pass, warmed up on the loop's end so that it too is circular.
    const float k = 0.35f;
    float lp = 0.0f;
    for (float v : tail) lp += k * (v - lp);
    long j1 = loop.wrap(echoFrames), j2 = loop.wrap(2 * echoFrames);
    float* out = loop.frames;
    filter = warm;
    voice.restart();
    for (long from = 0; from < n; from += kBlockFrames) {
        const long count = std::min(kBlockFrames, n - from);
        voice.frames(from, from + count, block.data());
        if (filtered) filter.run(block.data(), block.data(), count);
        for (long i = 0; i < count; ++i) {
            lp += k * (block[static_cast<size_t>(i)] - lp);
            out[2 * j1] += lp * g1 * l1;
            out[2 * j1 + 1] += lp * g1 * r1;
            out[2 * j2] += lp * g2 * l2;
            out[2 * j2 + 1] += lp * g2 * r2;
            if (++j1 == n) j1 = 0;
            if (++j2 == n) j2 = 0;
        }
    }
}

// One drum sound, mono, rendered once and added at every hit of its kind.
struct DrumSound {
    std::vector<float> samples;
    float pan = 0.0f;
};

DrumSound makeDrum(char hit, int rate) {
    DrumSound d;
    const float fr = static_cast<float>(rate);
    switch (hit) {
        case 'k': {  // a sine that falls from about 160 Hz to 48 Hz, with a short click
            Noise noise(1);
            const long n = std::lround(0.20 * rate);
            const long clickN = std::lround(0.003 * rate);
            double phase = 0.0;
            float amp = 1.0f, sweep = 1.0f;
            const float ampK = std::exp(-1.0f / (0.10f * fr)), sweepK = std::exp(-1.0f / (0.03f * fr));
            for (long i = 0; i < n; ++i) {
                phase += (48.0 + 112.0 * sweep) / rate;
                float v = static_cast<float>(std::sin(kTwoPi * phase)) * amp;
                if (i < clickN) v += 0.3f * noise.next() * (1.0f - static_cast<float>(i) / static_cast<float>(clickN));
                d.samples.push_back(v * 0.9f);
                amp *= ampK;
                sweep *= sweepK;
            }
            break;
        }
        case 's': {  // a noise burst over a short 190 Hz body
            Noise noise(2);
            d.pan = -0.1f;
            const long n = std::lround(0.18 * rate);
            float noiseAmp = 1.0f, toneAmp = 1.0f, lp = 0.0f;
            const float nK = std::exp(-1.0f / (0.05f * fr)), tK = std::exp(-1.0f / (0.03f * fr));
            for (long i = 0; i < n; ++i) {
                lp += 0.6f * (noise.next() - lp);
                const float tone = static_cast<float>(std::sin(kTwoPi * 190.0 * static_cast<double>(i) / rate));
                d.samples.push_back((0.55f * lp * noiseAmp + 0.45f * tone * toneAmp) * 0.7f);
                noiseAmp *= nK;
                toneAmp *= tK;
            }
            break;
        }
        default: {  // 'h', 'o': high-passed noise; the open hat rings longer
            Noise noise(hit == 'h' ? 3 : 4);
            d.pan = 0.3f;
            const float tau = hit == 'h' ? 0.012f : 0.07f;
            const long n = std::lround(5.0f * tau * fr);
            float amp = 1.0f, prev = 0.0f;
            const float k = std::exp(-1.0f / (tau * fr));
            for (long i = 0; i < n; ++i) {
                const float x = noise.next();
                d.samples.push_back((x - prev) * 0.5f * amp * 0.35f);
                prev = x;
                amp *= k;
            }
            break;
        }
    }
    // A short fade so that no sound ends on a step.
    const size_t fade = std::min<size_t>(64, d.samples.size());
    for (size_t i = 0; i < fade; ++i)
        d.samples[d.samples.size() - 1 - i] *= static_cast<float>(i) / static_cast<float>(fade);
    return d;
}

void addDrum(Loop& loop, const DrumSound& d, long start, float gain) {
    float gl, gr;
    panGains(d.pan, gl, gr);
    gl *= gain;
    gr *= gain;
    long j = loop.wrap(start);
    float* out = loop.frames;
    for (float v : d.samples) {
        out[2 * j] += v * gl;
        out[2 * j + 1] += v * gr;
        if (++j == loop.length) j = 0;
    }
}

// Writes each of `frames` stereo frames as `channels` samples of `bytes` bytes
// at out with `put`, which stores one sample in [-1, 1] at the given address.
// out may be stereo itself when a frame's samples take at most 8 bytes: each
// frame is read before its samples are written, and they land no further on.
template <typename Put>
void encodeFrames(const float* stereo, size_t frames, int channels, int bytes, std::uint8_t* out, Put put) {
    const size_t step = static_cast<size_t>(bytes);
    std::uint8_t* o = out;
    for (size_t f = 0; f < frames; ++f) {
        const float left = std::clamp(stereo[2 * f], -1.0f, 1.0f);
        const float right = std::clamp(stereo[2 * f + 1], -1.0f, 1.0f);
        if (channels == 1) {
            put(0.5f * (left + right), o);
            o += step;
            continue;
        }
        put(left, o);
        put(right, o + step);
        o += 2 * step;
        for (int c = 2; c < channels; ++c, o += step) put(0.0f, o);
    }
}

// Calls use(bytes, put) with the sample size and the sample writer of an SDL
// sample format; false for a format it does not know.
template <typename Use>
bool withFormat(std::uint16_t format, Use&& use) {
    switch (format) {
        case AUDIO_U8:
            use(1, [](float v, std::uint8_t* o) { o[0] = static_cast<std::uint8_t>(roundToInt(v * 127.0f) + 128); });
            return true;
        case AUDIO_S8:
            use(1, [](float v, std::uint8_t* o) {
                o[0] = static_cast<std::uint8_t>(static_cast<std::int8_t>(roundToInt(v * 127.0f)));
            });
            return true;
        case AUDIO_S16LSB:
            use(2, [](float v, std::uint8_t* o) {
                const auto u = static_cast<std::uint16_t>(roundToInt(v * 32767.0f));
                o[0] = static_cast<std::uint8_t>(u & 0xFF);
                o[1] = static_cast<std::uint8_t>(u >> 8);
            });
            return true;
        case AUDIO_S16MSB:
            use(2, [](float v, std::uint8_t* o) {
                const auto u = static_cast<std::uint16_t>(roundToInt(v * 32767.0f));
                o[0] = static_cast<std::uint8_t>(u >> 8);
                o[1] = static_cast<std::uint8_t>(u & 0xFF);
            });
            return true;
        case AUDIO_U16LSB:
            use(2, [](float v, std::uint8_t* o) {
                const auto u = static_cast<std::uint16_t>(roundToInt(v * 32767.0f) + 32768);
                o[0] = static_cast<std::uint8_t>(u & 0xFF);
                o[1] = static_cast<std::uint8_t>(u >> 8);
            });
            return true;
        case AUDIO_U16MSB:
            use(2, [](float v, std::uint8_t* o) {
                const auto u = static_cast<std::uint16_t>(roundToInt(v * 32767.0f) + 32768);
                o[0] = static_cast<std::uint8_t>(u >> 8);
                o[1] = static_cast<std::uint8_t>(u & 0xFF);
            });
            return true;
        default: return false;
    }
}

}  // namespace

std::string checkTune(const Tune& t) {
    if (!(t.bpm >= 20.0 && t.bpm <= 400.0)) return "the tempo is outside 20..400 bpm";
    if (t.bars < 1 || t.bars > 256) return "the bar count is outside 1..256";
    if (t.bars * 4 * 60.0 / t.bpm > 600.0) return "the tune lasts more than ten minutes";
    if (!t.chords) return "chords: none";
    std::vector<Chord> chords;
    if (std::string why = parseChords(t, chords); !why.empty()) return why;
    std::vector<Event> events;
    for (size_t i = 0; i < t.voices.size(); ++i) {
        if (!t.voices[i].notes) return "voice " + std::to_string(i) + ": no notes";
        if (std::string why = parseVoice(t, t.voices[i], chords, events); !why.empty())
            return "voice " + std::to_string(i) + ": " + why;
    }
    if (!t.drums.groove || !t.drums.fill) return "drums: no pattern";
    if (std::string why = checkDrumBar(t.drums.groove, "groove"); !why.empty()) return why;
    if (std::string why = checkDrumBar(t.drums.fill, "fill"); !why.empty()) return why;
    if (t.drums.fillEvery < 1) return "drums: fillEvery below 1";
    return {};
}

std::string checkScore(int track) {
    if (track < 0 || track >= kTrackCount) return "no such track";
    return checkTune(tune(track));
}

int tuneFrames(const Tune& t, int rate) {
    if (rate <= 0 || !(t.bpm > 0.0) || t.bars <= 0) return 0;
    return static_cast<int>(std::llround(t.bars * kStepsPerBar * (rate * 60.0 / (t.bpm * 4.0))));
}

int loopFrames(int track, int rate) {
    if (track < 0 || track >= kTrackCount) return 0;
    return tuneFrames(tune(track), rate);
}

std::vector<float> renderTrack(int track, int rate) {
    if (track < 0 || track >= kTrackCount) return {};
    return renderTune(tune(track), rate);
}

namespace {

// Renders a tune that checkTune accepts at a rate of 8000..192000 into frames:
// 2 * tuneFrames() floats, all 0 on entry.
void renderInto(const Tune& t, int rate, float* frames) {
    const double framesPerStep = rate * 60.0 / (t.bpm * 4.0);
    auto frameAt = [framesPerStep](long step) { return static_cast<long>(std::llround(step * framesPerStep)); };

    Loop loop;
    loop.length = tuneFrames(t, rate);
    loop.frames = frames;

    std::vector<Chord> chords;
    parseChords(t, chords);
    std::vector<Event> events;
    std::vector<NoteJob> jobs;
    for (const Voice& v : t.voices) {
        parseVoice(t, v, chords, events);
        jobs.clear();
        for (const Event& e : events) {
            const long start = frameAt(e.step);
            const long held = std::max(1L, std::lround(static_cast<double>(frameAt(e.step + e.steps) - start) *
                                                       v.instrument.gate));
            const float noteGain = 1.0f / std::sqrt(static_cast<float>(e.count));
            for (int k = 0; k < e.count; ++k) {
                const double freq = 440.0 * std::pow(2.0, (e.notes[static_cast<size_t>(k)] - 69) / 12.0);
                jobs.push_back({loop.wrap(start), held, freq, noteGain});
            }
        }
        mixVoice(loop, jobs, v.instrument, rate, v.instrument.echoSteps > 0 ? frameAt(v.instrument.echoSteps) : 0);
    }

    const std::array<char, 4> kinds = {'k', 's', 'h', 'o'};
    std::array<DrumSound, 4> kit;
    for (size_t i = 0; i < kinds.size(); ++i) kit[i] = makeDrum(kinds[i], rate);
    for (int bar = 0; bar < t.bars; ++bar) {
        const bool fill = (bar + 1) % t.drums.fillEvery == 0;
        const char* pattern = fill ? t.drums.fill : t.drums.groove;
        for (int s = 0; s < kStepsPerBar; ++s) {
            for (size_t i = 0; i < kinds.size(); ++i)
                if (pattern[s] == kinds[i]) addDrum(loop, kit[i], frameAt(bar * kStepsPerBar + s), t.drums.gain);
        }
    }

    // Level: a common loudness for the three tracks, with the peaks kept below full scale.
    const size_t count = 2 * static_cast<size_t>(loop.length);
    double sumSquares = 0.0;
    float peak = 0.0f;
    for (size_t i = 0; i < count; ++i) {
        const float v = frames[i];
        sumSquares += static_cast<double>(v) * v;
        peak = std::max(peak, std::fabs(v));
    }
    if (peak > 0.0f) {
        const double rms = std::sqrt(sumSquares / static_cast<double>(count));
        float scale = static_cast<float>(0.16 / rms);
        scale = std::min(scale, 0.95f / peak);
        for (size_t i = 0; i < count; ++i) frames[i] *= scale;
    }
}

}  // namespace

std::vector<float> renderTune(const Tune& t, int rate) {
    if (rate < 8000 || rate > 192000 || !checkTune(t).empty()) return {};
    std::vector<float> frames(2 * static_cast<size_t>(tuneFrames(t, rate)), 0.0f);
    renderInto(t, rate, frames.data());
    return frames;
}

std::vector<std::uint8_t> encodePcm(const std::vector<float>& stereo, std::uint16_t format, int channels) {
    std::vector<std::uint8_t> out;
    if (channels < 1) return out;
    withFormat(format, [&](int bytes, auto put) {
        const size_t frames = stereo.size() / 2;
        out.resize(frames * static_cast<size_t>(channels) * static_cast<size_t>(bytes));
        encodeFrames(stereo.data(), frames, channels, bytes, out.data(), put);
    });
    return out;
}

Pcm renderPcm(int track, int rate, std::uint16_t format, int channels) {
    Pcm pcm;
    if (track < 0 || track >= kTrackCount || channels < 1) return pcm;
    const Tune& t = tune(track);
    if (rate < 8000 || rate > 192000 || !checkTune(t).empty()) return pcm;
    withFormat(format, [&](int bytes, auto put) {
        const size_t frames = static_cast<size_t>(tuneFrames(t, rate));
        const size_t frameBytes = static_cast<size_t>(channels) * static_cast<size_t>(bytes);
        const size_t floatBytes = 2 * frames * sizeof(float);
        if (frameBytes > 2 * sizeof(float)) {  // wider than the floats: no room to encode in place
            const std::vector<std::uint8_t> wide = encodePcm(renderTune(t, rate), format, channels);
            pcm.bytes.reset(static_cast<std::uint8_t*>(std::malloc(wide.size())));
            if (!pcm.bytes) throw std::bad_alloc();
            std::copy(wide.begin(), wide.end(), pcm.bytes.get());
            pcm.size = wide.size();
            return;
        }
        auto* floats = static_cast<float*>(std::calloc(2 * frames, sizeof(float)));
        if (!floats) throw std::bad_alloc();
        renderInto(t, rate, floats);
        auto* bytesOut = reinterpret_cast<std::uint8_t*>(floats);
        encodeFrames(floats, frames, channels, bytes, bytesOut, put);
        pcm.size = frames * frameBytes;
        // Shrinking keeps the block where it is (glibc hands back the tail).
        void* shrunk = pcm.size < floatBytes ? std::realloc(bytesOut, pcm.size) : bytesOut;
        pcm.bytes.reset(static_cast<std::uint8_t*>(shrunk ? shrunk : bytesOut));
    });
    return pcm;
}

}  // namespace jukebox
