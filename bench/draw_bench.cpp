// The cost of pictures of the world as the client's drawGraphics makes them
// (startDraw, drawBackground 800 x 600, drawObjects, drawPlayers, endDraw) in a
// round: between two pictures the six players move a few pixels each and two crates
// slide, so that every picture has something to repaint. Beside it, in the same
// process, the least a full frame can cost: a picture made beforehand copied onto
// the window by rows (memcpy) and flipped ("copy+flip", the cheapest full frame
// the machine can present), and a fill of the window with one colour and the flip
// ("fill+flip", the baseline of earlier runs). Runs on SDL's dummy video driver, or
// with --x11 in a window on a private Xvfb.
//
//   draw_bench [--x11] [--repetitions N] [--min-time SECONDS] [--spaced-frames N]
//              [benchmark flags]
//
// Two ways of timing:
// - Back to back, with Google Benchmark: wall-clock and CPU time per frame; every
//   repetition of every benchmark is kept, the repetitions run in a random order
//   (random interleaving), and a ratio is worked out per repetition (the k-th of the
//   frame over the k-th of the baseline) and given as min / median / max.
// - Spaced, as the client runs: one frame every 16 ms (a sleep to the next 16 ms
//   boundary before each), N frames per block, the blocks of the round, copy+flip and
//   fill+flip in a random order in every repetition; the drawing thread's CPU time
//   and the wall-clock per frame (each block's mean, its first frame left out: after
//   a baseline painted the window the round's first picture is painted whole).
// Each step is also timed alone, and the round's frame with 0, 50 and 100 objects and
// 1, 3 and 6 players, and the same frame painted whole (every picture painted and
// flipped in full, as before only changes were painted). Prints table rows on stdout
// (report.h), Google Benchmark's own table on stderr.
#include <SDL.h>
#include <benchmark/benchmark.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "canvas/backdrops.h"
#include "canvas/canvas.h"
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
world start[kMaxObjects + 1];   // the same as set up, before anything moved

void drawFrame(world* w, int objects, int players) {
    startDraw();
    drawBackground(kWidth, kHeight);
    drawObjects(w, objects, &objectColour);
    drawPlayers(w, players, &playerColour);
    endDraw();
}

// One step of a round: each player runs (and now and then hops) back and forth over
// a stretch of 200 pixels around where it started, the first two crates slide to and
// fro. t counts the frames.
void advance(world* w, const world& from, long t) {
    for (int i = 0; i < kMaxPlayers; ++i) {
        const long phase = (t * (3 + i) + i * 37) % 400;
        const int run = static_cast<int>(phase < 200 ? phase : 400 - phase) - 100;
        w->players[i].box.x = from.players[i].box.x + run;
        w->players[i].box.y = from.players[i].box.y -
                              static_cast<int>(((t + i * 11) % 40) < 10 ? ((t + i * 11) % 10) * 3 : 0);
    }
    int moved = 0;
    for (int i = 0; i < kMaxObjects && moved < 2; ++i) {
        if (!from.objects[i].movable || from.objects[i].box.width <= 0) continue;
        const long phase = (t * 2 + moved * 50) % 120;
        w->objects[i].box.x = from.objects[i].box.x + static_cast<int>(phase < 60 ? phase : 120 - phase);
        ++moved;
    }
}

// A picture of the world made beforehand, in the window's format, for copy+flip.
SDL_Surface* prepared() {
    static SDL_Surface* picture = nullptr;
    if (!picture) {
        SDL_Surface* screen = SDL_GetVideoSurface();
        drawFrame(&worlds[kMaxObjects], kMaxObjects, kMaxPlayers);
        picture = SDL_ConvertSurface(screen, screen->format, SDL_SWSURFACE);
    }
    return picture;
}

