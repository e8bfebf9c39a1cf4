/*
 * Two lists under one mutex, the observations made and the change messages held back, work with a
 * process-wide suspend count. Registration calls the observed object first and records the
 * observation afterwards. Ending observations runs the other way round: records leave the list
 * under the lock, and the observed objects are called once it is released. The resume that brings
 * the count to 0 posts a notification, and the block each helper registered for it swaps the queue
 * out and replays it. Helpers have to come from make, because that block is set up only there.
 */
#include <PVCore/model/VQObserverHelper.h>

#include <Platform/foundation/Exception.h>
#include <VQFoundation/VQLog.h>

#include <algorithm>
#include <utility>

std::atomic<long> VQObserverHelper::sSuspendCount{0};

std::shared_ptr<VQObserverHelper> VQObserverHelper::make(const std::shared_ptr<PVObject>& observingObject) {
    // Construction takes two steps because shared_from_this() works only once a shared pointer
    // owns the helper, which is not yet so inside the constructor.
    auto helper = platform::make<VQObserverHelper>(observingObject);
    helper->initWithObservingObject();
    return helper;
}

VQObserverHelper::VQObserverHelper(const std::shared_ptr<PVObject>& observingObject)
    : observingObject_(observingObject) {
    if (!observingObject) {
        throw platform::Exception(platform::Exception::InvalidArgument, "VQObserverHelper needs an observing object");
    }
}

VQObserverHelper::~VQObserverHelper() { cleanup(); }

void VQObserverHelper::initWithObservingObject() {
    // The block captures the helper weakly. A strong capture would let the notification centre
    // keep the helper alive, so the destructor that unregisters the block would not run.
    std::weak_ptr<VQObserverHelper> helper = std::static_pointer_cast<VQObserverHelper>(shared_from_this());
    auto token = platform::NotificationCenter::defaultCenter().addObserverForName(
        ResumeNotification, {}, [helper](const platform::Notification&) {
            if (auto strong = helper.lock()) strong->_executeQueuedMessages();
        });
    std::lock_guard guard(mutex_);
    resumeToken_ = token;
}

void VQObserverHelper::observeKeyPath(const std::string& keyPath, const std::shared_ptr<platform::Object>& object,
                                      void* context, platform::ObservingOptions options) {
    if (!object || keyPath.empty()) return;
    // The mutex is not held here, so a handler that runs during addObserver can call
    // queueObserveValueForKeyPath without deadlock. The handler reaches the observing object
    // directly and not through this helper, so it is the observing object that has to check
    // isSuspended().
    auto token = object->addObserver(
        keyPath, options,
        [observing = observingObject_](const std::string& path, platform::Object& observed,
                                       const platform::KeyValueChange& change, void* changeContext) {
            if (auto strong = observing.lock()) strong->observeValueForKeyPath(path, &observed, &change, changeContext);
        },
        context);
    std::weak_ptr<VQObserverHelper> helper = std::static_pointer_cast<VQObserverHelper>(shared_from_this());
    // The address is only compared, never dereferenced: while the object is being destroyed its
    // weak pointers no longer lock, but its records can still be found by identity. Two key paths
    // on one object add two blocks; the first to run removes both records and the second finds
    // nothing.
    const WillDeallocToken removalBlock = addWillDeallocBlockToObject(*object, [helper, identity = object.get()] {
        if (auto strong = helper.lock()) strong->removeObserversForObject(identity);
    });
    std::lock_guard guard(mutex_);
    kvoObservers_.push_back({object, object.get(), keyPath, context, token, removalBlock});
}

void VQObserverHelper::removeObserversForObject(const platform::Object* object) {
    if (!object) return;
    // Both vectors outlive the locked scope on purpose. Releasing a queued message may destroy its
    // object, whose removal block calls this method again and would lock the same mutex a second
    // time.
    std::vector<Record> removed;
    std::vector<QueuedMessage> dropped;
    {
        std::lock_guard guard(mutex_);
        // A stable partition keeps the remaining records in registration order, which
        // removeObservedKeyPath relies on to find the oldest match.
        auto firstRemoved = std::stable_partition(kvoObservers_.begin(), kvoObservers_.end(),
                                                  [&](const Record& r) { return r.identity != object; });
        std::move(firstRemoved, kvoObservers_.end(), std::back_inserter(removed));
        kvoObservers_.erase(firstRemoved, kvoObservers_.end());
        dropped = takeQueuedMessagesOf(removed);
    }
    endObservations(removed);
}

void VQObserverHelper::removeObservedKeyPath(const std::string& keyPath, const platform::Object* object) {
    std::vector<Record> removed;
    std::vector<QueuedMessage> dropped;
    {
        std::lock_guard guard(mutex_);
        // The context is not compared. If the same key path was registered twice, one call ends
        // the older observation and leaves the other in place.
        auto it = std::find_if(kvoObservers_.begin(), kvoObservers_.end(),
                               [&](const Record& r) { return r.identity == object && r.keyPath == keyPath; });
        if (it == kvoObservers_.end()) return;
        removed.push_back(std::move(*it));
        kvoObservers_.erase(it);
        dropped = takeQueuedMessagesOf(removed);
    }
    endObservations(removed);
}

