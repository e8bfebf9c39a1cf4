#pragma once
// PVSettings: the slideshow's settings, one per document (its `settings`, whose parent is the
// document): the stage size in pixels and colour, the background and foreground layer images with
// their transforms and opacities, the loop flag, the information-window flag, the author and show
// texts that title tokens show, the snippet description and the muted audio tracks.
//
// New settings take their values from user defaults ("defaultWidth" and the others below),
// registered once at the class's first use. Setters ignore an equal value and record undo where
// the class says; none tests a lock or asks for an update. Values read from a dictionary or an
// archive are stored as they are (a width of 0 stays 0): users clamp where they divide.
//
// Threads: every field is atomic storage (objects are swapped whole), so the engine and the
// renderer read the settings on their threads while the main thread edits them.
#include <PVCore/document/PVMediaFileRef.h>
#include <PVCore/model/PVColor.h>
#include <PVCore/model/PVModelElement.h>
#include <PVCore/model/PVSnippetInfo.h>
#include <PVCore/model/PVTransform.h>

#include <Platform/foundation/Color.h>
#include <Platform/foundation/Geometry.h>
#include <Platform/foundation/Synchronized.h>
#include <Platform/foundation/UserDefaults.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class PVSettings : public PVModelElement {
public:
    ~PVSettings() override;

    // New settings whose document and parent are both the document.
    static std::shared_ptr<PVSettings> settingsWithDocument(const std::shared_ptr<PVDocument>& document);

    // ---- Where the system-dependent defaults come from ----

    // The user's full name (nothing when the system gives none) and the current year in local time.
    // Empty functions stand for the system's: the name field of the user's account entry up to its
    // first comma, and the local calendar year. Setting them (tests do) registers the defaults that
    // depend on them again.
    struct Environment {
        std::function<std::optional<std::string>()> fullUserName;
        std::function<int()> currentYear;
    };
    static void setEnvironment(Environment environment);

    // ---- Defaults of new settings (user defaults) ----

    // "com.velqo.pictorello.<new UUID>", new on each call.
    static std::string defaultIdentifier();
    static int64_t defaultWidth();  // "defaultWidth", registered 3840
    static void setDefaultWidth(int64_t width);
    static int64_t defaultHeight();  // "defaultHeight", registered 2160
    static void setDefaultHeight(int64_t height);
    // 1, whatever "defaultResizeBehavior" (registered 2) holds.
    static int64_t defaultResizeBehavior();
    static void setDefaultResizeBehavior(int64_t behavior);
    static bool defaultLoops();  // "defaultSlideshowLoops", registered NO
    static void setDefaultLoops(bool loops);
    // "defaultBackgroundColor", registered as opaque black's data form.
    static std::shared_ptr<PVColor> defaultBackgroundColor();
    static void setDefaultBackgroundColor(const std::shared_ptr<PVColor>& color);
    // "defaultBackgroundFile" / "defaultForegroundFile" (not registered): nothing when absent, else
    // a reference read from the stored dictionary, without document or parent. Nothing stored for
    // no reference.
    static std::shared_ptr<PVMediaFileRef> defaultBackgroundFile();
    static void setDefaultBackgroundFile(const std::shared_ptr<PVMediaFileRef>& file);
    static std::shared_ptr<PVMediaFileRef> defaultForegroundFile();
    static void setDefaultForegroundFile(const std::shared_ptr<PVMediaFileRef>& file);
    // "defaultBackgroundTransform" / "defaultForegroundTransform", registered as the identity
    // transform's dictionary form: nothing when absent, else a transform read from it, without
    // document or parent. Nothing stored for no transform.
    static std::shared_ptr<PVTransform> defaultBackgroundTransform();
    static void setDefaultBackgroundTransform(const std::shared_ptr<PVTransform>& transform);
    static std::shared_ptr<PVTransform> defaultForegroundTransform();
    static void setDefaultForegroundTransform(const std::shared_ptr<PVTransform>& transform);
    static double defaultBackgroundOpacity();  // "defaultBackgroundOpacity", registered 1.0
    static void setDefaultBackgroundOpacity(double opacity);
    static double defaultForegroundOpacity();  // "defaultForegroundOpacity", registered 1.0
    static void setDefaultForegroundOpacity(double opacity);
    static bool defaultDisplayInfo();  // "defaultDisplayInfo", not registered
    static void setDefaultDisplayInfo(bool displayInfo);
    // The user's full name; "defaultAuthor" (registered as that name, "" without one) only when the
    // system gives none. Setting no author removes the key.
    static std::optional<std::string> defaultAuthor();
    static void setDefaultAuthor(const std::optional<std::string>& author);
    // "©<year> <defaultAuthor>", "©<year>" without an author; "defaultCopyright" is stored by the
    // setter and not read.
    static std::string defaultCopyright();
    static void setDefaultCopyright(const std::optional<std::string>& copyright);
    // The stored strings, each nothing when absent; setting nothing removes the key.
    static std::optional<std::string> defaultOrganization();  // "defaultOrganization"
    static void setDefaultOrganization(const std::optional<std::string>& organization);
    static std::optional<std::string> defaultNotes();  // "defaultNotes" (new settings do not take it)
    static void setDefaultNotes(const std::optional<std::string>& notes);
    static std::optional<std::string> defaultUrl();  // "defaultURL"
    static void setDefaultUrl(const std::optional<std::string>& url);
    static std::optional<std::string> defaultEmail();  // "defaultEmail"
    static void setDefaultEmail(const std::optional<std::string>& email);

    // ---- Fields ----

    bool isInitialized() const { return initialized_.load(); }
    void setInitialized(bool initialized);
    std::optional<std::string> identifier() const { return identifier_.load(); }
    void setIdentifier(std::optional<std::string> identifier);
    int64_t width() const { return width_.load(); }
    void setWidth(int64_t width);
    int64_t height() const { return height_.load(); }
    void setHeight(int64_t height);
    int64_t resizeBehavior() const { return resizeBehavior_.load(); }
    void setResizeBehavior(int64_t behavior);
    bool loops() const { return loops_.load(); }
    void setLoops(bool loops);

    std::shared_ptr<PVColor> backgroundColor() const { return backgroundColor_.load(); }
    // No colour stores a new opaque black one.
    void setBackgroundColor(std::shared_ptr<PVColor> color);
    std::shared_ptr<PVMediaFileRef> backgroundFile() const { return backgroundFile_.load(); }
    void setBackgroundFile(const std::shared_ptr<PVMediaFileRef>& file);
    std::shared_ptr<PVTransform> backgroundTransform() const { return backgroundTransform_.load(); }
    // No transform stores the default background transform (identity when none can be read).
    void setBackgroundTransform(std::shared_ptr<PVTransform> transform);
    double backgroundOpacity() const { return backgroundOpacity_.load(); }
    void setBackgroundOpacity(double opacity);
    bool isBackgroundLocked() const { return backgroundLocked_.load(); }
    void setBackgroundLocked(bool locked);
    bool isBackgroundHidden() const { return backgroundHidden_.load(); }
    void setBackgroundHidden(bool hidden);

    std::shared_ptr<PVMediaFileRef> foregroundFile() const { return foregroundFile_.load(); }
    void setForegroundFile(const std::shared_ptr<PVMediaFileRef>& file);
    std::shared_ptr<PVTransform> foregroundTransform() const { return foregroundTransform_.load(); }
    void setForegroundTransform(std::shared_ptr<PVTransform> transform);
    double foregroundOpacity() const { return foregroundOpacity_.load(); }
    void setForegroundOpacity(double opacity);
    bool isForegroundLocked() const { return foregroundLocked_.load(); }
    void setForegroundLocked(bool locked);
    bool isForegroundHidden() const { return foregroundHidden_.load(); }
    void setForegroundHidden(bool hidden);

    bool displayInfo() const { return displayInfo_.load(); }
    void setDisplayInfo(bool displayInfo);

    // The show's texts; a nil old value never counts as equal. The url and e-mail address are
    // stored as given: whoever opens them checks them.
    std::optional<std::string> author() const { return author_.load(); }
    void setAuthor(std::optional<std::string> author);
    std::optional<std::string> organization() const { return organization_.load(); }
    void setOrganization(std::optional<std::string> organization);
    std::optional<std::string> copyright() const { return copyright_.load(); }
    void setCopyright(std::optional<std::string> copyright);
    std::optional<std::string> notes() const { return notes_.load(); }
    void setNotes(std::optional<std::string> notes);
    std::optional<std::string> url() const { return url_.load(); }
    void setUrl(std::optional<std::string> url);
    std::optional<std::string> email() const { return email_.load(); }
    void setEmail(std::optional<std::string> email);
    std::optional<std::string> title() const { return title_.load(); }
    void setTitle(std::optional<std::string> title);
    std::optional<std::string> subtitle() const { return subtitle_.load(); }
    void setSubtitle(std::optional<std::string> subtitle);

    std::shared_ptr<PVSnippetInfo> snippetInfo() const { return snippetInfo_.load(); }
    // Stored as given, without re-parenting.
    void setSnippetInfo(const std::shared_ptr<PVSnippetInfo>& snippetInfo);
    // An array of track numbers (PVAudioTrackMovie 0, Music 10, Effects 20, Narration 30), or null.
    platform::Value mutedAudioTracks() const { return mutedAudioTracks_.load(); }
    void setMutedAudioTracks(platform::Value tracks);

    // ---- Derived ----

    double stageWidth() const { return double(width()); }
    double stageHeight() const { return double(height()); }
    platform::Size stageSize() const { return {stageWidth(), stageHeight()}; }
    // The background colour's components as a platform colour (no colour: all 0).
    platform::Color stageColor() const;

    // ---- Contract ----

    // The base's, then every field to the value of new settings (the defaults above, the title of
    // the framework's strings table "PVSettingsController", an empty snippet description).
    void initDataFields() override;
    // Each key present replaces the default (numbers through their value, no clamping); children
    // that cannot be read are stored as nil; then the older top-level snippet keys move into the
    // snippet description. Throws what reading the snippet description throws.
    bool initWithPlist(const platform::Value& plist, const std::shared_ptr<PVDocument>& document,
                       const std::shared_ptr<platform::Object>& parent) override;
    // Writing raises the snippet description's revision by one.
    platform::Value plist() const override;
    void encodeWithCoder(platform::KeyedArchiver& coder) const override;
    // Every key read without a presence test; a child of another class throws.
    bool initWithCoder(platform::KeyedUnarchiver& coder) override;
    static std::vector<std::string> codingClasses();
    // The base's, then the six children.
    void setDocument(const std::shared_ptr<PVDocument>& document) override;
    void cleanupSubTree() override;
    // Every slide of the document drops its preview and thumbnail and deletes their files.
    void update() override;

    std::string description() const override;

    // ---- Key-value coding: every field by its name; read-only "stageWidth", "stageHeight",
    // "stageSize" ----

    platform::Value valueForKey(const std::string& key) const override;
    void setValueForKey(const platform::Value& value, const std::string& key) override;
    // "width", "height": 0 or less becomes 1; "backgroundOpacity", "foregroundOpacity": into 0..1
    // (NaN to 0). Always accepts.
    bool validateValue(platform::Value& value, const std::string& key) override;

