/*
 * Maps a transition type to what is built for it: the visual transition, its two audio ramps,
 * whether it needs frame buffers, and its shader. These answers come from one table, filled on
 * first use and only read afterwards, so they take no lock. Separately it keeps the favourites,
 * flags held in memory behind a mutex; changes reach the user defaults only through
 * saveTransitionFavorites, and a reload discards those not saved. Random picks draw on the flags
 * and remember the last pick.
 */
#include <PVCore/render/PVEngineTransitionFactory.h>

#include <PVCore/model/PVTransitionType.h>
#include <PVCore/render/PVEngineApertureTransition.h>
#include <PVCore/render/PVEngineBlindsTransition.h>
#include <PVCore/render/PVEngineBrokenTubeTransition.h>
#include <PVCore/render/PVEngineCubeTransition.h>
#include <PVCore/render/PVEngineCutTransition.h>
#include <PVCore/render/PVEngineDissolveTransition.h>
#include <PVCore/render/PVEngineFadeTransition.h>
#include <PVCore/render/PVEngineFlashTransition.h>
#include <PVCore/render/PVEngineFlipTransition.h>
#include <PVCore/render/PVEngineKeepOutgoingTransition.h>
#include <PVCore/render/PVEnginePixelateTransition.h>
#include <PVCore/render/PVEnginePushTransition.h>
#include <PVCore/render/PVEngineShuffleTransition.h>
#include <PVCore/render/PVEngineSlideTransition.h>
#include <PVCore/render/PVEngineThumbThroughTransition.h>
#include <PVCore/render/PVEngineToppleTransition.h>
#include <PVCore/render/PVEngineTwirlTransition.h>
#include <PVCore/render/PVEngineWipeAngularTransition.h>
#include <PVCore/render/PVEngineWipeCircularTransition.h>
#include <PVCore/render/PVEngineWipeLinearTransition.h>
#include <PVCore/render/PVEngineZoomTransition.h>
#include <VQFoundation/VQLog.h>

#include <Platform/foundation/Exception.h>
#include <Platform/foundation/UserDefaults.h>

#include <array>
#include <chrono>
#include <mutex>
#include <optional>
#include <random>
#include <string>

// The user defaults entry that holds the favourite flags as a list in type order.
const char* const kPVTransitionFavoritesKey = "PVTransitionFavorites";