void copyRows(SDL_Surface* picture, SDL_Surface* screen) {
    const size_t rowBytes = static_cast<size_t>(screen->w) * screen->format->BytesPerPixel;
    if (SDL_MUSTLOCK(screen)) SDL_LockSurface(screen);
    for (int y = 0; y < screen->h; ++y)
        std::memcpy(static_cast<Uint8*>(screen->pixels) + static_cast<size_t>(y) * screen->pitch,
                    static_cast<const Uint8*>(picture->pixels) + static_cast<size_t>(y) * picture->pitch, rowBytes);
    if (SDL_MUSTLOCK(screen)) SDL_UnlockSurface(screen);
}

// The baselines paint the window behind the drawing library's back: they say so.
void copyAndFlipOnce() {
    SDL_Surface* screen = SDL_GetVideoSurface();
    copyRows(prepared(), screen);
    SDL_Flip(screen);
    canvas::windowTouched();
}

void fillAndFlipOnce() {
    SDL_Surface* screen = SDL_GetVideoSurface();
    SDL_FillRect(screen, nullptr, SDL_MapRGB(screen->format, 20, 24, 48));
    SDL_Flip(screen);
    canvas::windowTouched();
}

void copyAndFlip(benchmark::State& state) {
    prepared();
    for (auto _ : state) copyAndFlipOnce();
}

void fillAndFlip(benchmark::State& state) {
    for (auto _ : state) fillAndFlipOnce();
}

// The round's frame with the world's first `objects` records and `players` players;
// whole: every picture painted and flipped in full.
void roundFrames(benchmark::State& state, int objects, int players, bool whole) {
    world* w = &worlds[objects];
    *w = start[objects];
    long t = 0;
    drawFrame(w, objects, players);  // the first picture of a run is painted whole
    for (auto _ : state) {
        advance(w, start[objects], ++t);
        if (whole) canvas::windowTouched();
        drawFrame(w, objects, players);
    }
}

void frame(benchmark::State& state) {
    roundFrames(state, static_cast<int>(state.range(0)), static_cast<int>(state.range(1)), false);
}

void frameWhole(benchmark::State& state) {
    roundFrames(state, static_cast<int>(state.range(0)), static_cast<int>(state.range(1)), true);
}

// Exactly the client's frame on the level as shipped: the map's objects and the
// empty records after them, all 100 handed over, six players.
void shippedFrame(benchmark::State& state) {
    const int n = bench::shippedObjects();
    world* w = &worlds[n];
    *w = start[n];
    long t = 0;
    drawFrame(w, kMaxObjects, kMaxPlayers);
    for (auto _ : state) {
        advance(w, start[n], ++t);
        drawFrame(w, kMaxObjects, kMaxPlayers);
    }
}

// The parts of a picture painted whole, each alone (outside a bracket a call paints at once).
void backgroundOnly(benchmark::State& state) {
    for (auto _ : state) drawBackground(kWidth, kHeight);
}

void objectsOnly(benchmark::State& state) {
    for (auto _ : state) drawObjects(&worlds[kMaxObjects], kMaxObjects, &objectColour);
}

void playersOnly(benchmark::State& state) {
    for (auto _ : state) drawPlayers(&worlds[kMaxObjects], kMaxPlayers, &playerColour);
}

void flipOnly(benchmark::State& state) {
    SDL_Surface* screen = SDL_GetVideoSurface();
    for (auto _ : state) SDL_Flip(screen);
}

// 24 rectangles of 60 x 70 pixels presented with SDL_UpdateRects: what a round's
// picture presents, about.
void updateRects24(benchmark::State& state) {
    SDL_Surface* screen = SDL_GetVideoSurface();
    std::vector<SDL_Rect> rects;
    for (int i = 0; i < 24; ++i)
        rects.push_back(SDL_Rect{static_cast<Sint16>((i % 8) * 100), static_cast<Sint16>((i / 8) * 200), 60, 70});
    for (auto _ : state) SDL_UpdateRects(screen, static_cast<int>(rects.size()), rects.data());
}

std::string frameName(const char* kind, int objects, int players) {
    return std::string(kind) + "/" + std::to_string(objects) + "/" + std::to_string(players);
}

double threadCpuUs() {
    timespec ts;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return ts.tv_sec * 1e6 + ts.tv_nsec / 1e3;
}

