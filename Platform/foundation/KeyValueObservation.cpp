/*
 * Observes a key path by listening on each object along it, one level per key. A will-change
 * detaches the levels after the changed one and reads the old value; the did-change binds them
 * again and reports through the sink's callback. Keys that depend on other keys get dependents,
 * observations without a callback that pass their changes to the parent's level. mutex_ guards the
 * levels, the active flag, the generation and the list of running callbacks. Getters and callbacks
 * run outside it, so binding numbers and the generation show whether the levels changed meanwhile.
 */
#include <Platform/foundation/KeyValueObservation.h>

#include <Platform/foundation/CaughtException.h>
#include <Platform/foundation/Exception.h>
#include <Platform/foundation/Log.h>
#include <Platform/foundation/Object.h>
#include <Platform/foundation/detail/SameOwner.h>

#include <algorithm>
#include <atomic>
#include <utility>

namespace platform {

namespace {

uint64_t nextObservationId() {
    static std::atomic<uint64_t> last{0};
    // The increment comes first, so ids start at 1 and 0 stays free for the default
    // ObservationToken, which identifies nothing.
    return ++last;
}

// valueForKey for the observation machinery, which runs inside setters: a key that cannot be read
// is logged and reads as null.
Value readKey(const Object& object, const std::string& key) {
    try {
        return object.valueForKey(key);
    } catch (...) {
        logCaughtException("key-value observing of " + object.className() + ", reading \"" + key + "\"");
        return Value();
    }
}

}  // namespace

// Splits at the dots: "a.b" gives "a" and "b". An empty path, a dot at either end or two dots in a
// row leave an empty key and throw, so the result holds at least one key.
std::vector<std::string> KeyValueObservation::splitKeyPath(const std::string& keyPath) {
    std::vector<std::string> keys;
    size_t start = 0;
    for (;;) {
        size_t dot = keyPath.find('.', start);
        std::string key = keyPath.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
        if (key.empty()) throw Exception(Exception::InvalidArgument, "empty key in the key path \"" + keyPath + "\"");
        keys.push_back(std::move(key));
        if (dot == std::string::npos) return keys;
        start = dot + 1;
    }
}

KeyValueObservation::KeyValueObservation(std::string keyPath, std::vector<std::string> keys, Sink sink,
                                         Ancestry ancestry)
    : id_(nextObservationId()), keyPath_(std::move(keyPath)), keys_(std::move(keys)), sink_(std::move(sink)),
      ancestry_(std::move(ancestry)) {}

// end must not call shared_from_this, because it also runs here, when no shared owner is left.
KeyValueObservation::~KeyValueObservation() { end(false); }

// Creates the observation, installs level 0 on the root and then binds the rest of the path. A
// malformed key path throws before any listener is added.
std::shared_ptr<KeyValueObservation> KeyValueObservation::start(Object& root, const std::string& keyPath, Sink sink,
                                                                Ancestry ancestry) {
    auto rootPointer = root.weak_from_this().lock();
    if (!rootPointer) {
        throw Exception(Exception::InvalidArgument,
                        root.className() + " is not owned by a shared_ptr and cannot be observed");
    }
    // A shared_ptr must own the observation before the next steps, since dependentsOf uses
    // weak_from_this and installLevel uses shared_from_this.
    std::shared_ptr<KeyValueObservation> observation(
        new KeyValueObservation(keyPath, splitKeyPath(keyPath), std::move(sink), std::move(ancestry)));
    observation->root_ = rootPointer;
    auto dependents = observation->dependentsOf(*rootPointer, 0);
    KeepAlive keepAlive;
    uint64_t binding;
    {
        std::lock_guard guard(observation->mutex_);
        binding = observation->installLevel(rootPointer, std::move(dependents), keepAlive);
    }
    observation->bindAfter(0, binding);
    return observation;
}

// Starts one observation on the same object for each path that affects the key at this level. Call
// it without mutex_ held, because it asks the object for the paths. If starting one fails, the
// dependents already started are still returned.
std::vector<std::shared_ptr<KeyValueObservation>> KeyValueObservation::dependentsOf(Object& object, size_t level) {
    std::vector<std::shared_ptr<KeyValueObservation>> dependents;
    try {
        auto paths = object.keyPathsForValuesAffectingValueForKey(keys_[level]);
        if (paths.empty()) return dependents;
        const auto self = object.weak_from_this();
        // The ancestry lists the object and key pairs that led here. If "a" and "b" affect each
        // other, observing "a" starts a dependent on "b", which starts one on "a"; that one finds
        // its own pair in the list and stops.
        const bool cycle = std::any_of(ancestry_.begin(), ancestry_.end(), [&](const auto& entry) {
            return entry.second == keys_[level] && detail::sameOwner(entry.first, self);
        });
        if (cycle) {
            logFormat("key-value observing: %s: the keys affecting \"%s\" form a cycle; not followed",
                      object.className().c_str(), keys_[level].c_str());
            return dependents;
        }
        Ancestry ancestry = ancestry_;
        ancestry.emplace_back(self, keys_[level]);
        for (const auto& path : paths) {
            Sink sink;
            // The parent owns its dependents through its levels, so the link back is weak to avoid
            // an ownership cycle.
            sink.parent = weak_from_this();
            sink.parentLevel = level;
            dependents.push_back(start(object, path, std::move(sink), ancestry));
        }
    } catch (...) {
        logCaughtException("key-value observing of " + object.className() + ", keys affecting \"" + keys_[level] +
                           "\"");
    }
    return dependents;
}

// Appends the next level and starts listening on its object. The caller holds mutex_ and has made
// the dependents beforehand. The new level's index is the current number of levels, so levels are
// installed in path order without gaps.
uint64_t KeyValueObservation::installLevel(const std::shared_ptr<Object>& object,
                                           std::vector<std::shared_ptr<KeyValueObservation>> dependents,
                                           KeepAlive& keepAlive) {
    const size_t level = levels_.size();
    const uint64_t binding = ++lastBinding_;
    // Changes to these keys can alter the value at this level: the key itself and the first key of
    // each dependent's path. bindAfter asks the object whether one of them is changing.
    std::vector<std::string> changingKeys{keys_[level]};
    for (const auto& dependent : dependents) changingKeys.push_back(dependent->keys_.front());
    levels_.push_back({object, std::move(dependents), binding, std::move(changingKeys)});
    object->addListener(keys_[level], shared_from_this(), level);
    // The caller declares keepAlive outside its lock, so a last reference is dropped after mutex_
    // is released. An object dying under the lock would lead to objectDestroyed, which takes
    // mutex_ again.
    keepAlive.push_back(object);
    ++generation_;
    return binding;
}

bool KeyValueObservation::isBoundAt(const Object& object, size_t level) const {
    if (level >= levels_.size()) return false;
    return detail::sameOwner(levels_[level].object, object.weak_from_this());
}

// Binding numbers are not reused, so a level that was removed and bound again, even to the same
// object, no longer matches the old number.
bool KeyValueObservation::isBinding(size_t level, uint64_t binding) const {
    return level < levels_.size() && levels_[level].binding == binding;
}

// Cuts off the levels from this index on and removes their listeners, with mutex_ held by the
// caller. The levels are returned so that the caller can end their dependents after unlocking.
// When there is nothing to cut, the generation stays as it is.
std::vector<KeyValueObservation::Level> KeyValueObservation::takeLevelsFrom(size_t from, KeepAlive& keepAlive) {
    std::vector<Level> taken;
    if (levels_.size() <= from) return taken;
    taken.assign(std::make_move_iterator(levels_.begin() + long(from)), std::make_move_iterator(levels_.end()));
    levels_.resize(from);
    for (size_t i = 0; i < taken.size(); ++i) {
        if (auto object = taken[i].object.lock()) {
            // Index i counts within the taken part; the listener was added under the full level
            // number.
            object->removeListener(this, from + i);
            keepAlive.push_back(std::move(object));
        }
    }
    ++generation_;
    return taken;
}

void KeyValueObservation::endDependents(std::vector<Level>& levels) {
    for (auto& level : levels) endDependents(level.dependents);
}

// Call this without this observation's mutex_ held: ending a dependent takes the dependent's own
// lock and cuts its levels in turn.
void KeyValueObservation::endDependents(std::vector<std::shared_ptr<KeyValueObservation>>& dependents) {
    for (auto& dependent : dependents) dependent->end(false);
}

// Stops the observation and answers whether this call was the one that stopped it; a repeated call
// gets false. With waitForCallbacks it returns only once no other thread is inside the callback.
bool KeyValueObservation::end(bool waitForCallbacks) {
    std::vector<Level> levels;
    KeepAlive keepAlive;
    bool wasActive;
    {
        std::unique_lock lock(mutex_);
        wasActive = std::exchange(active_, false);
        levels = takeLevelsFrom(0, keepAlive);
        if (waitForCallbacks) {
            const auto self = std::this_thread::get_id();
            idle_.wait(lock, [&] {
                // Entries of the calling thread do not count, so a callback can end its own
                // observation without waiting for itself.
                return std::all_of(running_.begin(), running_.end(), [&](auto id) { return id == self; });
            });
        }
    }
    endDependents(levels);
    return wasActive;
}

void KeyValueObservation::objectDestroyed() {
    // Keeps this observation alive to the end of the method, even if forgetObservation drops
    // another reference to it.
    auto self = shared_from_this();
    if (!end(false)) return;      // already ended: removed, or its root went first
    if (!sink_.callback) return;  // a dependent: its parent goes on
    bool callbackRunsElsewhere;
    {
        // While its callback still runs on another thread the observation stays listed on its root,
        // so that removeObserver finds it and waits for the callback to finish.
        std::lock_guard guard(mutex_);
        const auto current = std::this_thread::get_id();
        callbackRunsElsewhere =
            std::any_of(running_.begin(), running_.end(), [&](auto id) { return id != current; });
    }
    if (!callbackRunsElsewhere) {
        if (auto root = root_.lock()) root->forgetObservation(this);
    }
    if (!sink_.ended) return;
    try {
        sink_.ended();
    } catch (...) {
        logCaughtException("key-value observer of \"" + keyPath_ + "\", told of its end");
    }
}

// Binds the levels after the given one, reading each key to find the next object. It stops at the
// last key, at a value that is not an object, or when the level no longer has the expected
// binding. It also stops while a change of the key is in progress, since the matching did-change
// calls it again.
void KeyValueObservation::bindAfter(size_t level, uint64_t binding) {
    // Getters and dependents are never called with mutex_ held: they may take locks of their own.
    while (level + 1 < keys_.size()) {
        std::shared_ptr<Object> object;
        std::vector<std::string> changingKeys;
        uint64_t generation;
        {
            std::lock_guard guard(mutex_);
            if (!active_ || !isBinding(level, binding)) return;
            object = levels_[level].object.lock();
            changingKeys = levels_[level].changingKeys;
            // Remembered so that the install step can tell whether the levels changed while the
            // getter ran without the lock.
            generation = generation_;
        }
        if (!object) return;  // dying: its destruction ends the observation
        // A will-change that began before this level listened is seen here; one that begins after it
        // changes the generation.
        if (object->isChangingValueForAnyKey(changingKeys)) return;
        Value read = readKey(*object, keys_[level]);
        std::shared_ptr<Object> next = read.isObject() ? read.asObject() : nullptr;
        auto dependents = next ? dependentsOf(*next, level + 1) : std::vector<std::shared_ptr<KeyValueObservation>>();
        std::vector<Level> replaced;
        KeepAlive keepAlive;
        uint64_t nextBinding = 0;
        bool installed;
        {
            std::lock_guard guard(mutex_);
            // The value read is used only if the observation is active, this level is still the
            // same binding and no level changed since the snapshot. Otherwise a stale object could
            // be put on the path.
            installed = active_ && isBinding(level, binding) && generation == generation_;
            if (installed) {
                replaced = takeLevelsFrom(level + 1, keepAlive);
                if (next) nextBinding = installLevel(next, std::move(dependents), keepAlive);
            }
        }
        endDependents(replaced);
        if (!installed) {
            // The levels changed since the read: the top of the loop stops when another thread took
            // this level over (that thread binds what follows), and reads again otherwise.
            endDependents(dependents);
            continue;
        }
        if (!next) return;
        ++level;
        binding = nextBinding;
    }
}

// Reads the rest of the path starting at the object of level from. With keys a, b, c and from 1,
// it reads b on the object and c on the result. A value before the last key that is not an object
// makes the whole result null.
Value KeyValueObservation::valueFrom(Object& object, size_t from) const {
    Value value;
    std::shared_ptr<Object> holder;
    Object* current = &object;
    for (size_t i = from; i < keys_.size(); ++i) {
        value = readKey(*current, keys_[i]);
        if (i + 1 == keys_.size()) break;
        if (!value.isObject()) return Value();
        // current is a plain pointer; holder owns its object while value is overwritten by the
        // next read.
        holder = value.asObject();
        current = holder.get();
    }
    return value;
}

Value KeyValueObservation::elementsAt(Object& object, const std::vector<size_t>& indexes) const {
    Value list = readKey(object, keys_.back());
    if (!list.isArray()) return Value();
    Array elements;
    for (size_t index : indexes) {
        // Indexes past the end are skipped, so the result can be shorter than the list of indexes:
        // {1, 5} on three elements gives one.
        if (index < list.size()) elements.push_back(list.at(index));
    }
    return Value(std::move(elements));
}

// Handles the announcement before a change at one level and answers the old value, which didChange
// later takes as its argument. The answer is null when the observation has ended, the object is no
// longer at this level, or old values were not asked for.
Value KeyValueObservation::willChange(Object& object, size_t level, KeyValueChangeKind kind,
                                      const std::vector<size_t>& indexes) {
    // The objects after this level are about to be replaced: stop listening to them now, so that one
    // of them dying inside the setter is not taken for the end of the observation. didChange binds
    // the levels again.
    std::vector<Level> detached;
    KeepAlive keepAlive;
    {
        std::lock_guard guard(mutex_);
        if (!active_ || !isBoundAt(object, level)) return Value();
        detached = takeLevelsFrom(level + 1, keepAlive);
        // takeLevelsFrom leaves the generation alone when no later level was bound, so it is
        // raised here in any case.
        ++generation_;  // a binding that read before this must read again
    }
    endDependents(detached);
    // A dependent has no observer of its own. Its root is the object at the parent's level, so the
    // change goes up as a setting of the parent's key there, and the parent's old value comes
    // back.
    if (!sink_.callback) {
        auto parent = sink_.parent.lock();
        auto root = root_.lock();
        if (!parent || !root) return Value();
        return parent->willChange(*root, sink_.parentLevel, KeyValueChangeKind::Setting, {});
    }
    // Indexes describe the observed value only at the last key. A list change at an earlier key is
    // reported as a setting of the whole value.
    const bool toMany = level + 1 == keys_.size() && kind != KeyValueChangeKind::Setting;
    Value oldValue;
    if (sink_.options.oldValue) {
        // An insertion has no old elements, so its old value stays null.
        if (!toMany) oldValue = valueFrom(object, level);
        else if (kind != KeyValueChangeKind::Insertion) oldValue = elementsAt(object, indexes);
    }
    if (sink_.options.prior) {
        if (auto root = root_.lock()) {
            KeyValueChange change;
            change.kind = toMany ? kind : KeyValueChangeKind::Setting;
            if (toMany) change.indexes = indexes;
            change.oldValue = oldValue;
            change.isPrior = true;
            report(*root, change);
        }
    }
    return oldValue;
}

// Binds the new objects first and reports second, so the later levels are already listened to when
// the callback runs. A dependent passes the change on to its parent instead of reporting.
void KeyValueObservation::didChange(Object& object, size_t level, KeyValueChangeKind kind,
                                    const std::vector<size_t>& indexes, const Value& oldValue) {
    uint64_t binding;
    {
        // A change announced on an object that another thread has meanwhile taken off the path is
        // not a change of the observed value, and its later levels must not be bound.
        std::lock_guard guard(mutex_);
        if (!active_ || !isBoundAt(object, level)) return;
        binding = levels_[level].binding;
    }
    bindAfter(level, binding);
    auto root = root_.lock();
    if (!root) return;
    if (!sink_.callback) {
        // oldValue came from the parent's willChange, so it already describes the parent's key
        // path.
        if (auto parent = sink_.parent.lock())
            parent->didChange(*root, sink_.parentLevel, KeyValueChangeKind::Setting, {}, oldValue);
        return;
    }
    const bool toMany = level + 1 == keys_.size() && kind != KeyValueChangeKind::Setting;
    KeyValueChange change;
    change.kind = toMany ? kind : KeyValueChangeKind::Setting;
    if (toMany) change.indexes = indexes;
    change.oldValue = oldValue;
    if (sink_.options.newValue) {
        // A removal leaves no new elements to read, so its new value stays null.
        if (!toMany) change.newValue = valueFrom(object, level);
        else if (kind != KeyValueChangeKind::Removal) change.newValue = elementsAt(object, indexes);
    }
    report(*root, change);
}

// Binds the later levels again as didChange does, but neither calls the observer nor tells a
// parent.
void KeyValueObservation::didChangeUnannounced(Object& object, size_t level) {
    uint64_t binding;
    {
        std::lock_guard guard(mutex_);
        if (!active_ || !isBoundAt(object, level)) return;
        binding = levels_[level].binding;
    }
    bindAfter(level, binding);
}

void KeyValueObservation::reportInitial(Object& root) {
    KeyValueChange change;
    // Without the newValue option the initial call still happens, with a null value.
    if (sink_.options.newValue) change.newValue = valueFrom(root, 0);
    report(root, change);
}

void KeyValueObservation::report(Object& root, const KeyValueChange& change) {
    const auto self = std::this_thread::get_id();
    {
        std::lock_guard guard(mutex_);
        if (!active_) return;
        // Added under the same lock as the active check: end either prevents this call or finds
        // the thread listed and can wait for it.
        running_.push_back(self);
    }
    try {
        // Runs without mutex_, so the callback may change objects or end this observation. An
        // exception is logged, and the thread is still taken off the list below.
        sink_.callback(keyPath_, root, change, sink_.context);
    } catch (...) {
        logCaughtException("key-value observer of \"" + keyPath_ + "\" on " + root.className());
    }
    {
        std::lock_guard guard(mutex_);
        // Removes one entry only: a callback that causes another report on the same thread has
        // listed that thread twice.
        running_.erase(std::find(running_.begin(), running_.end(), self));
    }
    idle_.notify_all();
}

}  // namespace platform
