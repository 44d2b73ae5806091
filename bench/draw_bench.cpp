// The cost of one picture of the world, as the client's drawGraphics makes it
// (startDraw, drawBackground 800 x 600, drawObjects, drawPlayers, endDraw), beside
// a bare frame in the same process that only fills the window and flips it.
// Runs on SDL's dummy video driver, or with --x11 in a window on a private Xvfb.
// Also times each step of a frame alone, and the frame with 0, 50 and 100
// objects and 1, 3 and 6 players.
//
//   draw_bench [--x11] [--repetitions N] [--min-time SECONDS] [benchmark flags]
//
// Times are wall-clock per frame (a flip on X waits for the X server), medians of
// the repetitions. The repetitions of all the benchmarks run in a random order
// (Google Benchmark's random interleaving), so that a change in the machine's load
// during the run falls on frames and baseline alike. Prints table rows on stdout
// (report.h), Google Benchmark's own table on stderr.
#include <SDL.h>
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "child_process.h"
#include "graphics/draw.h"
#include "graphics/graphics.h"
#include "level.h"
#include "medians.h"
#include "report.h"
#include "x_session.h"

namespace {

using bench::Timing;

constexpr int kWidth = 800;
constexpr int kHeight = 600;

SDL_Color playerColour{0, 255, 255, 0};
SDL_Color objectColour{0, 0, 255, 0};
world worlds[kMaxObjects + 1];  // worlds[n]: the bench world with n object records filled

void drawFrame(world* w, int objects, int players) {
    startDraw();
    drawBackground(kWidth, kHeight);
    drawObjects(w, objects, &objectColour);
    drawPlayers(w, players, &playerColour);
    endDraw();
}

void fillAndFlip(benchmark::State& state) {
    SDL_Surface* screen = SDL_GetVideoSurface();
    const Uint32 colour = SDL_MapRGB(screen->format, 20, 24, 48);
    for (auto _ : state) {
        SDL_FillRect(screen, nullptr, colour);
        SDL_Flip(screen);
    }
}

// The client's frame: the world's first `objects` records and `players` players.
void frame(benchmark::State& state) {
    const int objects = static_cast<int>(state.range(0));
    const int players = static_cast<int>(state.range(1));
    world* w = &worlds[objects];
    for (auto _ : state) drawFrame(w, objects, players);
}

// Exactly the client's frame on the level as shipped: the map's objects and the
// empty records after them, all 100 handed over, six players.
void shippedFrame(benchmark::State& state) {
    world* w = &worlds[bench::shippedObjects()];
    for (auto _ : state) drawFrame(w, kMaxObjects, kMaxPlayers);
}

void backgroundOnly(benchmark::State& state) {
    for (auto _ : state) drawBackground(kWidth, kHeight);
}

void objectsOnly(benchmark::State& state) {
    for (auto _ : state) drawObjects(&worlds[kMaxObjects], kMaxObjects, &objectColour);
}

void playersOnly(benchmark::State& state) {
    for (auto _ : state) drawPlayers(&worlds[kMaxObjects], kMaxPlayers, &playerColour);
}

// A full-window picture copied onto the window, as drawBackground does with its
// cached backdrop: by SDL's blitter, and row by row with memcpy.
SDL_Surface* backdropCopy() {
    static SDL_Surface* picture = nullptr;
    if (!picture) {
        SDL_Surface* screen = SDL_GetVideoSurface();
        picture = SDL_ConvertSurface(screen, screen->format, SDL_SWSURFACE);
    }
    return picture;
}

void copyByBlit(benchmark::State& state) {
    SDL_Surface* screen = SDL_GetVideoSurface();
    SDL_Surface* picture = backdropCopy();
    for (auto _ : state) SDL_BlitSurface(picture, nullptr, screen, nullptr);
}

void copyByMemcpy(benchmark::State& state) {
    SDL_Surface* screen = SDL_GetVideoSurface();
    SDL_Surface* picture = backdropCopy();
    const size_t rowBytes = static_cast<size_t>(screen->w) * screen->format->BytesPerPixel;
    for (auto _ : state) {
        if (SDL_MUSTLOCK(screen)) SDL_LockSurface(screen);
        for (int y = 0; y < screen->h; ++y)
            std::memcpy(static_cast<Uint8*>(screen->pixels) + static_cast<size_t>(y) * screen->pitch,
                        static_cast<const Uint8*>(picture->pixels) + static_cast<size_t>(y) * picture->pitch, rowBytes);
        if (SDL_MUSTLOCK(screen)) SDL_UnlockSurface(screen);
        benchmark::ClobberMemory();
    }
}

// The client's frame as it would cost with its background copied row by row: the
// same objects, players and flip, with a plain copy in place of the blit.
void frameWithRowCopy(benchmark::State& state) {
    SDL_Surface* screen = SDL_GetVideoSurface();
    SDL_Surface* picture = backdropCopy();
    const size_t rowBytes = static_cast<size_t>(screen->w) * screen->format->BytesPerPixel;
    world* w = &worlds[kMaxObjects];
    for (auto _ : state) {
        startDraw();
        if (SDL_MUSTLOCK(screen)) SDL_LockSurface(screen);
        for (int y = 0; y < screen->h; ++y)
            std::memcpy(static_cast<Uint8*>(screen->pixels) + static_cast<size_t>(y) * screen->pitch,
                        static_cast<const Uint8*>(picture->pixels) + static_cast<size_t>(y) * picture->pitch, rowBytes);
        if (SDL_MUSTLOCK(screen)) SDL_UnlockSurface(screen);
        drawObjects(w, kMaxObjects, &objectColour);
        drawPlayers(w, kMaxPlayers, &playerColour);
        endDraw();
    }
}

void flipOnly(benchmark::State& state) {
    SDL_Surface* screen = SDL_GetVideoSurface();
    for (auto _ : state) SDL_Flip(screen);
}

std::string frameName(int objects, int players) {
    return "frame/" + std::to_string(objects) + "/" + std::to_string(players);
}

}  // namespace