// Frames spaced one per 16 ms: per repetition, the mean wall-clock and CPU time per
// frame of each kind.
struct Spaced {
    std::vector<double> wallUs, cpuUs;
};

std::map<std::string, Spaced> spacedRuns(int repetitions, int frames) {
    using Clock = std::chrono::steady_clock;
    std::map<std::string, Spaced> out;
    std::mt19937 random(12345);
    world* w = &worlds[kMaxObjects];
    long t = 0;
    auto roundFrame = [&] {
        advance(w, start[kMaxObjects], ++t);
        drawFrame(w, kMaxObjects, kMaxPlayers);
    };
    const std::vector<std::pair<std::string, std::function<void()>>> kinds = {{"round", roundFrame},
                                                                              {"copy+flip", copyAndFlipOnce},
                                                                              {"fill+flip", fillAndFlipOnce}};
    for (int r = 0; r < repetitions; ++r) {
        std::vector<size_t> order{0, 1, 2};
        std::shuffle(order.begin(), order.end(), random);
        for (size_t k : order) {
            auto next = Clock::now();
            double wall = 0, cpu = 0;
            for (int f = 0; f <= frames; ++f) {
                next += std::chrono::milliseconds(16);
                std::this_thread::sleep_until(next);
                const auto w0 = Clock::now();
                const double c0 = threadCpuUs();
                kinds[k].second();
                const double c1 = threadCpuUs();
                const auto w1 = Clock::now();
                if (f == 0) continue;  // after another kind painted the window
                wall += std::chrono::duration<double, std::micro>(w1 - w0).count();
                cpu += c1 - c0;
            }
            out[kinds[k].first].wallUs.push_back(wall / frames);
            out[kinds[k].first].cpuUs.push_back(cpu / frames);
        }
    }
    return out;
}

