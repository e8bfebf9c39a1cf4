#pragma once
// PVEngineTransitionFactory: turns a slide's transition item into the engine's objects for it: the
// visual transition of the item's type, the volume ramps sound follows across it, whether it needs
// the stage view's frame buffers and the program of its type. One table per type, set up once.
// It also keeps the user's favourite types (in the user defaults under "PVTransitionFavorites")
// and picks random types, never the same one twice in a row when two or more are allowed.
//
// Threads: the makers are stateless and run on any thread (the engine asks on its frame thread,
// item builders on theirs, the stage view under its context). The favourites and the last random
// pick sit behind one mutex; the random generator is the factory's own, behind it too.
#include <PVCore/model/PVTransitionItem.h>
#include <PVCore/render/PVEngineAudioTransition.h>
#include <PVCore/render/PVEngineVisualTransition.h>

#include <memory>
#include <vector>

class PVStageView;
class VQOpenGLShader;

// The user-defaults key of the favourite transition types.
extern const char* const kPVTransitionFavoritesKey;

class PVEngineTransitionFactory {
public:
    // ---- Favourites and random picks ----

    // Replaces the type's entry (not saved); a type outside the entries throws the platform's
    // range exception.
    static void setFavorite(bool favorite, long type);
    // True for a negative type or one beyond the entries, else the entry.
    static bool isFavoriteForType(long type);
    // Reads the stored array again (anything but an array of numbers counts as none, logged) and
    // pads it with true to 20 entries; a longer one keeps all its entries.
    static void loadTransitionFavorites();
    // Stores the entries in the standard user defaults.
    static void saveTransitionFavorites();
    // A type 0..19 (favourites only when limited) other than the last pick; Dissolve when none is
    // allowed (the last pick unchanged); the only candidate when just one is allowed.
    static long randomTransitionTypeLimitedToFavorites(bool limited);

    // ---- Makers ----

    // A new transition of the item's type on the view; none without an item or for a type outside
    // 0..19 (the engine makes its end-of-show transition itself).
    static std::shared_ptr<PVEngineVisualTransition> visualTransitionForTransitionItem(
        const std::shared_ptr<PVTransitionItem>& transitionItem, const std::shared_ptr<PVStageView>& stageView);
    // The volume ramps of sound across the item's transition: coming in (silence to full) and going
    // out (full to silence), over the part of the transition its type shows; a cut switches at
    // once. Without an item, the flat ramp; none for a type outside 0..19.
    static std::shared_ptr<PVEngineAudioTransition> incomingAudioTransitionForTransitionItem(
        const std::shared_ptr<PVTransitionItem>& transitionItem);
    static std::shared_ptr<PVEngineAudioTransition> outgoingAudioTransitionForTransitionItem(
        const std::shared_ptr<PVTransitionItem>& transitionItem);
    // Whether the item's transition draws through the stage's frame buffers: every type 1..19, not
    // the cut (0), nothing outside 0..19 or without an item.
    static bool transitionNeedsFBO(const std::shared_ptr<PVTransitionItem>& transitionItem);
    // A new program for a type drawn with one (the caller owns it); none for the others and for
    // any type outside 0..19. Under the stage view's context.
    static std::shared_ptr<VQOpenGLShader> createTransitionShaderForType(long type);
};
