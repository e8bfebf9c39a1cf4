#pragma once
// NotificationCenter: loose coupling by named notifications.
//
// An observer gives a name (empty: every name), an optional sender and a callback. A post calls
// every matching observer synchronously on the posting thread, in the order they were added.
// The sender filter compares objects by identity (it does not keep the sender alive) and other
// values by equality (a slide index 3 matches a post with 3).
//
// Thread-safe. After removeObserver returns, the observer is not called again, and no call of it
// is still running on another thread (so the callback's captured state may be destroyed); removal
// from inside the observer's own callback does not wait for that call. Callbacks may post, add and
// remove observers. Two callbacks that remove each other from two threads at once would wait on each
// other: don't.
#include <Platform/foundation/Value.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

struct Notification {
    std::string name;
    Value object;
    Dictionary userInfo;
};

class NotificationCenter {
public:
    using Callback = std::function<void(const Notification&)>;
    using ObserverToken = uint64_t;  // 0 is never a token

    static NotificationCenter& defaultCenter();

    NotificationCenter() = default;
    NotificationCenter(const NotificationCenter&) = delete;
    NotificationCenter& operator=(const NotificationCenter&) = delete;
    ~NotificationCenter();

    // `name` empty: every name; `object` null: every sender.
    ObserverToken addObserverForName(std::string name, const Value& object, Callback callback);
    // Removing an unknown or already removed token does nothing.
    void removeObserver(ObserverToken token);

    void postNotification(const Notification& notification);
    void postNotificationName(std::string name, Value object = {}, Dictionary userInfo = {});

private:
    struct Observer;
    std::mutex mutex_;
    std::vector<std::shared_ptr<Observer>> observers_;
    ObserverToken nextToken_ = 1;
};

}  // namespace platform