std::vector<double> ratios(const std::vector<double>& a, const std::vector<double>& b) {
    std::vector<double> out;
    for (size_t i = 0; i < std::min(a.size(), b.size()); ++i)
        if (b[i] > 0) out.push_back(a[i] / b[i]);
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    bool x11 = false;
    bench::RunFlags run{10, 0.1};
    int spacedFrames = 60;
    static char interleave[] = "--benchmark_enable_random_interleaving=true";
    std::vector<char*> rest{argv[0], interleave};  // a flag given later overrides it
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--x11") == 0) {
            x11 = true;
        } else if (std::strcmp(argv[i], "--spaced-frames") == 0 && i + 1 < argc) {
            spacedFrames = std::atoi(argv[++i]);
        } else if (!bench::takeRunFlag(argc, argv, &i, &run)) {
            rest.push_back(argv[i]);
        }
    }
    if (!bench::runFlagsInRange(run, "draw_bench")) return 2;
    if (spacedFrames < 1 || spacedFrames > 10000) {
        std::fprintf(stderr, "draw_bench: --spaced-frames takes 1..10000\n");
        return 2;
    }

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
        start[n] = worlds[n];
    }
    SDL_Init(SDL_INIT_NOPARACHUTE);
    initGraphics();
    if (!SDL_GetVideoSurface()) {
        std::fprintf(stderr, "draw_bench: no %dx%d window on the %s driver\n", kWidth, kHeight, driver.c_str());
        return 2;
    }
    // A picture's cost when nothing is prepared: the win screen paints its backdrop and
    // renders its texts on first use, as every picture did before prepareDrawing.
    auto firstPicture = [](auto paint) {
        const auto w0 = std::chrono::steady_clock::now();
        startDraw();
        paint();
        endDraw();
        return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - w0).count();
    };
    const double coldWinMs = firstPicture([] { drawWinScr(kWidth, kHeight, 1); });
    canvas::releaseAll();
    // What the client has made before its first round.
    const auto prepare0 = std::chrono::steady_clock::now();
    const double prepareCpu0 = threadCpuUs();
    prepareDrawing();
    const double prepareCpuUs = threadCpuUs() - prepareCpu0;
    const double prepareUs =
        std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - prepare0).count();
    // The three backdrops painted again from nothing, as at start-up: once per repetition.
    std::vector<double> backdropMs;
    for (int r = 0; r < std::max(3, run.repetitions / 2); ++r) {
        canvas::releaseAll();
        const double c0 = threadCpuUs();
        for (canvas::Backdrop kind : {canvas::Backdrop::Sky, canvas::Backdrop::Night, canvas::Backdrop::Celebration})
            canvas::backdrop(kind, kWidth, kHeight);
        backdropMs.push_back((threadCpuUs() - c0) / 1000.0);
    }
    if (!x11) {
        bench::row("start-up: the three backdrops painted (CPU)",
                   bench::withSpread(bench::spreadOf(backdropMs), 1, "ms"), "-", "-", "-", "-");
        bench::row("start-up: prepareDrawing (backdrops and texts), first call",
                   bench::fixed(prepareUs / 1000.0, 1, "ms"), bench::fixed(prepareCpuUs / 1000.0, 1, "ms CPU"), "-",
                   "-", "-");
    }
    prepareDrawing();
    // The first win screen and load screen of a run, with everything prepared as the
    // client has it when its first round ends.
    const double firstWinMs = firstPicture([] { drawWinScr(kWidth, kHeight, 1); });
    const double firstLoadMs = firstPicture([] { drawLoadScr(kWidth, kHeight); });
    bench::row("drawing: first win screen of a run, painted and presented (" + driver + ")",
               bench::fixed(firstWinMs, 2, "ms"), bench::fixed(coldWinMs, 2, "ms with nothing prepared"),
               bench::ratio(firstWinMs, coldWinMs), "-", "-");
    bench::row("drawing: first load screen of a run, painted and presented (" + driver + ")",
               bench::fixed(firstLoadMs, 2, "ms"), "-", "-", "-", "-");
    for (int i = 0; i < 5; ++i) drawFrame(&worlds[kMaxObjects], kMaxObjects, kMaxPlayers);

    auto setUp = [&](benchmark::internal::Benchmark* b) {
        b->UseRealTime()->Unit(benchmark::kMicrosecond)->MinTime(run.minTime)->Repetitions(run.repetitions);
    };
    setUp(benchmark::RegisterBenchmark("copy_and_flip", copyAndFlip));
    setUp(benchmark::RegisterBenchmark("fill_and_flip", fillAndFlip));
    setUp(benchmark::RegisterBenchmark("frame", frame)->ArgsProduct({{0, 50, 100}, {1, 3, 6}}));
    setUp(benchmark::RegisterBenchmark("frame_whole", frameWhole)->Args({kMaxObjects, kMaxPlayers}));
    setUp(benchmark::RegisterBenchmark("shipped_frame", shippedFrame));
    setUp(benchmark::RegisterBenchmark("background_only", backgroundOnly));
    setUp(benchmark::RegisterBenchmark("objects_only", objectsOnly));
    setUp(benchmark::RegisterBenchmark("players_only", playersOnly));
    setUp(benchmark::RegisterBenchmark("flip_only", flipOnly));
    setUp(benchmark::RegisterBenchmark("update_rects_24", updateRects24));

    const bench::Results results = bench::runBenchmarksWithRepetitions(rest);
    const std::map<std::string, Timing>& medians = results.medians;
    auto reps = [&](const std::string& name, bool cpu) {
        std::vector<double> out;
        auto it = results.repetitions.find(name);
        if (it != results.repetitions.end())
            for (const Timing& t : it->second) out.push_back(cpu ? t.cpuUs : t.realUs);
        return out;
    };
    const Timing* base = nullptr;
    if (auto it = medians.find("copy_and_flip"); it != medians.end()) base = &it->second;
    if (!base) {
        std::fprintf(stderr, "draw_bench: the copy-and-flip baseline did not run (filtered out?)\n");
        clean_up();
        SDL_Quit();
        return 1;
    }
    const std::vector<double> baseWall = reps("copy_and_flip", false), baseCpu = reps("copy_and_flip", true);
    const std::string baseText = bench::withSpread(bench::spreadOf(baseWall), 0, "us copy+flip");
    auto figure = [&](const std::string& label, const std::string& name, bool cpu, const std::string& target,
                      double limit) {
        const std::vector<double> v = reps(name, cpu);
        if (v.empty()) return;
        const std::vector<double> r = ratios(v, cpu ? baseCpu : baseWall);
        const std::string verdict = target == "-" ? "-" : bench::verdict(bench::spreadOf(r).median <= limit);
        bench::row(label + " (" + driver + ")", bench::withSpread(bench::spreadOf(v), 0, "us"),
                   cpu ? bench::withSpread(bench::spreadOf(baseCpu), 0, "us copy+flip CPU") : baseText,
                   bench::ratioSpread(r), target, verdict);
    };
    const std::string full = frameName("frame", kMaxObjects, kMaxPlayers);
    figure("drawing: round frame, 100 objects, 6 players, back to back", full, false, "-", 0);
    figure("drawing: CPU time of that frame", full, true, "-", 0);
    figure("drawing: the same frame, every picture painted and flipped whole",
           frameName("frame_whole", kMaxObjects, kMaxPlayers), false, "-", 0);
    figure("drawing: round frame of the shipped level (" + std::to_string(bench::shippedObjects()) +
               " objects), 6 players",
           "shipped_frame", false, "-", 0);
    figure("drawing: fill+flip, the earlier baseline", "fill_and_flip", false, "-", 0);
    const struct {
        const char* name;
        const char* label;
    } parts[] = {{"background_only", "background copy alone"},
                 {"objects_only", "100 objects painted whole alone"},
                 {"players_only", "6 players painted whole alone"},
                 {"flip_only", "flip alone"},
                 {"update_rects_24", "24 rectangles of 60x70 presented (SDL_UpdateRects)"}};
    for (const auto& part : parts) figure(std::string("drawing: ") + part.label, part.name, false, "-", 0);
    for (int objects : {0, 50, 100})
        for (int players : {1, 3, 6})
            figure("growth: drawing, " + std::to_string(objects) + " objects, " + std::to_string(players) + " players",
                   frameName("frame", objects, players), false, "-", 0);

    // Spaced one per 16 ms, as the client draws.
    const std::map<std::string, Spaced> spaced = spacedRuns(run.repetitions, spacedFrames);
    const Spaced& sRound = spaced.at("round");
    const Spaced& sCopy = spaced.at("copy+flip");
    const Spaced& sFill = spaced.at("fill+flip");
    bench::row("drawing: round frame every 16 ms, wall-clock (" + driver + ")",
               bench::withSpread(bench::spreadOf(sRound.wallUs), 0, "us"),
               bench::withSpread(bench::spreadOf(sCopy.wallUs), 0, "us copy+flip"),
               bench::ratioSpread(ratios(sRound.wallUs, sCopy.wallUs)), "-", "-");
    bench::row("drawing: round frame every 16 ms, CPU time (" + driver + ")",
               bench::withSpread(bench::spreadOf(sRound.cpuUs), 0, "us"),
               bench::withSpread(bench::spreadOf(sCopy.cpuUs), 0, "us copy+flip"),
               bench::ratioSpread(ratios(sRound.cpuUs, sCopy.cpuUs)), "< 1x",
               bench::verdict(bench::spreadOf(ratios(sRound.cpuUs, sCopy.cpuUs)).median < 1.0));
    bench::row("drawing: fill+flip every 16 ms, CPU time (" + driver + ")",
               bench::withSpread(bench::spreadOf(sFill.cpuUs), 0, "us"),
               bench::withSpread(bench::spreadOf(sCopy.cpuUs), 0, "us copy+flip"),
               bench::ratioSpread(ratios(sFill.cpuUs, sCopy.cpuUs)), "-", "-");
    clean_up();
    SDL_Quit();
    return 0;
}
