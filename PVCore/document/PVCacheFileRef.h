#pragma once
// PVCacheFileRef: the reference to a cache file of the model (a thumbnail or preview) in a document's
// "Cache" folder. It resolves only once the file has been written and recorded
// (didCopyFileToCacheFolderOfDocument): the cache document's cache folder with the file name.
//
// Threads: the fields are atomic; `url` and the recording hold the reference's lock.
#include <PVCore/document/PVFileRef.h>

#include <Platform/foundation/Synchronized.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

class PVCacheFileRef : public PVFileRef {
public:
    // The URL's last path component becomes the cache file name; there is no cache document yet.
    bool initWithURL(const platform::URL& url) override;

    // The cache document's cacheFilesFolderURL with the file name (a leading "/" dropped); invalid
    // unless both are known, or when the name is not one path component or leads outside.
    platform::URL url() const override;
    // A cache file has no origin of its own: its url.
    platform::URL originalURL() const override { return url(); }

    // Under the reference's lock: records the document and the name exactly as given (a leading "/"
    // included) and clears the saving flag.
    void didCopyFileToCacheFolderOfDocument(const std::shared_ptr<PVDocument>& document,
                                            const std::string& cacheFilename);

    // ---- Fields (announced by their setters) ----

    std::shared_ptr<PVDocument> cacheDocument() const { return cacheDocument_.load().lock(); }  // held weakly
    void setCacheDocument(const std::shared_ptr<PVDocument>& document);
    std::string cacheFilename() const { return cacheFilename_.load(); }  // "" for none
    void setCacheFilename(std::string name);
    bool isSavingCacheFile() const { return isSavingCacheFile_.load(); }
    void setIsSavingCacheFile(bool saving);

    // ---- Forms ----

    // When "className" is "PVCacheFileRef", the reference read from the dictionary; otherwise one
    // made from sourceURLWithPlist (its last component kept, no cache document), with the document
    // and parent; nullptr when no source results.
    static std::shared_ptr<PVCacheFileRef> fileRefWithPlist(const platform::Value& plist,
                                                            const std::shared_ptr<PVDocument>& document,
                                                            const std::shared_ptr<platform::Object>& parent);
    // The element's keys, "className" and "cacheFilename" when set.
    platform::Value plist() const override;
    // The reading document becomes the cache document.
    bool initWithPlist(const platform::Value& plist, const std::shared_ptr<PVDocument>& document,
                       const std::shared_ptr<platform::Object>& parent) override;
    // The archive holds the base's keys only: an archived cache reference names no file.
    static std::vector<std::string> codingClasses();

protected:
    std::shared_ptr<PVModelElement> newInstance() const override;
    // Document and name.
    void copyFieldsFrom(const PVModelElement& source) override;

private:
    platform::Synchronized<std::weak_ptr<PVDocument>> cacheDocument_;
    platform::Synchronized<std::string> cacheFilename_;
    std::atomic<bool> isSavingCacheFile_{false};
};
