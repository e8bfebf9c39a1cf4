/*
 * Turns kernel key events into button presses using one reading thread and the main run loop. The
 * thread drains the sources, remembers which keys each holds down, and posts every change as a
 * task to the main loop, where buttonChanged keeps the press state and hold timers and report
 * calls the delegate. Only the main thread touches the buttons and the session number; a task
 * carries the number of the session it was read in and is dropped once that session is over.
 * Stopping must join the thread before the descriptor and the sources go, because the loop uses
 * both without a lock.
 */
#include <Platform/hid/RemoteReader.h>

#include <Platform/foundation/Log.h>
#include <Platform/hid/EvdevDevice.h>

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <set>

namespace platform::hid {

namespace {

constexpr int kPlus = 2, kMinus = 4, kMenu = 8, kPlay = 16, kRight = 32, kLeft = 64;
// The largest plain code is 64 and the smallest held one is 2 x 64 = 128, so a held code never
// equals a plain one.
constexpr int kHeldFactor = 64;

}  // namespace

// Several keys share one button, so the result cannot be turned back into a key; readLoop
// therefore remembers kernel codes. It also relies on 0 meaning "skip this key".
int RemoteReader::buttonCodeForKey(unsigned keyCode) {
    switch (keyCode) {
        case KEY_VOLUMEUP: return kPlus;
        case KEY_VOLUMEDOWN: return kMinus;
        case KEY_MENU: return kMenu;
        case KEY_PLAYPAUSE:
        case KEY_PLAY:
        case KEY_ENTER: return kPlay;
        case KEY_FORWARD:
        case KEY_NEXTSONG:
        case KEY_RIGHT: return kRight;
        case KEY_BACK:
        case KEY_PREVIOUSSONG:
        case KEY_LEFT: return kLeft;
        default: return 0;
    }
}

RemoteReader::RemoteReader(std::weak_ptr<RemoteReaderDelegate> delegate, SourceProvider provider)
    : delegate_(std::move(delegate)), provider_(std::move(provider)), shared_(std::make_shared<Shared>()) {
    if (!provider_) provider_ = [] { return EvdevDevice::remoteDevices(); };
    shared_->reader = this;
}

RemoteReader::~RemoteReader() {
    stopListening();
    // Tasks still queued on the main loop own a share of this block and may run after the reader
    // is gone; the null tells them to do nothing.
    shared_->reader = nullptr;
}

void RemoteReader::setExclusive(bool exclusive) {
    exclusive_ = exclusive;
    for (const auto& source : sources_)
        if (!source->setExclusive(exclusive))
            logFormat("hid::RemoteReader: %s cannot be %s: %s", source->name().c_str(),
                      exclusive ? "taken for this process alone" : "given back", std::strerror(errno));
}

void RemoteReader::startListening() {
    if (listening_) return;
    sources_ = provider_();
    if (sources_.empty()) logLine("hid::RemoteReader: no infrared remote found");
    listening_ = true;
    // Applies the stored wish to the sources just opened; a setExclusive call made while stopped
    // only recorded it.
    setExclusive(exclusive_);
    wakeFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wakeFd_ < 0) {
        logFormat("hid::RemoteReader: no wake-up descriptor: %s", std::strerror(errno));
        sources_.clear();
        return;
    }
    // The thread gets its session number by value, so it never reads the shared counter that the
    // main thread changes.
    unsigned long session = ++shared_->session;
    thread_ = std::thread([this, session] { readLoop(session); });
}

void RemoteReader::stopListening() {
    if (!listening_) return;
    listening_ = false;
    // Reports already posted belong to the session that ends here.
    ++shared_->session;
    // There is no thread to wake or join when startListening gave up for want of a wake-up
    // descriptor.
    if (thread_.joinable()) {
        // An eventfd takes writes of exactly eight bytes, hence the 64-bit counter.
        uint64_t one = 1;
        if (write(wakeFd_, &one, sizeof one) < 0) logFormat("hid::RemoteReader: wake-up failed: %s", std::strerror(errno));
        thread_.join();
    }
    if (wakeFd_ >= 0) close(wakeFd_);
    wakeFd_ = -1;
    for (const auto& source : sources_)
        if (exclusive_) source->setExclusive(false);
    sources_.clear();
    endPresses();
}