// The removed records must already be out of kvoObservers_, since that list now decides what is
// kept. With two equal records for one object, key path and context, removing one leaves the queue
// untouched and removing the second drops the messages. A message without an object matches no
// record, because a recorded identity is never null.
std::vector<VQObserverHelper::QueuedMessage> VQObserverHelper::takeQueuedMessagesOf(
    const std::vector<Record>& removed) {
    auto sameObservation = [](const Record& record, const QueuedMessage& message) {
        return message.object.get() == record.identity && message.keyPath == record.keyPath &&
               message.context == record.context;
    };
    auto isDropped = [&](const QueuedMessage& message) {
        const bool ofRemoved = std::any_of(removed.begin(), removed.end(),
                                           [&](const Record& r) { return sameObservation(r, message); });
        const bool ofKept = std::any_of(kvoObservers_.begin(), kvoObservers_.end(),
                                        [&](const Record& r) { return sameObservation(r, message); });
        return ofRemoved && !ofKept;
    };
    // Stable again, so the messages that stay are still replayed oldest first.
    auto firstDropped = std::stable_partition(queuedMessages_.begin(), queuedMessages_.end(),
                                              [&](const QueuedMessage& m) { return !isDropped(m); });
    std::vector<QueuedMessage> dropped(std::make_move_iterator(firstDropped),
                                       std::make_move_iterator(queuedMessages_.end()));
    queuedMessages_.erase(firstDropped, queuedMessages_.end());
    return dropped;
}

void VQObserverHelper::cleanup() {
    platform::NotificationCenter::ObserverToken token;
    std::vector<QueuedMessage> dropped;  // released after the lock: the objects they hold may go
    {
        std::lock_guard guard(mutex_);
        // Taking the token out means that a second cleanup, such as the destructor's after an
        // explicit call, does not hand the same token back twice.
        token = std::exchange(resumeToken_, 0);
        dropped.swap(queuedMessages_);
        // Set in the same locked section that empties the queue: a message arriving from another
        // thread is either swapped out here or refused by queueObserveValueForKeyPath.
        cleanedUp_ = true;
    }
    platform::NotificationCenter::defaultCenter().removeObserver(token);
    cleanupKVO();
}

void VQObserverHelper::cleanupKVO() {
    std::vector<Record> removed;
    {
        std::lock_guard guard(mutex_);
        removed.swap(kvoObservers_);
    }
    endObservations(removed);
}

// Call without mutex_ held. The temporary strong reference keeps the object alive through both
// calls, but may turn out to be the last one, and the object's destruction can then run removal
// blocks that lock the mutex.
void VQObserverHelper::endObservations(const std::vector<Record>& records) {
    // An observed object that is gone has ended its observations itself (and run its blocks).
    for (const auto& record : records) {
        if (auto object = record.object.lock()) {
            object->removeObserver(record.token);
            removeWillDeallocBlockFromObject(*object, record.removalBlock);
        }
    }
}

void VQObserverHelper::suspend() { sSuspendCount.fetch_add(1); }

void VQObserverHelper::resume() {
    long count = sSuspendCount.load();
    // A failed exchange reloads `count`, so the check against 0 is repeated with the current value
    // and racing resumes cannot push the count below 0.
    do {
        if (count <= 0) {
            VQLog("%s resume was called too often (did not match suspend)...", "VQObserverHelper::resume");
            return;
        }
    } while (!sSuspendCount.compare_exchange_weak(count, count - 1));
    // `count` still holds the value before the decrement. Going from 2 to 1 posts nothing; going
    // from 1 to 0 posts once, from the thread that made that step.
    if (count == 1) platform::NotificationCenter::defaultCenter().postNotificationName(ResumeNotification);
}

bool VQObserverHelper::isSuspended() { return sSuspendCount.load() > 0; }

void VQObserverHelper::queueObserveValueForKeyPath(const std::string& keyPath, platform::Object* object,
                                                   const platform::KeyValueChange* change, void* context) {
    // The message owns its object and a copy of the change, so it does not depend on the caller's
    // pointers at replay. An object that no shared pointer owns gives null here, and the replay
    // then passes null.
    QueuedMessage message{keyPath, object ? object->weak_from_this().lock() : nullptr,
                          change ? std::optional(*change) : std::nullopt, context};
    std::lock_guard guard(mutex_);
    if (cleanedUp_) return;  // `message` and the object it holds go after the lock
    queuedMessages_.push_back(std::move(message));
}

void VQObserverHelper::_executeQueuedMessages() {
    // The queue is swapped out so that handlers run without the lock. A message they queue during
    // the replay lands in the fresh queue and waits for the next one.
    std::vector<QueuedMessage> messages;
    {
        std::lock_guard guard(mutex_);
        if (cleanedUp_) return;
        messages.swap(queuedMessages_);
    }
    // One strong reference covers the whole loop. If the observing object is gone, the messages
    // taken out are discarded.
    auto observing = observingObject_.lock();
    if (!observing) return;
    for (const auto& message : messages) {
        observing->observeValueForKeyPath(message.keyPath, message.object.get(),
                                          message.change ? &*message.change : nullptr, message.context);
    }
}

size_t VQObserverHelper::countOfQueuedMessages() const {
    std::lock_guard guard(mutex_);
    return queuedMessages_.size();
}

size_t VQObserverHelper::countOfObservations() const {
    std::lock_guard guard(mutex_);
    return kvoObservers_.size();
}
