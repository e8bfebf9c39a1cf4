/*
 * Names a cached file by two parts, a weakly held document and a file name, and puts the URL
 * together afresh at each request. The parts may arrive apart: a reference made from a URL has
 * only the name until didCopyFileToCacheFolderOfDocument records both. That method and url() take
 * the same lock, so a reader does not see the new document with the old name. The single setters
 * do not take it themselves.
 */
#include <PVCore/document/PVCacheFileRef.h>

#include <PVCore/document/PVDocument.h>

#include <Platform/foundation/KeyValueChangeScope.h>

#include <VQFoundation/VQLog.h>

#include <utility>

using platform::URL;
using platform::Value;

namespace {

const bool registeredForArchives = (PVModelElement::registerCodingClass<PVCacheFileRef>(), true);

}  // namespace

bool PVCacheFileRef::initWithURL(const URL& url) {
    if (!initWithDocument(nullptr, nullptr)) return false;
    cacheFilename_.store(url.lastPathComponent());
    return true;
}

URL PVCacheFileRef::url() const {
    auto guard = lockReference();
    // The strong pointer keeps the document alive until the URL is built; if the document is
    // already gone, the answer is an invalid URL.
    const auto document = cacheDocument();
    std::string name = cacheFilename();
    if (!document || name.empty()) return {};
    // Stored names of previews begin with "/".
    if (name.front() == '/') name.erase(0, 1);
    // Only one slash has been dropped: "/small.jpg" becomes "small.jpg", but "//small.jpg" still
    // begins with one, and "/" leaves an empty name. Judging what remains is left to
    // fileInDocumentFolder.
    return fileInDocumentFolder(document->cacheFilesFolderURL(), name, __PRETTY_FUNCTION__);
}

void PVCacheFileRef::didCopyFileToCacheFolderOfDocument(const std::shared_ptr<PVDocument>& document,
                                                        const std::string& cacheFilename) {
    auto guard = lockReference();
    setCacheDocument(document);
    setCacheFilename(cacheFilename);
    // Cleared last, so code that sees the saving end finds the document and the name already in
    // place.
    setIsSavingCacheFile(false);
}

void PVCacheFileRef::setCacheDocument(const std::shared_ptr<PVDocument>& document) {
    // The scope opens before the store and closes when the setter returns, so the announcement
    // brackets the change. The other two setters follow the same pattern.
    platform::KeyValueChangeScope change(*this, "cacheDocument");
    cacheDocument_.store(document);
}

void PVCacheFileRef::setCacheFilename(std::string name) {
    platform::KeyValueChangeScope change(*this, "cacheFilename");
    cacheFilename_.store(std::move(name));
}

void PVCacheFileRef::setIsSavingCacheFile(bool saving) {
    platform::KeyValueChangeScope change(*this, "isSavingCacheFile");
    isSavingCacheFile_.store(saving);
}

std::shared_ptr<PVCacheFileRef> PVCacheFileRef::fileRefWithPlist(const Value& plist,
                                                                 const std::shared_ptr<PVDocument>& document,
                                                                 const std::shared_ptr<platform::Object>& parent) {
    if (classNameInPlist(plist) == "PVCacheFileRef") return makeWithPlist<PVCacheFileRef>(plist, document, parent);
    auto fileRef = fileRefWithURL<PVCacheFileRef>(sourceURLWithPlist(plist, document));
    if (!fileRef) return nullptr;
    // This sets the element's own document, not the cache document, so url() stays invalid until a
    // cache document is recorded.
    fileRef->setDocument(document);
    fileRef->setParentElement(parent);
    return fileRef;
}

Value PVCacheFileRef::plist() const {
    VQTrace(kVQLogDomainFileIO, 4, "%s", __PRETTY_FUNCTION__);
    Value plist = PVFileRef::plist();
    plist.set("className", className());
    // An empty name leaves the key out, and initWithPlist turns the missing key back into an empty
    // name.
    if (std::string name = cacheFilename(); !name.empty()) plist.set("cacheFilename", std::move(name));
    return plist;
}

bool PVCacheFileRef::initWithPlist(const Value& plist, const std::shared_ptr<PVDocument>& document,
                                   const std::shared_ptr<platform::Object>& parent) {
    VQTrace(kVQLogDomainFileIO, 4, "%s", __PRETTY_FUNCTION__);
    if (!PVFileRef::initWithPlist(plist, document, parent)) return false;
    // Stored directly, not through the setter, so filling a new reference announces no change.
    cacheDocument_.store(document);
    const Value& name = plist.get("cacheFilename");
    cacheFilename_.store(name.isString() ? name.asString() : std::string());
    return true;
}

std::vector<std::string> PVCacheFileRef::codingClasses() {
    auto classes = PVFileRef::codingClasses();
    classes.insert(classes.begin(), "PVCacheFileRef");
    return classes;
}

std::shared_ptr<PVModelElement> PVCacheFileRef::newInstance() const {
    (void)registeredForArchives;
    return platform::make<PVCacheFileRef>();
}

void PVCacheFileRef::copyFieldsFrom(const PVModelElement& source) {
    PVFileRef::copyFieldsFrom(source);
    const auto& other = static_cast<const PVCacheFileRef&>(source);
    // The weak pointer itself is copied, so the copy does not keep the document alive either. The
    // saving flag is not taken over: a save in progress belongs to the source.
    cacheDocument_.store(other.cacheDocument_.load());
    cacheFilename_.store(other.cacheFilename());
}
