// screenshots [--out DIR] [--map PATH]
// Draws the start menu (showing a server of its own on loopback, found through the
// status query, as the one recent address), a frame of the level with six players, the load screen and the
// win screen off-screen (SDL's dummy video driver) with the game's own libraries and
// writes them as menu.png, game.png, loading.png and win.png into DIR (default
// docs/screenshots). PATH defaults to levels/map1.dat; both are relative to the working
// directory, the repository root. Exit code 0 when all four were written, 1 when one
// could not be, 2 for a bad command line.
//
// The pictures are drawn as player 1 sees them: the tool opens a session with a
// server of its own on 127.0.0.1 (a free port), so that the drawing library marks
// player 1 as the local player, and the win screen follows two won rounds of team 1
// and one of team 0.
#include <SDL.h>
#include <png.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "graphics/draw.h"
#include "graphics/graphics.h"
#include "graphics/map.h"
#include "graphics/structure.h"
#include "menu.h"
#include "network/udp_protocol.h"

namespace {

// Draws the menu as a player sees it with one server around: a transport server
// of this process on 127.0.0.1 (on a port of its own, so that no real server on
// the network shows up), named and with two players in a round, as the one recent
// address. Waits up to 2 s for its answers.
void drawMenuWithAServer() {
    menu::AddressField field = menu::presetField("127.0.0.1");
    udp_server_config config{};
    config.bind_ip = "127.0.0.1";
    udp_server* server = udp_server_open(&config);
    char recent[] = "/tmp/screenshots-recent.XXXXXX";
    const int fd = mkstemp(recent);
    if (fd >= 0) {
        const char line[] = "127.0.0.1\n";
        if (write(fd, line, sizeof line - 1) < 0) std::fprintf(stderr, "screenshots: %s: cannot write\n", recent);
        close(fd);
    }
    udp_server_set_status(server, "Attic LAN", 2, 1);
    {
        menu::Finder finder(udp_server_port(server), fd >= 0 ? recent : "");
        finder.fieldChanged(field.text, SDL_GetTicks());
        for (const Uint32 until = SDL_GetTicks() + 2000; SDL_GetTicks() < until;) {
            udp_event event{};
            if (server) udp_server_poll(server, 5, &event);
            finder.poll(SDL_GetTicks());
            if (finder.fieldReach() == menu::Reach::Answered && !finder.entries().empty() &&
                finder.entries()[0].reach == menu::Reach::Answered)
                break;
        }
        menu::drawFrame(SDL_GetVideoSurface(), menu::View{&field, true, menu::Notice::None, &finder, false});
    }
    udp_server_close(server);
    if (fd >= 0) unlink(recent);
}

bool writePng(const std::string& path) {
    SDL_Surface* screen = SDL_GetVideoSurface();
    if (!screen) return false;
    std::vector<png_byte> rgb(static_cast<size_t>(screen->w) * screen->h * 3);
    if (SDL_MUSTLOCK(screen)) SDL_LockSurface(screen);
    const int bpp = screen->format->BytesPerPixel;
    for (int y = 0; y < screen->h; ++y)
        for (int x = 0; x < screen->w; ++x) {
            const Uint8* p = static_cast<const Uint8*>(screen->pixels) + y * screen->pitch + x * bpp;
            Uint32 value = 0;
            std::memcpy(&value, p, static_cast<size_t>(std::min(bpp, 4)));
            Uint8* out = &rgb[(static_cast<size_t>(y) * screen->w + x) * 3];
            SDL_GetRGB(value, screen->format, &out[0], &out[1], &out[2]);
        }
    if (SDL_MUSTLOCK(screen)) SDL_UnlockSurface(screen);
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = static_cast<png_uint_32>(screen->w);
    image.height = static_cast<png_uint_32>(screen->h);
    image.format = PNG_FORMAT_RGB;
    if (!png_image_write_to_file(&image, path.c_str(), 0, rgb.data(), 0, nullptr)) {
        std::fprintf(stderr, "screenshots: cannot write %s: %s\n", path.c_str(), image.message);
        return false;
    }
    std::printf("wrote %s\n", path.c_str());
    return true;
}

bool overlaps(const box& a, const box& b) {
    return a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height;
}

// Stands six players (teams alternating, as a round sets them up) on the tops of
// platforms and crates spread across the level, where they touch nothing.
void placePlayers(world& w) {
    std::vector<int> tops;
    for (int i = 0; i < kMaxObjects; ++i) {
        const object& o = w.objects[i];
        if ((o.property == OBJECT_SOLID || o.property == OBJECT_CRATE) && o.box.width >= 40 && o.box.height > 0 &&
            o.box.y >= 70)
            tops.push_back(i);
    }
    std::sort(tops.begin(), tops.end(), [&w](int a, int b) { return w.objects[a].box.x < w.objects[b].box.x; });
    int placed = 0;
    const float spots[] = {0.5f, 0.15f, 0.85f, 0.3f, 0.7f};
    for (size_t pass = 0; pass < 3 && placed < kMaxPlayers; ++pass)
        for (size_t k = 0; k < tops.size() && placed < kMaxPlayers; ++k) {
            const size_t n = tops.size();
            const box& surface = w.objects[tops[(k * 7 + pass * 3) % n]].box;
            for (float spot : spots) {
                box b{surface.x + static_cast<int>((surface.width - 40) * spot), surface.y - 40, 40, 40, 2, 2};
                bool free = b.x >= 0 && b.x + 40 <= kScreenWidth;
                for (int i = 0; i < kMaxObjects && free; ++i)
                    if (w.objects[i].box.width > 0 && w.objects[i].box.height > 0 && overlaps(b, w.objects[i].box))
                        free = false;
                for (int p = 0; p < placed && free; ++p) {
                    box wider = w.players[p].box;
                    wider.x -= 24;
                    wider.width += 48;
                    if (overlaps(b, wider)) free = false;
                }
                if (!free) continue;
                player& who = w.players[placed];
                who.id = placed + 1;
                who.team = placed % 2 == 0 ? 1 : 0;
                who.box = b;
                ++placed;
                break;
            }
        }
}

// A server of the transport on a free loopback port, polled on a thread of its own,
// and one session with it: the local player 1 for the drawing library.
class LocalPlayer {
public:
    LocalPlayer() {
        udp_server_config config{};
        config.port = 0;
        config.bind_ip = "127.0.0.1";
        server_ = udp_server_open(&config);
        if (!server_) return;
        poller_ = std::thread([this] {
            while (!stop_) {
                udp_event event{};
                udp_server_poll(server_, 10, &event);
            }
        });
        char ip[] = "127.0.0.1";
        open_ = connect_session(&session_, ip, udp_server_port(server_), 0) == 0;
    }
    ~LocalPlayer() {
        if (open_) end_session(&session_);
        stop_ = true;
        if (poller_.joinable()) poller_.join();
        if (server_) udp_server_close(server_);
    }
    uint32_t id() const { return open_ ? session_.client_id : 0; }

private:
    udp_server* server_ = nullptr;
    std::atomic<bool> stop_{false};
    std::thread poller_;
    connection_data session_{};
    bool open_ = false;
};

}  // namespace

