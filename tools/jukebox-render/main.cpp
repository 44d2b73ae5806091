// jukebox-render: writes one loop of each of the game's three tunes as a WAV
// file (16-bit stereo) for listening, and prints how long each took to
// synthesise.
//   jukebox-render [--rate HZ] DIRECTORY
// It writes DIRECTORY/track-0.wav, track-1.wav and track-2.wav, and nothing else.
#include <SDL_audio.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "synth.h"

namespace {

// Low byte first, as WAV wants whatever the machine's own byte order: 44100 is 0xAC44 and goes out
// as 44 AC.
void put16(std::vector<std::uint8_t>& out, unsigned v) {
    out.push_back(static_cast<std::uint8_t>(v & 0xFF));
    out.push_back(static_cast<std::uint8_t>((v >> 8) & 0xFF));
}

void put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    put16(out, v & 0xFFFF);
    put16(out, v >> 16);
}

// The header is fixed at 16-bit stereo, so pcm must hold little-endian samples with left and right
// interleaved. A failed write returns false and can leave a partial file behind.
bool writeWav(const std::string& path, const std::vector<std::uint8_t>& pcm, int rate) {
    std::vector<std::uint8_t> head;
    const std::uint32_t size = static_cast<std::uint32_t>(pcm.size());
    head.insert(head.end(), {'R', 'I', 'F', 'F'});
    // The header is 44 bytes long and this size leaves out the first 8, hence 36 plus the samples.
    put32(head, 36 + size);
    head.insert(head.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
    put32(head, 16);
    put16(head, 1);  // PCM
    put16(head, 2);  // channels
    put32(head, static_cast<std::uint32_t>(rate));
    // Bytes per second: two channels of two bytes make 4 a frame, so 44100 Hz gives 176400.
    put32(head, static_cast<std::uint32_t>(rate) * 4);
    put16(head, 4);   // bytes a frame
    put16(head, 16);  // bits a sample
    head.insert(head.end(), {'d', 'a', 't', 'a'});
    put32(head, size);
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    bool ok = std::fwrite(head.data(), 1, head.size(), f) == head.size() &&
              std::fwrite(pcm.data(), 1, pcm.size(), f) == pcm.size();
    // fclose comes first in the condition so that the file is closed even after a failed write;
    // its own result counts because buffered data may be written only then.
    ok = std::fclose(f) == 0 && ok;
    return ok;
}

int usage() {
    std::fprintf(stderr, "usage: jukebox-render [--rate HZ] DIRECTORY  (HZ: 8000..192000, default 44100)\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    int rate = 44100;
    std::string dir;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--rate") == 0 && i + 1 < argc) {
            char* end = nullptr;
            const long r = std::strtol(argv[++i], &end, 10);
            // Text after the number is refused, and so is an empty value, which parses as 0 and
            // falls below the range.
            if (*end != '\0' || r < 8000 || r > 192000) {
                std::fprintf(stderr, "jukebox-render: refused rate '%s': give 8000..192000\n", argv[i]);
                return 2;
            }
            rate = static_cast<int>(r);
        } else if (dir.empty() && argv[i][0] != '-') {
            dir = argv[i];
        } else {
            // Also reached by a second directory, an unknown option, or --rate as the last
            // argument with no value after it.
            return usage();
        }
    }
    if (dir.empty()) return usage();

    double totalMs = 0.0;
    for (int track = 0; track < jukebox::kTrackCount; ++track) {
        const auto t0 = std::chrono::steady_clock::now();
        const std::vector<float> stereo = jukebox::renderTrack(track, rate);
        const std::vector<std::uint8_t> pcm = jukebox::encodePcm(stereo, AUDIO_S16LSB, 2);
        // The time covers rendering and conversion to 16 bits but not writing the file.
        const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
        totalMs += ms;
        const std::string path = dir + "/track-" + std::to_string(track) + ".wav";
        // An empty result counts as a failure too. The run stops at the first one, and tracks
        // already written stay on disk.
        if (pcm.empty() || !writeWav(path, pcm, rate)) {
            std::fprintf(stderr, "jukebox-render: cannot write %s\n", path.c_str());
            return 1;
        }
        // stereo holds two floats a frame, so its length is halved before dividing by the rate:
        // 882000 floats at 44100 Hz last 10.0 s.
        std::printf("%s: \"%s\", %.1f s, synthesised in %.1f ms\n", path.c_str(), jukebox::tune(track).name,
                    static_cast<double>(stereo.size() / 2) / rate, ms);
    }
    std::printf("all three synthesised in %.1f ms at %d Hz\n", totalMs, rate);
    return 0;
}
