/*
 * Keeps the state of the typed address, the recent addresses and the servers found by broadcast,
 * and merges the last two into the rows of a list. Each poll sends the requests that are due,
 * passes answers to take, ages what stayed silent, and rebuilds the list to see whether anything
 * shown changed. The probe an answer arrives on matters: only the broadcast probe can add a LAN
 * server. Times are the caller's millisecond ticks, compared by unsigned subtraction so that a
 * wrap of the counter does no harm.
 */
#include "finder.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <system_error>

namespace menu {
namespace {

bool isIPv4(const std::string& text) {
    in_addr a{};
    return text.size() <= 15 && inet_pton(AF_INET, text.c_str(), &a) == 1;
}

// The recent file's addresses, newest first: valid, distinct, at most kMaxRecent.
std::vector<std::string> readRecent(const std::string& path) {
    std::vector<std::string> out;
    if (path.empty()) return out;
    std::ifstream in(path);
    std::string line;
    // Reads at most 64 lines, so a huge file without enough valid addresses cannot hold up the
    // caller. A missing file gives an empty list.
    for (int lines = 0; lines < 64 && std::getline(in, line); ++lines) {
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
        if (isIPv4(line) && std::find(out.begin(), out.end(), line) == out.end()) out.push_back(line);
        if (static_cast<int>(out.size()) == Finder::kMaxRecent) break;
    }
    return out;
}

bool sameStatus(const udp_status& a, const udp_status& b) {
    return std::strcmp(a.name, b.name) == 0 && a.players == b.players && a.capacity == b.capacity &&
           a.running == b.running;
}

// Order counts, and statuses are compared only for answered entries, since in the other states the
// status is not current.
bool sameEntries(const std::vector<ServerEntry>& a, const std::vector<ServerEntry>& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i].address != b[i].address || a[i].onLan != b[i].onLan || a[i].recent != b[i].recent ||
            a[i].reach != b[i].reach || (a[i].reach == Reach::Answered && !sameStatus(a[i].status, b[i].status)))
            return false;
    return true;
}

}  // namespace

Finder::Finder(uint16_t port, std::string recentPath) : port_(port), recentPath_(std::move(recentPath)) {
    probe_ = udp_status_probe_open();
    lanProbe_ = udp_status_probe_open();
    for (const std::string& a : readRecent(recentPath_)) {
        Asked r;
        r.address = a;
        r.reach = Reach::Asking;
        recent_.push_back(r);
    }
    // Lists the recent addresses before the first poll; they stand as Asking although their
    // requests only go out there.
    entries_ = listed();
}

Finder::~Finder() {
    udp_status_probe_close(probe_);
    udp_status_probe_close(lanProbe_);
}

std::string Finder::defaultRecentPath() {
    const char* config = std::getenv("XDG_CONFIG_HOME");
    // Only an absolute path is accepted: an empty or relative value falls through to HOME, and
    // then to no file at all.
    if (config && config[0] == '/') return std::string(config) + "/crate-scramble/recent";
    const char* home = std::getenv("HOME");
    if (home && home[0] == '/') return std::string(home) + "/.config/crate-scramble/recent";
    return {};
}

// An Answered or NoAnswer state is kept while the new request is out, so a refresh does not make
// the display flicker back to Asking.
void Finder::ask(Asked& a, Uint32 now) {
    a.askedAt = now;
    a.asked = true;
    if (a.reach == Reach::NotAddress) a.reach = Reach::Asking;
    // A request that cannot go out (no route) is an unanswered one.
    if (probe_) udp_status_ask(probe_, a.address.c_str(), port_);
}

void Finder::fieldChanged(const char* text, Uint32 now) {
    const std::string typed = text ? text : "";
    // Unchanged text keeps its state and its request timing instead of starting over.
    if (typed == field_.address) return;
    field_ = Asked{};
    field_.address = typed;
    if (!isIPv4(typed)) return;
    // What the list knows is shown at once; the field's own answer follows.
    for (const auto* list : {&lan_, &recent_})
        for (const Asked& known : *list)
            if (known.address == typed && known.reach == Reach::Answered) {
                // The answer keeps its original time, so a copied state expires by its true age
                // and not from the moment of typing.
                field_.reach = Reach::Answered;
                field_.status = known.status;
                field_.answeredAt = known.answeredAt;
            }
    ask(field_, now);
}

// One answer may update the field, a recent address and a LAN server together, as each holds its
// own copy of the state.
void Finder::take(const udp_status& answer, bool toBroadcast, Uint32 now) {
    if (answer.port != port_) return;
    auto apply = [&](Asked& a) {
        a.reach = Reach::Answered;
        a.status = answer;
        a.answeredAt = now;
    };
    if (field_.address == answer.address) apply(field_);
    for (Asked& r : recent_)
        if (r.address == answer.address) apply(r);
    auto on = [&](const Asked& l) { return l.address == answer.address; };
    auto it = std::find_if(lan_.begin(), lan_.end(), on);
    if (it != lan_.end()) {
        apply(*it);
    } else if (toBroadcast) {
        Asked l;
        l.address = answer.address;
        l.asked = true;
        l.askedAt = lanAskedAt_;
        apply(l);
        lan_.push_back(l);
        std::sort(lan_.begin(), lan_.end(), [](const Asked& a, const Asked& b) {
            return ntohl(inet_addr(a.address.c_str())) < ntohl(inet_addr(b.address.c_str()));
        });
    }
}