namespace {

using Transition = std::shared_ptr<PVEngineVisualTransition>;
using Maker = Transition (*)(const std::shared_ptr<PVTransitionItem>&, const std::shared_ptr<PVStageView>&);
using ShaderMaker = std::shared_ptr<VQOpenGLShader> (*)();

struct Ramp {
    platform::Point start, finish;
};

// What the factory makes of one type.
struct TypeEntry {
    // Null for the keep-outgoing slot and the two empty ones, which itemEntry does not hand out.
    Maker make = nullptr;
    bool needsFBO = false;
    ShaderMaker createShader = nullptr;
    std::optional<Ramp> incoming, outgoing;
};

constexpr long kFirstType = PVTransitionTypeKeepOutgoing;
constexpr long kTypeCount = 20;

// One instantiation per class, all with the same signature, so their addresses fit Maker.
template <class T>
Transition makeTransition(const std::shared_ptr<PVTransitionItem>& item, const std::shared_ptr<PVStageView>& view) {
    return platform::make<T>(item, view);
}

template <class T>
TypeEntry entryFor(double rampPoint) {
    TypeEntry entry;
    entry.make = &makeTransition<T>;
    entry.needsFBO = T::needsFBO();
    // A class that declares no createShader of its own, such as PVEngineFlipTransition, takes the
    // inherited one here.
    entry.createShader = &T::createShader;
    entry.incoming = Ramp{{rampPoint, 0}, {1, 1}};
    // With 0.5 the outgoing ramp ends where the incoming one starts. A ramp point of 0 lets both
    // span the whole range, since an outgoing ramp ending at 0 would have no length.
    entry.outgoing = Ramp{{0, 1}, {rampPoint > 0 ? rampPoint : 1.0, 0}};
    return entry;
}

// Types -3..19 by type - kFirstType; -2 and -1 stay empty.
const std::array<TypeEntry, size_t(kTypeCount - kFirstType)>& typeTable() {
    static std::array<TypeEntry, size_t(kTypeCount - kFirstType)> table;
    static std::once_flag once;
    // Concurrent first callers wait here until the table is full, so none sees a half-made entry.
    std::call_once(once, [] {
        auto at = [](long type) -> TypeEntry& { return table[size_t(type - kFirstType)]; };
        // The assignment yields the slot itself, so the changes to cut land in the table.
        TypeEntry& cut = at(PVTransitionTypeCut) = entryFor<PVEngineCutTransition>(0);
        // Both points coincide: the incoming side is at 1 and the outgoing side at 0 from the
        // start.
        cut.incoming = Ramp{{0, 1}, {0, 1}};
        cut.outgoing = Ramp{{0, 0}, {0, 0}};
        at(PVTransitionTypeFade) = entryFor<PVEngineFadeTransition>(0.5);
        at(PVTransitionTypeSlide) = entryFor<PVEngineSlideTransition>(0);
        at(PVTransitionTypePush) = entryFor<PVEnginePushTransition>(0);
        at(PVTransitionTypeTwirl) = entryFor<PVEngineTwirlTransition>(0.5);
        at(PVTransitionTypeZoom) = entryFor<PVEngineZoomTransition>(0);
        at(PVTransitionTypeAperture) = entryFor<PVEngineApertureTransition>(0.5);
        at(PVTransitionTypeDissolve) = entryFor<PVEngineDissolveTransition>(0);
        at(PVTransitionTypeFlip) = entryFor<PVEngineFlipTransition>(0.5);
        at(PVTransitionTypeCube) = entryFor<PVEngineCubeTransition>(0);
        at(PVTransitionTypeShuffle) = entryFor<PVEngineShuffleTransition>(0);
        at(PVTransitionTypeTopple) = entryFor<PVEngineToppleTransition>(0);
        at(PVTransitionTypeThumbThrough) = entryFor<PVEngineThumbThroughTransition>(0);
        at(PVTransitionTypeBlinds) = entryFor<PVEngineBlindsTransition>(0);
        at(PVTransitionTypeLinearWipe) = entryFor<PVEngineWipeLinearTransition>(0);
        at(PVTransitionTypeCircularWipe) = entryFor<PVEngineWipeCircularTransition>(0);
        at(PVTransitionTypeAngularWipe) = entryFor<PVEngineWipeAngularTransition>(0);
        at(PVTransitionTypeFlash) = entryFor<PVEngineFlashTransition>(0.5);
        at(PVTransitionTypePixelate) = entryFor<PVEnginePixelateTransition>(0);
        at(PVTransitionTypeBrokenTube) = entryFor<PVEngineBrokenTubeTransition>(0.67);
        // Gets no maker and no ramps, as its type lies below the range an item may hold.
        TypeEntry& keep = at(PVTransitionTypeKeepOutgoing);
        keep.needsFBO = PVEngineKeepOutgoingTransition::needsFBO();
    });
    return table;
}

// The entry of a type an item may hold (0..19); none otherwise.
const TypeEntry* itemEntry(long type) {
    // Keeping out the negative types lets callers use make unchecked: the slots from 0 to 19 all
    // have one.
    if (type < PVTransitionTypeCut || type >= kTypeCount) return nullptr;
    return &typeTable()[size_t(type - kFirstType)];
}

const TypeEntry* itemEntry(const std::shared_ptr<PVTransitionItem>& item) {
    return item ? itemEntry(long(item->type())) : nullptr;
}

std::shared_ptr<PVEngineAudioTransition> rampOf(const std::optional<Ramp>& ramp) {
    return ramp ? platform::make<PVEngineAudioTransition>(ramp->start, ramp->finish) : nullptr;
}

// The favourites, the last random pick and the generator.
struct Favorites {
    std::mutex mutex;
    std::vector<bool> entries;
    // Not among the types drawn, so the first pick excludes nothing.
    long lastRandomType = PVTransitionTypeRandom;
    std::minstd_rand generator;
};

// The caller holds the mutex, except in favorites(), where nobody else can reach the object yet.
// Leaves at least kTypeCount entries: a stored list of 3 gains 17 true ones, and a longer list
// keeps its extra entries.
void loadLocked(Favorites& favorites) {
    favorites.entries.clear();
    platform::Value stored = platform::UserDefaults::standard().objectForKey(kPVTransitionFavoritesKey);
    if (stored.isArray()) {
        // The whole list is checked before an entry is taken, so a mixed one is not used in part.
        bool numbers = true;
        for (const platform::Value& entry : stored.asArray()) numbers = numbers && entry.isNumber();
        if (numbers)
            for (const platform::Value& entry : stored.asArray()) favorites.entries.push_back(entry.boolValue());
        else
            VQLog("The stored transition favourites are not a list of numbers: all types count as favourites");
    } else if (!stored.isNull()) {
        VQLog("The stored transition favourites are not a list: all types count as favourites");
    }
    while (favorites.entries.size() < size_t(kTypeCount)) favorites.entries.push_back(true);
}

Favorites& favorites() {
    // Made once, under the language's guard for local statics, and not deleted, so it stays usable
    // while other statics are destroyed at exit.
    static Favorites* shared = [] {
        auto* made = new Favorites;
        made->generator.seed(unsigned(std::chrono::system_clock::now().time_since_epoch().count()));
        loadLocked(*made);
        return made;
    }();
    return *shared;
}

}  // namespace

