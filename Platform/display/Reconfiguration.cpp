/*
 * Keeps a list of callbacks and the last screen list seen, and turns the difference between that
 * list and a fresh one into calls. rereadScreens stores the new list, has screenChanges compare it
 * with the old one, and runs tell over one copy of the callbacks for both rounds. A single mutex
 * guards the callbacks, the token counter and the stored list. It is released before screens() or
 * a callback runs, so a callback may itself add or remove listeners.
 */
#include <Platform/display/Reconfiguration.h>

#include <Platform/foundation/CaughtException.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <utility>

namespace platform::display {

namespace {

struct Listener {
    ListenerToken token;
    ReconfigurationListener callback;
};

std::mutex gMutex;
// Shared ownership lets a snapshot keep a callback alive while it runs, even if it is removed
// meanwhile.
std::vector<std::shared_ptr<Listener>> gListeners;
ListenerToken gNextToken = 1;
// Kept apart from gScreens because an empty list is a valid state to measure from.
bool gHaveScreens = false;
std::vector<Screen> gScreens;

std::vector<std::shared_ptr<Listener>> listenersSnapshot() {
    std::lock_guard guard(gMutex);
    return gListeners;
}

bool isRegistered(const Listener& listener) {
    std::lock_guard guard(gMutex);
    // Comparing addresses is enough: the caller's snapshot still owns the listener, so its address
    // cannot have been reused.
    return std::any_of(gListeners.begin(), gListeners.end(), [&](const auto& l) { return l.get() == &listener; });
}

void tell(const std::vector<std::shared_ptr<Listener>>& listeners, DisplayID displayID, uint32_t flags) {
    for (const auto& listener : listeners) {
        // Asked again before each call, since an earlier callback may have removed this listener
        // after the snapshot was taken.
        if (!isRegistered(*listener)) continue;
        try {
            listener->callback(displayID, flags);
        } catch (...) {
            logCaughtException("a display reconfiguration listener");
        }
    }
}

}  // namespace

ListenerToken addReconfigurationListener(ReconfigurationListener listener) {
    bool first = false;
    ListenerToken token = 0;
    {
        std::lock_guard guard(gMutex);
        token = gNextToken++;
        gListeners.push_back(std::make_shared<Listener>(Listener{token, std::move(listener)}));
        first = !gHaveScreens;
    }
    if (first) {
        std::vector<Screen> current = screens();
        std::lock_guard guard(gMutex);
        // The lock was dropped while reading the screens, so another call may have stored a list
        // by now; that one stays.
        if (!gHaveScreens) {
            gScreens = std::move(current);
            gHaveScreens = true;
        }
    }
    return token;
}

int removeReconfigurationListener(ListenerToken token) {
    std::lock_guard guard(gMutex);
    auto it = std::find_if(gListeners.begin(), gListeners.end(), [&](const auto& l) { return l->token == token; });
    if (it == gListeners.end()) return kDisplayBadParameter;
    gListeners.erase(it);
    return kDisplaySuccess;
}

std::vector<ScreenChange> screenChanges(const std::vector<Screen>& before, const std::vector<Screen>& after) {
    std::vector<ScreenChange> changes;
    auto find = [](const std::vector<Screen>& list, DisplayID id) {
        return std::find_if(list.begin(), list.end(), [&](const Screen& s) { return s.displayID == id; });
    };
    for (const Screen& old : before) {
        auto now = find(after, old.displayID);
        if (now == after.end()) {
            changes.push_back({old.displayID, kDisplayRemoved});
            continue;
        }
        // Flags combine into one change: an origin going from (0, 0) to (1920, 0) together with 60
        // to 144 Hz gives 8 | 16 = 24.
        uint32_t flags = 0;
        if (now->bounds.origin != old.bounds.origin) flags |= kDisplayMoved;
        if (now->bounds.size != old.bounds.size || now->refreshRate != old.refreshRate) flags |= kDisplayModeChanged;
        if (flags) changes.push_back({old.displayID, flags});
    }
    for (const Screen& added : after)
        if (find(before, added.displayID) == before.end()) changes.push_back({added.displayID, kDisplayAdded});
    return changes;
}

void rereadScreens() {
    std::vector<Screen> current = screens();
    std::vector<Screen> previous;
    {
        std::lock_guard guard(gMutex);
        // Stored even when nobody listens, so a listener added later is measured from this list.
        previous = std::exchange(gScreens, current);
        gHaveScreens = true;
    }
    std::vector<ScreenChange> changes = screenChanges(previous, current);
    if (changes.empty()) return;
    auto listeners = listenersSnapshot();
    for (const ScreenChange& change : changes) tell(listeners, change.displayID, kBeginConfiguration);
    for (const ScreenChange& change : changes) tell(listeners, change.displayID, change.flags);
}

}  // namespace platform::display