bool Finder::poll(Uint32 now) {
    // Taken before anything is sent or received, so that the end of the call can tell whether the
    // field changed.
    const Reach fieldBefore = field_.reach;
    const udp_status statusBefore = field_.status;
    // Asked at tick 0xFFFFFF00 and polled at 0x100, the difference is 512 ms despite the wrap.
    if (field_.asked && now - field_.askedAt >= kRefreshMs) ask(field_, now);
    for (Asked& r : recent_)
        if (!r.asked || now - r.askedAt >= kRefreshMs) ask(r, now);
    if (lanProbe_ && (!lanAsked_ || now - lanAskedAt_ >= kRefreshMs)) {
        udp_status_ask_lan(lanProbe_, port_);
        lanAsked_ = true;
        lanAskedAt_ = now;
    }
    udp_status answer{};
    // At most 64 answers are taken from each probe per call, so a stream of them cannot stall a
    // frame.
    for (int i = 0; probe_ && i < 64 && udp_status_receive(probe_, 0, &answer) == 1; ++i) take(answer, false, now);
    for (int i = 0; lanProbe_ && i < 64 && udp_status_receive(lanProbe_, 0, &answer) == 1; ++i) take(answer, true, now);

    // An address asked and not answered in time, or answered once and silent
    // since (the server went away), has no answer.
    auto settle = [now](Asked& a) {
        if (!a.asked) return;
        if (a.reach == Reach::Asking && now - a.askedAt >= kAnswerWaitMs) a.reach = Reach::NoAnswer;
        // Silence for 3000 ms, one refresh period plus the wait for its reply, ends an Answered
        // state; a single late reply within that time does not.
        if (a.reach == Reach::Answered && now - a.answeredAt >= kRefreshMs + kAnswerWaitMs) a.reach = Reach::NoAnswer;
    };
    settle(field_);
    for (Asked& r : recent_) settle(r);
    // LAN servers are not settled like the others: they stay Answered until they have been silent
    // for more than 7000 ms, then go.
    lan_.erase(std::remove_if(lan_.begin(), lan_.end(),
                              [&](const Asked& l) { return now - l.answeredAt > kLanKeepMs; }),
               lan_.end());

    std::vector<ServerEntry> now_listed = listed();
    bool changed = field_.reach != fieldBefore ||
                   (field_.reach == Reach::Answered && !sameStatus(field_.status, statusBefore));
    if (!sameEntries(now_listed, entries_)) {
        entries_ = std::move(now_listed);
        changed = true;
    }
    return changed;
}

// LAN servers are added first, so an address in both lists gives one row with the LAN state,
// marked recent too. With 3 LAN servers and 3 other recent addresses, the oldest recent one finds
// the 5 rows full and is left out.
std::vector<ServerEntry> Finder::listed() const {
    std::vector<ServerEntry> out;
    auto add = [&](const Asked& a, bool onLan) {
        for (ServerEntry& e : out)
            if (e.address == a.address) {
                e.recent = e.recent || !onLan;
                return;
            }
        // Checked after the search for a duplicate, so a full list can still have a row marked as
        // recent.
        if (static_cast<int>(out.size()) == kMaxEntries) return;
        ServerEntry e;
        e.address = a.address;
        e.onLan = onLan;
        e.recent = !onLan;
        e.reach = a.reach;
        e.status = a.status;
        out.push_back(e);
    };
    for (const Asked& l : lan_) add(l, true);
    for (const Asked& r : recent_) add(r, false);
    return out;
}

int Finder::pick(const char* fieldText, int direction) const {
    const int n = static_cast<int>(entries_.size());
    if (n == 0) return -1;
    const std::string typed = fieldText ? fieldText : "";
    // The ends do not wrap: in a list of 3, Down from index 2 stays at 2.
    for (int i = 0; i < n; ++i)
        if (entries_[static_cast<size_t>(i)].address == typed) return std::clamp(i + direction, 0, n - 1);
    return direction > 0 ? 0 : n - 1;
}

// Rewrites the file with this address first and the others in their old order. With 8 stored, a
// new address pushes out the last, while one already there just moves up. The list held in memory
// is not touched.
bool Finder::remember(const char* address) {
    const std::string a = address ? address : "";
    if (!isIPv4(a) || recentPath_.empty()) return false;
    std::vector<std::string> list{a};
    for (const std::string& r : readRecent(recentPath_))
        if (r != a && static_cast<int>(list.size()) < kMaxRecent) list.push_back(r);
    std::error_code ec;
    const std::filesystem::path path(recentPath_);
    std::filesystem::create_directories(path.parent_path(), ec);
    // The new list goes to a file beside the old one and then replaces it by rename, so a failed
    // write leaves the old list intact.
    const std::string temporary = recentPath_ + ".new";
    {
        // The inner scope closes the file before the rename. A file that did not open also fails
        // the flush test, which covers a directory that could not be created.
        std::ofstream out(temporary, std::ios::trunc);
        for (const std::string& r : list) out << r << '\n';
        if (!out.flush()) return false;
    }
    std::filesystem::rename(temporary, path, ec);
    return !ec;
}

}  // namespace menu