// ---- Favourites and random picks ----

void PVEngineTransitionFactory::setFavorite(bool favorite, long type) {
    Favorites& state = favorites();
    std::lock_guard lock(state.mutex);
    if (type < 0 || size_t(type) >= state.entries.size())
        throw platform::Exception(platform::Exception::Range,
                                  "No favourite entry for transition type " + std::to_string(type));
    state.entries[size_t(type)] = favorite;
}

// A type without an entry counts as a favourite here, whereas setFavorite throws for it.
bool PVEngineTransitionFactory::isFavoriteForType(long type) {
    Favorites& state = favorites();
    std::lock_guard lock(state.mutex);
    return type < 0 || size_t(type) >= state.entries.size() || state.entries[size_t(type)];
}

void PVEngineTransitionFactory::loadTransitionFavorites() {
    Favorites& state = favorites();
    std::lock_guard lock(state.mutex);
    loadLocked(state);
}

void PVEngineTransitionFactory::saveTransitionFavorites() {
    platform::Array values;
    {
        // The lock covers just the copy, so the defaults are written without holding it.
        Favorites& state = favorites();
        std::lock_guard lock(state.mutex);
        for (bool entry : state.entries) values.emplace_back(entry);
    }
    platform::UserDefaults::standard().set(platform::Value(std::move(values)), kPVTransitionFavoritesKey);
}

long PVEngineTransitionFactory::randomTransitionTypeLimitedToFavorites(bool limited) {
    Favorites& state = favorites();
    std::lock_guard lock(state.mutex);
    std::vector<long> candidates;
    for (long type = 0; type < kTypeCount; ++type)
        if (!limited || size_t(type) >= state.entries.size() || state.entries[size_t(type)]) candidates.push_back(type);
    // Happens only when limited to favourites with none marked; the remembered last pick stays as
    // it was.
    if (candidates.empty()) return PVTransitionTypeDissolve;
    // A lone candidate is returned even if it was also the last pick.
    long pick = candidates.front();
    if (candidates.size() > 1) {
        // Draw among the candidates other than the last pick: the same as drawing until it differs.
        std::erase(candidates, state.lastRandomType);
        // Each type occurs once among two or more candidates, so at least one is left after the
        // erase and the range is valid: from 1, 4 and 7 with 4 picked last, the draw is between 1
        // and 7.
        pick = candidates[std::uniform_int_distribution<size_t>(0, candidates.size() - 1)(state.generator)];
    }
    state.lastRandomType = pick;
    return pick;
}

// ---- Makers ----

std::shared_ptr<PVEngineVisualTransition> PVEngineTransitionFactory::visualTransitionForTransitionItem(
    const std::shared_ptr<PVTransitionItem>& transitionItem, const std::shared_ptr<PVStageView>& stageView) {
    // The result is null both for no item and for a type outside 0 to 19.
    const TypeEntry* entry = itemEntry(transitionItem);
    return entry ? entry->make(transitionItem, stageView) : nullptr;
}

std::shared_ptr<PVEngineAudioTransition> PVEngineTransitionFactory::incomingAudioTransitionForTransitionItem(
    const std::shared_ptr<PVTransitionItem>& transitionItem) {
    // No item gives the flat transition, whereas an item with an unknown type gives null.
    if (!transitionItem) return PVEngineAudioTransition::flatTransition();
    const TypeEntry* entry = itemEntry(transitionItem);
    return entry ? rampOf(entry->incoming) : nullptr;
}

std::shared_ptr<PVEngineAudioTransition> PVEngineTransitionFactory::outgoingAudioTransitionForTransitionItem(
    const std::shared_ptr<PVTransitionItem>& transitionItem) {
    if (!transitionItem) return PVEngineAudioTransition::flatTransition();
    const TypeEntry* entry = itemEntry(transitionItem);
    return entry ? rampOf(entry->outgoing) : nullptr;
}

bool PVEngineTransitionFactory::transitionNeedsFBO(const std::shared_ptr<PVTransitionItem>& transitionItem) {
    const TypeEntry* entry = itemEntry(transitionItem);
    return entry && entry->needsFBO;
}

std::shared_ptr<VQOpenGLShader> PVEngineTransitionFactory::createTransitionShaderForType(long type) {
    // Goes by type alone, so a program can be made before an item uses it.
    const TypeEntry* entry = itemEntry(type);
    return entry && entry->createShader ? entry->createShader() : nullptr;
}
