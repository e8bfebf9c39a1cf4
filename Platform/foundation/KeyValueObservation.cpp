#include <Platform/foundation/KeyValueObservation.h>

#include <Platform/foundation/Exception.h>
#include <Platform/foundation/Log.h>
#include <Platform/foundation/Object.h>

#include <algorithm>
#include <atomic>

namespace platform {

namespace {

uint64_t nextObservationId() {
    static std::atomic<uint64_t> last{0};
    return ++last;
}

// valueForKey for the observation machinery, which runs inside setters: a key that cannot be read
// is logged and reads as null.
Value readKey(const Object& object, const std::string& key) {
    try {
        return object.valueForKey(key);
    } catch (const std::exception& e) {
        logFormat("key-value observing: %s: %s", object.className().c_str(), e.what());
        return Value();
    }
}

}  // namespace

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

KeyValueObservation::~KeyValueObservation() { end(false); }

std::shared_ptr<KeyValueObservation> KeyValueObservation::start(Object& root, const std::string& keyPath, Sink sink,
                                                                Ancestry ancestry) {
    auto rootPointer = root.weak_from_this().lock();
    if (!rootPointer) {
        throw Exception(Exception::InvalidArgument,
                        root.className() + " is not owned by a shared_ptr and cannot be observed");
    }
    std::shared_ptr<KeyValueObservation> observation(
        new KeyValueObservation(keyPath, splitKeyPath(keyPath), std::move(sink), std::move(ancestry)));
    observation->root_ = rootPointer;
    auto levels = observation->bindLevels(rootPointer, 0);
    KeepAlive keepAlive;
    std::lock_guard guard(observation->mutex_);
    observation->registerLevels(levels, 0, keepAlive);
    observation->levels_ = std::move(levels);
    return observation;
}

std::vector<std::shared_ptr<KeyValueObservation>> KeyValueObservation::dependentsOf(Object& object, size_t level) {
    std::vector<std::shared_ptr<KeyValueObservation>> dependents;
    try {
        auto paths = object.keyPathsForValuesAffectingValueForKey(keys_[level]);
        if (paths.empty()) return dependents;
        const auto self = object.weak_from_this();
        const bool cycle = std::any_of(ancestry_.begin(), ancestry_.end(), [&](const auto& entry) {
            return entry.second == keys_[level] && !entry.first.owner_before(self) && !self.owner_before(entry.first);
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
            sink.parent = weak_from_this();
            sink.parentLevel = level;
            dependents.push_back(start(object, path, std::move(sink), ancestry));
        }
    } catch (const std::exception& e) {
        logFormat("key-value observing: %s: keys affecting \"%s\": %s", object.className().c_str(),
                  keys_[level].c_str(), e.what());
    }
    return dependents;
}

std::vector<KeyValueObservation::Level> KeyValueObservation::bindLevels(const std::shared_ptr<Object>& object,
                                                                        size_t from) {
    std::vector<Level> levels;
    std::shared_ptr<Object> current = object;
    for (size_t i = from; i < keys_.size(); ++i) {
        levels.push_back({current, dependentsOf(*current, i)});
        if (i + 1 == keys_.size()) break;
        Value next = readKey(*current, keys_[i]);
        if (!next.isObject()) break;
        current = next.asObject();
    }
    return levels;
}

void KeyValueObservation::registerLevels(const std::vector<Level>& levels, size_t from, KeepAlive& keepAlive) {
    for (size_t i = 0; i < levels.size(); ++i) {
        if (auto object = levels[i].object.lock()) {
            object->addListener(keys_[from + i], shared_from_this(), from + i);
            keepAlive.push_back(std::move(object));
        }
    }
}

std::vector<KeyValueObservation::Level> KeyValueObservation::takeLevelsFrom(size_t from, KeepAlive& keepAlive) {
    std::vector<Level> taken;
    if (levels_.size() <= from) return taken;
    taken.assign(std::make_move_iterator(levels_.begin() + long(from)), std::make_move_iterator(levels_.end()));
    levels_.resize(from);
    for (size_t i = 0; i < taken.size(); ++i) {
        if (auto object = taken[i].object.lock()) {
            object->removeListener(this, from + i);
            keepAlive.push_back(std::move(object));
        }
    }
    ++generation_;
    return taken;
}

void KeyValueObservation::endDependents(std::vector<Level>& levels) {
    for (auto& level : levels) {
        for (auto& dependent : level.dependents) dependent->end(false);
    }
}

void KeyValueObservation::end(bool waitForCallbacks) {
    std::vector<Level> levels;
    KeepAlive keepAlive;
    {
        std::unique_lock lock(mutex_);
        active_ = false;
        levels = takeLevelsFrom(0, keepAlive);
        if (waitForCallbacks) {
            const auto self = std::this_thread::get_id();
            idle_.wait(lock, [&] {
                return std::all_of(running_.begin(), running_.end(), [&](auto id) { return id == self; });
            });
        }
    }
    endDependents(levels);
}

void KeyValueObservation::objectDestroyed() {
    auto self = shared_from_this();
    end(false);
    if (!sink_.callback) return;  // a dependent: its parent goes on
    if (auto root = root_.lock()) root->forgetObservation(this);
}

void KeyValueObservation::rebindAfter(Object& object, size_t level) {
    // Reads the new objects without holding mutex_ (their getters may take locks of their own), then
    // installs them unless another re-binding got in first, in which case it reads again.
    for (;;) {
        uint64_t generation;
        {
            std::lock_guard guard(mutex_);
            if (!active_ || levels_.size() <= level) return;
            generation = generation_;
        }
        Value next = readKey(object, keys_[level]);
        auto fresh = next.isObject() ? bindLevels(next.asObject(), level + 1) : std::vector<Level>();
        std::vector<Level> old;
        KeepAlive keepAlive;
        bool installed = false;
        {
            std::lock_guard guard(mutex_);
            if (active_ && generation == generation_ && levels_.size() > level) {
                old = takeLevelsFrom(level + 1, keepAlive);
                registerLevels(fresh, level + 1, keepAlive);
                std::move(fresh.begin(), fresh.end(), std::back_inserter(levels_));
                ++generation_;
                installed = true;
            }
        }
        endDependents(installed ? old : fresh);
        if (installed) return;
    }
}

Value KeyValueObservation::valueFrom(Object& object, size_t from) const {
    Value value;
    std::shared_ptr<Object> holder;
    Object* current = &object;
    for (size_t i = from; i < keys_.size(); ++i) {
        value = readKey(*current, keys_[i]);
        if (i + 1 == keys_.size()) break;
        if (!value.isObject()) return Value();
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
        if (index < list.size()) elements.push_back(list.at(index));
    }
    return Value(std::move(elements));
}

Value KeyValueObservation::willChange(Object& object, size_t level, KeyValueChangeKind kind,
                                      const std::vector<size_t>& indexes) {
    // The objects after this level are about to be replaced: stop listening to them now, so that one
    // of them dying inside the setter is not taken for the end of the observation. didChange binds
    // the levels again.
    std::vector<Level> detached;
    KeepAlive keepAlive;
    {
        std::lock_guard guard(mutex_);
        if (!active_) return Value();
        detached = takeLevelsFrom(level + 1, keepAlive);
    }
    endDependents(detached);
    if (!sink_.callback) {
        auto parent = sink_.parent.lock();
        auto root = root_.lock();
        if (!parent || !root) return Value();
        return parent->willChange(*root, sink_.parentLevel, KeyValueChangeKind::Setting, {});
    }
    const bool toMany = level + 1 == keys_.size() && kind != KeyValueChangeKind::Setting;
    Value oldValue;
    if (sink_.options.oldValue) {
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

void KeyValueObservation::didChange(Object& object, size_t level, KeyValueChangeKind kind,
                                    const std::vector<size_t>& indexes, const Value& oldValue) {
    {
        std::lock_guard guard(mutex_);
        if (!active_) return;
    }
    if (level + 1 < keys_.size()) rebindAfter(object, level);
    auto root = root_.lock();
    if (!root) return;
    if (!sink_.callback) {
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
        if (!toMany) change.newValue = valueFrom(object, level);
        else if (kind != KeyValueChangeKind::Removal) change.newValue = elementsAt(object, indexes);
    }
    report(*root, change);
}

void KeyValueObservation::reportInitial(Object& root) {
    KeyValueChange change;
    if (sink_.options.newValue) change.newValue = valueFrom(root, 0);
    report(root, change);
}

void KeyValueObservation::report(Object& root, const KeyValueChange& change) {
    const auto self = std::this_thread::get_id();
    {
        std::lock_guard guard(mutex_);
        if (!active_) return;
        running_.push_back(self);
    }
    try {
        sink_.callback(keyPath_, root, change, sink_.context);
    } catch (const std::exception& e) {
        logFormat("key-value observing: observer of \"%s\" on %s threw: %s", keyPath_.c_str(),
                  root.className().c_str(), e.what());
    }
    {
        std::lock_guard guard(mutex_);
        running_.erase(std::find(running_.begin(), running_.end(), self));
    }
    idle_.notify_all();
}

}  // namespace platform
