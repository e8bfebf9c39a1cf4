#pragma once
// PVAbsoluteFileRef: the reference to a fixed location outside any document, such as where an
// imported file came from. Its URL is both its `url` and its `originalURL`; the file there is read
// at most, never written or deleted through the reference.
//
// Threads: the URL is atomic.
#include <PVCore/document/PVFileRef.h>

#include <Platform/foundation/Synchronized.h>

#include <memory>
#include <string>
#include <vector>

class PVAbsoluteFileRef : public PVFileRef {
public:
    // Keeps the URL with its symbolic links resolved (an invalid URL stays invalid).
    bool initWithURL(const platform::URL& url) override;

    platform::URL url() const override { return atomic_url(); }
    platform::URL originalURL() const override { return atomic_url(); }

    platform::URL atomic_url() const { return url_.load(); }
    void setAtomic_url(platform::URL url) { url_.store(std::move(url)); }

    // When "className" is "PVAbsoluteFileRef", the reference read from the dictionary; otherwise
    // always a reference to originalURLWithPlist (possibly none), with the document and parent.
    static std::shared_ptr<PVAbsoluteFileRef> fileRefWithPlist(const platform::Value& plist,
                                                               const std::shared_ptr<PVDocument>& document,
                                                               const std::shared_ptr<platform::Object>& parent);
    // The element's keys, "className" and "absolutePath" (the URL's path) when set.
    platform::Value plist() const override;
    // "absolutePath" as a file URL, links not resolved.
    bool initWithPlist(const platform::Value& plist, const std::shared_ptr<PVDocument>& document,
                       const std::shared_ptr<platform::Object>& parent) override;
    // The base's keys and "absolutePath", read back as a file URL.
    void encodeWithCoder(platform::KeyedArchiver& coder) const override;
    bool initWithCoder(platform::KeyedUnarchiver& coder) override;
    static std::vector<std::string> codingClasses();

protected:
    std::shared_ptr<PVModelElement> newInstance() const override;
    void copyFieldsFrom(const PVModelElement& source) override;

private:
    platform::Synchronized<platform::URL> url_;
};