void RemoteReader::readLoop(unsigned long session) {
    // The buttons each source holds down, by kernel key code, to release those found up after a
    // loss of events.
    std::vector<std::set<unsigned>> down(sources_.size());
    // A lost source is marked, not erased: the main thread also walks sources_, and the positions
    // here must keep matching it.
    std::vector<bool> gone(sources_.size(), false);
    for (;;) {
        std::vector<pollfd> fds = {{wakeFd_, POLLIN, 0}};
        std::vector<size_t> polled;
        for (size_t i = 0; i < sources_.size(); ++i) {
            if (gone[i]) continue;
            fds.push_back({sources_[i]->fileDescriptor(), POLLIN, 0});
            // Maps poll slots back to sources. With sources 0, 1, 2 and 1 gone, polled is {0, 2},
            // and fds[2] belongs to polled[1], source 2; slot 0 is the wake-up descriptor.
            polled.push_back(i);
        }
        if (poll(fds.data(), fds.size(), -1) < 0) {
            if (errno == EINTR) continue;
            logFormat("hid::RemoteReader: poll failed: %s", std::strerror(errno));
            return;
        }
        if (fds[0].revents) return;
        for (size_t p = 0; p < polled.size(); ++p) {
            // Any flag counts, not just POLLIN, so that an error or hang-up also reaches next(),
            // which can answer Gone.
            if (!fds[p + 1].revents) continue;
            size_t i = polled[p];
            EventSource& source = *sources_[i];
            input_event event;
            // Drains the source until Empty or Gone. A break below leaves only the switch, so
            // `more` is what ends the loop.
            for (bool more = true; more;) {
                switch (source.next(event)) {
                    case EventSource::Read::Event:
                        // For EV_KEY the value is 0 for up, 1 for down and 2 for the kernel's
                        // repeat, which must not count as a new press.
                        if (event.type != EV_KEY || event.value == 2) break;
                        if (int button = buttonCodeForKey(event.code)) {
                            if (event.value) down[i].insert(event.code);
                            else down[i].erase(event.code);
                            post(session, button, event.value != 0);
                        }
                        break;
                    case EventSource::Read::Dropped:
                        logFormat("hid::RemoteReader: %s lost events; its keys are read again", source.name().c_str());
                        for (auto key = down[i].begin(); key != down[i].end();) {
                            if (source.isKeyDown(*key)) {
                                ++key;
                                continue;
                            }
                            // The key code is still needed for the report, so the entry is erased
                            // afterwards; erase returns the next one to look at.
                            post(session, buttonCodeForKey(*key), false);
                            key = down[i].erase(key);
                        }
                        break;
                    case EventSource::Read::Gone:
                        logFormat("hid::RemoteReader: %s went away", source.name().c_str());
                        // No up event can follow from a lost device, so its keys are released
                        // here; otherwise their buttons would stay down.
                        for (unsigned key : down[i]) post(session, buttonCodeForKey(key), false);
                        down[i].clear();
                        gone[i] = true;
                        more = false;
                        break;
                    case EventSource::Read::Empty: more = false; break;
                }
            }
        }
    }
}

void RemoteReader::post(unsigned long session, int button, bool down) {
    RunLoop::main().post([shared = shared_, session, button, down] {
        // The check runs on the main thread when the task is executed, not when it is posted, so a
        // stop in between still cancels the report.
        if (shared->reader && shared->session == session) shared->reader->buttonChanged(button, down);
    });
}

void RemoteReader::buttonChanged(int button, bool down) {
    auto found = buttons_.find(button);
    if (down) {
        // A second key of the same button (play and play/pause) changes nothing.
        if (found != buttons_.end()) return;
        Button& pressed = buttons_[button];
        report(button, true);
        pressed.holdTimer = RunLoop::main().scheduleTimer(kHoldDelay, false, [shared = shared_, button] {
            RemoteReader* reader = shared->reader;
            if (!reader) return;
            // Looks the button up again by code, since the press may have ended before the timer's
            // task ran.
            auto still = reader->buttons_.find(button);
            if (still == reader->buttons_.end()) return;
            still->second.held = true;
            // The timer has fired, so a later release must not try to cancel it.
            still->second.holdTimer = 0;
            reader->report(button * kHeldFactor, true);
        });
        return;
    }
    // An up without a press is ignored, such as that of a second key whose button the first key's
    // release already ended.
    if (found == buttons_.end()) return;
    Button released = found->second;
    buttons_.erase(found);
    if (released.holdTimer) RunLoop::main().cancelTimer(released.holdTimer);
    // A short press of play gives 16 down, 16 up; a long one gives 16 down, 1024 down, 1024 up.
    report(released.held ? button * kHeldFactor : button, false);
}

void RemoteReader::report(int code, bool down) {
    if (!listening_) return;
    if (auto delegate = delegate_.lock()) delegate->remoteButtonEvent(code, down, *this);
}

// Drops the presses without reporting them up. The timers must go too, or one could fire during a
// later session and mark a fresh press of the same button as held too early.
void RemoteReader::endPresses() {
    for (const auto& [button, pressed] : buttons_)
        if (pressed.holdTimer) RunLoop::main().cancelTimer(pressed.holdTimer);
    buttons_.clear();
}

}  // namespace platform::hid