int main(int argc, char** argv) {
    bool x11 = false;
    bench::RunFlags run{10, 0.1};
    static char interleave[] = "--benchmark_enable_random_interleaving=true";
    std::vector<char*> rest{argv[0], interleave};  // a flag given later overrides it
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--x11") == 0) {
            x11 = true;
        } else if (!bench::takeRunFlag(argc, argv, &i, &run)) {
            rest.push_back(argv[i]);
        }
    }
    if (!bench::runFlagsInRange(run, "draw_bench")) return 2;

    std::unique_ptr<test_support::XServer> xserver;
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    if (x11) {
        xserver = std::make_unique<test_support::XServer>(kWidth, kHeight);
        if (!xserver->ok()) {
            std::fprintf(stderr, "draw_bench: no private X server: %s\n", xserver->error().c_str());
            return 2;
        }
        setenv("DISPLAY", xserver->display().c_str(), 1);
        setenv("SDL_VIDEODRIVER", "x11", 1);
    } else {
        setenv("SDL_VIDEODRIVER", "dummy", 1);
    }
    const std::string driver = x11 ? "Xvfb" : "dummy";

    for (int n = 0; n <= kMaxObjects; ++n) {
        if (!bench::benchWorld(&worlds[n], n, test_support::sourceRoot())) return 2;
    }
    SDL_Init(SDL_INIT_NOPARACHUTE);
    initGraphics();
    if (!SDL_GetVideoSurface()) {
        std::fprintf(stderr, "draw_bench: no %dx%d window on the %s driver\n", kWidth, kHeight, driver.c_str());
        return 2;
    }
    // The first frame paints the cached backdrop and renders the player tags.
    for (int i = 0; i < 5; ++i) drawFrame(&worlds[kMaxObjects], kMaxObjects, kMaxPlayers);

    auto setUp = [&](benchmark::internal::Benchmark* b) {
        b->UseRealTime()->Unit(benchmark::kMicrosecond)->MinTime(run.minTime)->Repetitions(run.repetitions);
        if (run.repetitions > 1) b->ReportAggregatesOnly(true);
    };
    setUp(benchmark::RegisterBenchmark("fill_and_flip", fillAndFlip));
    setUp(benchmark::RegisterBenchmark("frame", frame)->ArgsProduct({{0, 50, 100}, {1, 3, 6}}));
    setUp(benchmark::RegisterBenchmark("shipped_frame", shippedFrame));
    setUp(benchmark::RegisterBenchmark("background_only", backgroundOnly));
    setUp(benchmark::RegisterBenchmark("objects_only", objectsOnly));
    setUp(benchmark::RegisterBenchmark("players_only", playersOnly));
    setUp(benchmark::RegisterBenchmark("flip_only", flipOnly));
    setUp(benchmark::RegisterBenchmark("copy_by_blit", copyByBlit));
    setUp(benchmark::RegisterBenchmark("copy_by_memcpy", copyByMemcpy));
    setUp(benchmark::RegisterBenchmark("frame_with_row_copy", frameWithRowCopy));

    const std::map<std::string, Timing> medians = bench::runBenchmarks(rest);

    auto timing = [&](const std::string& name) -> const Timing* {
        auto it = medians.find(name);
        return it == medians.end() ? nullptr : &it->second;
    };
    const Timing* base = timing("fill_and_flip");
    const Timing* full = timing(frameName(kMaxObjects, kMaxPlayers));
    if (!base) {
        std::fprintf(stderr, "draw_bench: the fill-and-flip baseline did not run (filtered out?)\n");
        clean_up();
        SDL_Quit();
        return 1;
    }
    const std::string baseText = bench::fixed(base->realUs, 0, "us fill+flip");
    if (full) {
        const double r = full->realUs / base->realUs;
        bench::row("drawing: frame, 100 objects, 6 players (" + driver + ")", bench::fixed(full->realUs, 0, "us"),
                   baseText, bench::ratio(full->realUs, base->realUs), "<= 1.5x", bench::verdict(r <= 1.5));
        bench::row("drawing: CPU time of that frame (" + driver + ")", bench::fixed(full->cpuUs, 0, "us"),
                   bench::fixed(base->cpuUs, 0, "us fill+flip"), bench::ratio(full->cpuUs, base->cpuUs), "-", "-");
    }
    if (const Timing* t = timing("shipped_frame")) {
        bench::row("drawing: frame of the shipped level (" + std::to_string(bench::shippedObjects()) +
                       " objects), 6 players (" + driver + ")",
                   bench::fixed(t->realUs, 0, "us"), baseText, bench::ratio(t->realUs, base->realUs), "<= 1.5x",
                   bench::verdict(t->realUs <= 1.5 * base->realUs));
    }
    const struct {
        const char* name;
        const char* label;
    } parts[] = {{"background_only", "background blit alone"},
                 {"objects_only", "100 objects alone"},
                 {"players_only", "6 players alone"},
                 {"flip_only", "flip alone"},
                 {"copy_by_blit", "800x600 copy, SDL_BlitSurface"},
                 {"copy_by_memcpy", "800x600 copy, memcpy by rows"},
                 {"frame_with_row_copy", "the 100/6 frame with that copy for the blit"}};
    for (const auto& part : parts) {
        if (const Timing* t = timing(part.name)) {
            bench::row(std::string("drawing: ") + part.label + " (" + driver + ")", bench::fixed(t->realUs, 0, "us"),
                       baseText, bench::ratio(t->realUs, base->realUs), "-", "-");
        }
    }
    if (const Timing* t = timing("frame_with_row_copy")) {
        bench::row("drawing: CPU time of the frame with that copy (" + driver + ")", bench::fixed(t->cpuUs, 0, "us"),
                   bench::fixed(base->cpuUs, 0, "us fill+flip"), bench::ratio(t->cpuUs, base->cpuUs), "-", "-");
    }
    for (int objects : {0, 50, 100}) {
        for (int players : {1, 3, 6}) {
            const Timing* t = timing(frameName(objects, players));
            if (!t) continue;
            bench::row("growth: drawing, " + std::to_string(objects) + " objects, " + std::to_string(players) +
                           " players (" + driver + ")",
                       bench::fixed(t->realUs, 0, "us"), baseText, bench::ratio(t->realUs, base->realUs), "-", "-");
        }
    }
    clean_up();
    SDL_Quit();
    return 0;
}
