#pragma once
// PVSnippetInfo: the description of a slideshow that serves as a snippet (identifier, revision,
// minimum application version, installation path, display names, universal flag, sort priority,
// creator and source addresses). Every settings element holds one; a show whose description has an
// identifier is a snippet. Nothing else in the system reads it: it is carried through the document
// and through copies.
//
// Its dictionary form is unusual: `plist()` is the keyed archive (data) of the element itself, and
// writing it raises the revision by one. Reading admits only the class PVSnippetInfo and the
// property-list classes; anything else throws, and the element is never left half filled.
//
// Threads: every field is atomic storage, readable from any thread; setters run on the main thread.
#include <PVCore/model/PVModelElement.h>

#include <Platform/foundation/Synchronized.h>
#include <Platform/foundation/Value.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class PVSnippetInfo : public PVModelElement {
public:
    ~PVSnippetInfo() override;

    static std::shared_ptr<PVSnippetInfo> snippetInfoWithDocument(const std::shared_ptr<PVDocument>& document,
                                                                  const std::shared_ptr<platform::Object>& parent);

    // ---- Public properties: each setter ignores an equal value and records undo; none tests a
    // lock or asks for an update ----

    std::optional<std::string> identifier() const { return identifier_.load(); }
    void setIdentifier(std::optional<std::string> identifier);
    int64_t revision() const { return revision_.load(); }
    void setRevision(int64_t revision);
    int64_t minimumApplicationVersion() const { return minimumApplicationVersion_.load(); }
    void setMinimumApplicationVersion(int64_t version);
    std::optional<std::string> installationPath() const { return installationPath_.load(); }
    void setInstallationPath(std::optional<std::string> path);
    // A dictionary; the setter stores a deep copy made through a keyed archive (a dictionary no
    // archive can hold is refused and logged).
    platform::Value displayNames() const { return displayNames_.load(); }
    void setDisplayNames(const platform::Value& displayNames);
    bool isUniversal() const { return universal_.load(); }
    void setUniversal(bool universal);
    int64_t sortPriority() const { return sortPriority_.load(); }
    void setSortPriority(int64_t priority);
    std::optional<std::string> creatorURL() const { return creatorURL_.load(); }
    void setCreatorURL(std::optional<std::string> url);
    std::optional<std::string> sourceURL() const { return sourceURL_.load(); }
    void setSourceURL(std::optional<std::string> url);

    // ---- Storage: no undo, no announcement (the settings reader moves older keys in with them) ----

    void setAtomic_installationPath(std::optional<std::string> path) { installationPath_.store(std::move(path)); }
    void setAtomic_displayNames(platform::Value displayNames) { displayNames_.store(std::move(displayNames)); }
    void setAtomic_universal(bool universal) { universal_.store(universal); }
    void setAtomic_sortPriority(int64_t priority) { sortPriority_.store(priority); }

    // ---- Contract ----

    // The base's, then no identifier or paths, revision, version and priority 0, no display names
    // (an empty dictionary), not universal.
    void initDataFields() override;
    // Defaults, document and parent (a fresh uuid); then, unless the value is null, the nine fields
    // of the PVSnippetInfo archived in it. Throws platform::Exception for a value that is not such
    // an archive (the document's read then fails).
    bool initWithPlist(const platform::Value& plist, const std::shared_ptr<PVDocument>& document,
                       const std::shared_ptr<platform::Object>& parent) override;
    // Raises the revision by one (not undoable) and answers the keyed archive of the element (data).
    platform::Value plist() const override;
    void encodeWithCoder(platform::KeyedArchiver& coder) const override;
    // Throws for a field of the wrong kind.
    bool initWithCoder(platform::KeyedUnarchiver& coder) override;
    static std::vector<std::string> codingClasses();

    std::string description() const override;

    // ---- Key-value coding: the nine fields ----

    platform::Value valueForKey(const std::string& key) const override;
    void setValueForKey(const platform::Value& value, const std::string& key) override;

protected:
    std::shared_ptr<PVModelElement> newInstance() const override;
    void copyFieldsFrom(const PVModelElement& source) override;

private:
    // Takes the nine fields of another description, storage only.
    void takeFieldsOf(const PVSnippetInfo& other);

    platform::Synchronized<std::optional<std::string>> identifier_;
    mutable std::atomic<int64_t> revision_{0};  // raised by plist()
    std::atomic<int64_t> minimumApplicationVersion_{0};
    platform::Synchronized<std::optional<std::string>> installationPath_;
    platform::Synchronized<platform::Value> displayNames_;
    std::atomic<bool> universal_{false};
    std::atomic<int64_t> sortPriority_{0};
    platform::Synchronized<std::optional<std::string>> creatorURL_;
    platform::Synchronized<std::optional<std::string>> sourceURL_;
};
