#pragma once
// PVMediaFileRef: the reference to a media file of the model (an item's media, a mask or layer
// image, a title's rendered image). It starts with the file's own location (`sourceURL`, also its
// `originalURL`); once importing has placed a copy in a document's "Files" folder
// (didCopyFileToShadowFolderOfDocument), it resolves to that copy, in whatever folder the document's
// files folder is at the time.
//
// Threads: the fields are atomic. `url`, `fileInPackageURL` and the recording of a copy hold the
// reference's lock, so a copy recorded on a background queue is never seen half made; the document's
// folder is asked for while the lock is held, never the other way round.
#include <PVCore/document/PVFileRef.h>

#include <Platform/foundation/Synchronized.h>
#include <Platform/foundation/URL.h>
#include <Platform/foundation/Value.h>

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class PVMediaFileRef : public PVFileRef {
public:
    // Source and original URL both the URL; the file's modification date and type identifier when
    // the file is there. No document, no parent.
    bool initWithURL(const platform::URL& url) override;

    // The shadow copy, "Files"/<shadowFilename> of the shadow document, when both are set (invalid
    // when the name is not a single path component or leads outside the document); else sourceURL.
    // Nothing is tested for existence.
    platform::URL url() const override;
    platform::URL originalURL() const override { return originalURL_.load(); }
    // The stored type identifier.
    std::string uti() const override { return uti_.load(); }

    // A place inside the shadow document's package for a file that moved, tried in order while the
    // candidate does not exist, each only when its folder exists: "Files"/<shadow name>,
    // "Images"/<original name>, "Audio"/<original name>, "Images"/<shadow name>,
    // "Audio"/<shadow name>, where the original name is the last component of originalURL. The last
    // candidate, whether it exists or not; invalid without a shadow document, a shadow name, a
    // package, or any of those folders.
    platform::URL fileInPackageURL() const;

    // Under the reference's lock: the copy lies in that document's "Files" folder under that name,
    // and no copy is in progress.
    void didCopyFileToShadowFolderOfDocument(const std::shared_ptr<PVDocument>& document,
                                             const std::string& shadowFilename);

    // ---- Fields (announced by their setters) ----

    platform::URL sourceURL() const { return sourceURL_.load(); }
    void setSourceURL(platform::URL url);
    void setOriginalURL(platform::URL url);
    void setUti(std::string uti);
    std::optional<platform::Date> modificationDate() const { return modificationDate_.load(); }
    void setModificationDate(std::optional<platform::Date> date);
    // The name of the copy in the shadow document's "Files" folder; "" for none.
    std::string shadowFilename() const { return shadowFilename_.load(); }
    void setShadowFilename(std::string name);
    // Held weakly.
    std::shared_ptr<PVDocument> shadowDocument() const { return shadowDocument_.load().lock(); }
    void setShadowDocument(const std::shared_ptr<PVDocument>& document);
    bool isCopyingToShadowFile() const { return isCopyingToShadowFile_.load(); }
    void setIsCopyingToShadowFile(bool copying);

    // ---- Forms ----

    // When "className" is "PVMediaFileRef", the reference read from the dictionary; otherwise an
    // older form: one made from sourceURLWithPlist, with the document and parent, whose original
    // URL is originalURLWithPlist; nullptr when no source results.
    static std::shared_ptr<PVMediaFileRef> fileRefWithPlist(const platform::Value& plist,
                                                            const std::shared_ptr<PVDocument>& document,
                                                            const std::shared_ptr<platform::Object>& parent);
    // The element's keys, "className" and, each when set, "originalURL" and "sourceURL" (absolute
    // URL strings), "UTI", "modificationDate", "shadowFilename".
    platform::Value plist() const override;
    // Reads that form; the reading document becomes the shadow document and a missing (or non-file)
    // "sourceURL" takes the original URL.
    bool initWithPlist(const platform::Value& plist, const std::shared_ptr<PVDocument>& document,
                       const std::shared_ptr<platform::Object>& parent) override;
    // The base's keys, "originalURL", "sourceURL" (url at the time of archiving: the shadow copy
    // when there is one), "UTI" and "modificationDate"; read back without shadow name or document.
    void encodeWithCoder(platform::KeyedArchiver& coder) const override;
    bool initWithCoder(platform::KeyedUnarchiver& coder) override;
    static std::vector<std::string> codingClasses();

protected:
    std::shared_ptr<PVModelElement> newInstance() const override;
    // Source, original, type, date, shadow name and shadow document.
    void copyFieldsFrom(const PVModelElement& source) override;

private:
    platform::Synchronized<platform::URL> sourceURL_;
    platform::Synchronized<platform::URL> originalURL_;
    platform::Synchronized<std::string> uti_;
    platform::Synchronized<std::optional<platform::Date>> modificationDate_;
    platform::Synchronized<std::string> shadowFilename_;
    platform::Synchronized<std::weak_ptr<PVDocument>> shadowDocument_;
    std::atomic<bool> isCopyingToShadowFile_{false};
};
