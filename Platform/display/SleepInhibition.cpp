/*
 * Keeps a map of held reasons by id and switches SDL's screen saver when the map goes from empty
 * to held or back. begin and end change the map under the mutex, then release it before applySoon,
 * because apply locks it again through activeCount.
 */
#include <Platform/display/SleepInhibition.h>

#include <Platform/display/Status.h>
#include <Platform/foundation/Log.h>
#include <Platform/foundation/RunLoop.h>

#include <SDL2/SDL.h>

#include <map>
#include <mutex>

namespace platform::display {

namespace {

std::mutex gMutex;
std::map<uint32_t, std::string> gHeld;
uint32_t gNextID = 1;

void applySoon() {
    if (RunLoop::isMainThread()) SleepInhibition::apply();
    else RunLoop::main().post([] { SleepInhibition::apply(); });
}

}  // namespace

uint32_t SleepInhibition::begin(const std::string& reason) {
    bool first = false;
    uint32_t id = 0;
    {
        std::lock_guard guard(gMutex);
        id = gNextID++;
        // After 4294967295 the counter wraps to 0, which is skipped.
        if (gNextID == 0) gNextID = 1;
        first = gHeld.empty();
        gHeld.emplace(id, reason);
    }
    if (first) applySoon();
    return id;
}

int SleepInhibition::end(uint32_t id) {
    bool last = false;
    {
        std::lock_guard guard(gMutex);
        if (gHeld.erase(id) == 0) return kDisplayBadParameter;
        last = gHeld.empty();
    }
    if (last) applySoon();
    return kDisplaySuccess;
}

size_t SleepInhibition::activeCount() {
    std::lock_guard guard(gMutex);
    return gHeld.size();
}

void SleepInhibition::apply() {
    if (!SDL_WasInit(SDL_INIT_VIDEO)) return;
    // Reads the count when it runs, not when it was posted, so a late call still sets the current
    // state.
    if (activeCount() > 0) SDL_DisableScreenSaver();
    else SDL_EnableScreenSaver();
}

}  // namespace platform::display