protected:
    std::shared_ptr<PVModelElement> newInstance() const override;
    void copyFieldsFrom(const PVModelElement& source) override;

private:
    static platform::UserDefaults& registeredDefaults();
    // The undoable setter of a child element: an equal one ignored, the inverse call recorded, the
    // old child detached and the new one attached, the change announced.
    template <class T, class Arg>
    void replaceChild(const char* key, platform::Synchronized<std::shared_ptr<T>>& field, std::shared_ptr<T> child,
                      bool (*equal)(const T& old, const T* child), void (PVSettings::*publicSet)(Arg));
    std::vector<std::shared_ptr<PVModelElement>> children() const;

    std::atomic<bool> initialized_{false};
    platform::Synchronized<std::optional<std::string>> identifier_;
    std::atomic<int64_t> width_{0};
    std::atomic<int64_t> height_{0};
    std::atomic<int64_t> resizeBehavior_{0};
    std::atomic<bool> loops_{false};
    platform::Synchronized<std::shared_ptr<PVColor>> backgroundColor_;
    platform::Synchronized<std::shared_ptr<PVMediaFileRef>> backgroundFile_;
    platform::Synchronized<std::shared_ptr<PVTransform>> backgroundTransform_;
    std::atomic<double> backgroundOpacity_{1};
    std::atomic<bool> backgroundLocked_{false};
    std::atomic<bool> backgroundHidden_{false};
    platform::Synchronized<std::shared_ptr<PVMediaFileRef>> foregroundFile_;
    platform::Synchronized<std::shared_ptr<PVTransform>> foregroundTransform_;
    std::atomic<double> foregroundOpacity_{1};
    std::atomic<bool> foregroundLocked_{false};
    std::atomic<bool> foregroundHidden_{false};
    std::atomic<bool> displayInfo_{false};
    platform::Synchronized<std::optional<std::string>> author_;
    platform::Synchronized<std::optional<std::string>> organization_;
    platform::Synchronized<std::optional<std::string>> copyright_;
    platform::Synchronized<std::optional<std::string>> notes_;
    platform::Synchronized<std::optional<std::string>> url_;
    platform::Synchronized<std::optional<std::string>> email_;
    platform::Synchronized<std::optional<std::string>> title_;
    platform::Synchronized<std::optional<std::string>> subtitle_;
    platform::Synchronized<std::shared_ptr<PVSnippetInfo>> snippetInfo_;
    platform::Synchronized<platform::Value> mutedAudioTracks_;
};
