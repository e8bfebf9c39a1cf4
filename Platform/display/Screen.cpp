/*
 * Builds the screen list by joining two sources: SDL gives the order, bounds, names and refresh
 * rates, and RandR gives the ids and the primary mark. The two are matched by equal bounds. A test
 * source, when set, replaces that whole path, and the lookups by id and by profile go through
 * screens() and so follow it too.
 */
#include <Platform/display/Screen.h>

#include <Platform/display/X11Connection.h>

#include <SDL2/SDL.h>

#include <algorithm>
#include <mutex>

namespace platform::display {

namespace {

std::mutex gSourceMutex;
std::function<std::vector<Screen>()> gSource;

std::vector<Screen> screensFromVideo() {
    std::vector<Screen> result;
    if (!SDL_WasInit(SDL_INIT_VIDEO)) return result;
    std::vector<X11Output> outputs;
    if (X11Connection* x = X11Connection::shared()) {
        std::lock_guard guard(x->mutex);
        outputs = x->outputs();
    }
    std::vector<bool> primary;
    int count = SDL_GetNumVideoDisplays();
    for (int i = 0; i < count; ++i) {
        SDL_Rect bounds{};
        if (SDL_GetDisplayBounds(i, &bounds) != 0) continue;
        Screen screen;
        screen.bounds = Rect::make(bounds.x, bounds.y, bounds.w, bounds.h);
        if (const char* name = SDL_GetDisplayName(i)) screen.name = name;
        SDL_DisplayMode mode{};
        if (SDL_GetCurrentDisplayMode(i, &mode) == 0) screen.refreshRate = std::max(mode.refresh_rate, 0);
        auto output = std::find_if(outputs.begin(), outputs.end(),
                                   [&](const X11Output& o) { return o.bounds == screen.bounds; });
        screen.displayID = output != outputs.end() ? DisplayID(output->output) : DisplayID(i + 1);
        primary.push_back(output != outputs.end() && output->primary);
        // A matched output is used up, so two mirrored screens with the same bounds get different
        // ids.
        if (output != outputs.end()) outputs.erase(output);
        result.push_back(std::move(screen));
    }
    // SDL lists the primary screen first already; keep that when RandR names one too.
    auto first = std::find(primary.begin(), primary.end(), true);
    // Moves the primary to the front and keeps the order of the rest: A B C with C primary becomes
    // C A B. Indices agree because primary gets an entry only for screens that reach result.
    if (first != primary.end()) std::rotate(result.begin(), result.begin() + (first - primary.begin()),
                                            result.begin() + (first - primary.begin()) + 1);
    return result;
}

}  // namespace

std::vector<Screen> screens() {
    std::function<std::vector<Screen>()> source;
    {
        std::lock_guard guard(gSourceMutex);
        // Copied so that the source runs without the lock and may call setScreenSourceForTesting
        // itself.
        source = gSource;
    }
    return source ? source() : screensFromVideo();
}

std::optional<Screen> screenWithID(DisplayID displayID) {
    for (Screen& screen : screens())
        if (screen.displayID == displayID) return screen;
    return std::nullopt;
}

Data iccProfileForScreen(const Screen& screen) {
    std::vector<Screen> all = screens();
    auto position = std::find_if(all.begin(), all.end(), [&](const Screen& s) { return s.displayID == screen.displayID; });
    if (position == all.end()) return {};
    X11Connection* x = X11Connection::shared();
    if (!x) return {};
    std::string property = "_ICC_PROFILE";
    // The suffix is the position in the current list, so the second screen reads "_ICC_PROFILE_1".
    if (position != all.begin()) property += "_" + std::to_string(position - all.begin());
    // Taken only after screens() has returned, because that call may lock the same non-recursive
    // mutex.
    std::lock_guard guard(x->mutex);
    return x->rootProperty(property.c_str()).value_or(Data{});
}

void setScreenSourceForTesting(std::function<std::vector<Screen>()> source) {
    std::lock_guard guard(gSourceMutex);
    gSource = std::move(source);
}

}  // namespace platform::display
