#pragma once
// VQObserverHelper: a registrar of what one object observes. It registers the observations, removes
// them again (all of one observed object, one key path, or everything), and, while observing is
// suspended process-wide, holds change messages back for the observing object to replay on resume.
//
// The change messages go to the observing object's observeValueForKeyPath. Its change handler calls
// queueObserveValueForKeyPath instead of acting while isSuspended() is true; the last resume posts
// "VQObserverHelperResumeNotification" and every registrar replays its queue, oldest first, on the
// posting thread.
//
// Records hold the observed objects and the observing object weakly: registering never keeps them
// alive, and an observed PVObject or document that is destroyed drops its records (each record's
// removal block on the object goes with the record). A queued message holds its object until it is
// replayed, so the replay never meets a destroyed object; ending an observation drops its queued
// messages, and after cleanup nothing is queued or replayed any more. Thread-safe.
#include <PVCore/model/PVObject.h>

#include <Platform/foundation/KeyValueChange.h>
#include <Platform/foundation/NotificationCenter.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

class VQObserverHelper : public PVObject {
public:
    static constexpr const char* ResumeNotification = "VQObserverHelperResumeNotification";

    // A registrar for `observingObject`, listening for the resume notification on the default centre.
    static std::shared_ptr<VQObserverHelper> make(const std::shared_ptr<PVObject>& observingObject);
    ~VQObserverHelper() override;

    // Registers the observing object as observer of `keyPath` of `object` with the options and the
    // context, and records it. When `object` keeps will-dealloc blocks (a PVObject or a PVDocument), its
    // destruction removes its records.
    // A null object or an empty key path does nothing.
    void observeKeyPath(const std::string& keyPath, const std::shared_ptr<platform::Object>& object, void* context,
                        platform::ObservingOptions options = {});
    // Ends every recorded observation of `object` (null does nothing) and drops their queued messages.
    void removeObserversForObject(const platform::Object* object);
    // Ends the first recorded observation of `keyPath` of `object` and drops its queued messages.
    void removeObservedKeyPath(const std::string& keyPath, const platform::Object* object);
    // Stops listening for notifications, ends every observation and drops the queued messages; from
    // then on messages are neither queued nor replayed (observing again works).
    void cleanup();
    // Ends every recorded observation and drops the records.
    void cleanupKVO();

    // Process-wide suspension of change handling; suspensions nest. A resume without a matching
    // suspend is logged and leaves the count at 0.
    static void suspend();
    static void resume();
    static bool isSuspended();

    // Holds a change message back until the next resume; nothing after cleanup.
    void queueObserveValueForKeyPath(const std::string& keyPath, platform::Object* object,
                                     const platform::KeyValueChange* change, void* context);
    // Sends the queued messages to the observing object, oldest first, and empties the queue.
    void _executeQueuedMessages();

    size_t countOfQueuedMessages() const;
    size_t countOfObservations() const;

    explicit VQObserverHelper(const std::shared_ptr<PVObject>& observingObject);

private:
    struct Record {
        std::weak_ptr<platform::Object> object;
        const platform::Object* identity;
        std::string keyPath;
        void* context;
        platform::ObservationToken token;
        PVObject::WillDeallocToken removalBlock;  // on the observed object; 0 when it keeps none
    };
    struct QueuedMessage {
        std::string keyPath;
        std::shared_ptr<platform::Object> object;
        std::optional<platform::KeyValueChange> change;
        void* context;
    };

    void initWithObservingObject();
    static void endObservations(const std::vector<Record>& records);
    // Called with mutex_ held: takes out the queued messages of the removed records, except those
    // that a record still kept would receive alike (same object, key path and context). The caller
    // drops them after unlocking: the last reference to an object may go with them.
    std::vector<QueuedMessage> takeQueuedMessagesOf(const std::vector<Record>& removed);

    const std::weak_ptr<PVObject> observingObject_;
    platform::NotificationCenter::ObserverToken resumeToken_ = 0;

    mutable std::mutex mutex_;  // guards the lists; never held while observers or messages run
    std::vector<Record> kvoObservers_;
    std::vector<QueuedMessage> queuedMessages_;
    bool cleanedUp_ = false;

    static std::atomic<long> sSuspendCount;
};