int main(int argc, char** argv) {
    std::string outDir = "docs/screenshots", mapPath = "levels/map1.dat";
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if ((arg == "--out" || arg == "--map") && i + 1 < argc) {
            (arg == "--out" ? outDir : mapPath) = argv[++i];
        } else {
            std::fprintf(stderr, "screenshots: unknown argument '%s'\nusage: screenshots [--out DIR] [--map PATH]\n",
                         argv[i]);
            return 2;
        }
    }
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    if (SDL_Init(SDL_INIT_NOPARACHUTE) < 0) {
        std::fprintf(stderr, "screenshots: SDL did not start: %s\n", SDL_GetError());
        return 1;
    }
    initGraphics();
    if (!SDL_GetVideoSurface()) {
        std::fprintf(stderr, "screenshots: no video surface\n");
        return 1;
    }
    bool ok = true;
    LocalPlayer local;
    if (local.id() == 0) std::fprintf(stderr, "screenshots: no session on 127.0.0.1: no player is marked as local\n");

    drawMenuWithAServer();
    ok = writePng(outDir + "/menu.png") && ok;

    static world w{};
    const bool mapped = mapLoad(&w, mapPath.c_str()) == 0;
    if (mapped) {
        placePlayers(w);
        SDL_Color objects = {0, 0, 255, 0}, players = {0, 255, 255, 0};
        startDraw();
        drawBackground(kScreenWidth, kScreenHeight);
        drawObjects(&w, kMaxObjects, &objects);
        drawPlayers(&w, kMaxPlayers, &players);
        endDraw();
        ok = writePng(outDir + "/game.png") && ok;
    } else {
        std::fprintf(stderr, "screenshots: the level %s did not load: game.png not written\n", mapPath.c_str());
        ok = false;
    }

    startDraw();
    drawLoadScr(kScreenWidth, kScreenHeight);
    endDraw();
    ok = writePng(outDir + "/loading.png") && ok;

    for (int team : {1, 0, 1}) {
        startDraw();
        drawWinScr(kScreenWidth, kScreenHeight, team);
        endDraw();
    }
    ok = writePng(outDir + "/win.png") && ok;

    clean_up();
    SDL_Quit();
    return ok ? 0 : 1;
}
