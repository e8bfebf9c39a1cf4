/*
 * Keeps one file location in an atomic URL and carries it through the dictionary form, the keyed
 * archive and copying. Each of these lets the base class do its part first and then handles
 * "absolutePath", which is written only for a file URL. Links are resolved when the reference is
 * made from a URL, whereas a stored path is taken as written.
 */
#include <PVCore/document/PVAbsoluteFileRef.h>

#include <Platform/foundation/KeyedArchiver.h>
#include <Platform/foundation/KeyedUnarchiver.h>

#include <VQFoundation/VQLog.h>

#include <utility>

using platform::URL;
using platform::Value;

namespace {

// The comma expression registers the class during static initialization, before any instance has
// been made.
const bool registeredForArchives = (PVModelElement::registerCodingClass<PVAbsoluteFileRef>(), true);

}  // namespace

bool PVAbsoluteFileRef::initWithURL(const URL& url) {
    if (!initWithDocument(nullptr, nullptr)) return false;
    setAtomic_url(url.URLByResolvingSymlinksInPath());
    return true;
}

std::shared_ptr<PVAbsoluteFileRef> PVAbsoluteFileRef::fileRefWithPlist(
    const Value& plist, const std::shared_ptr<PVDocument>& document, const std::shared_ptr<platform::Object>& parent) {
    // A dictionary of this class is read in full; from one of another kind only the original URL
    // is taken.
    if (classNameInPlist(plist) == "PVAbsoluteFileRef")
        return makeWithPlist<PVAbsoluteFileRef>(plist, document, parent);
    auto fileRef = platform::make<PVAbsoluteFileRef>();
    fileRef->initWithURL(originalURLWithPlist(plist));
    // initWithURL starts with a null document and parent, so both have to be set after it.
    fileRef->setDocument(document);
    fileRef->setParentElement(parent);
    return fileRef;
}

Value PVAbsoluteFileRef::plist() const {
    VQTrace(kVQLogDomainFileIO, 4, "%s", __PRETTY_FUNCTION__);
    Value plist = PVFileRef::plist();
    // fileRefWithPlist chooses its route by this key.
    plist.set("className", className());
    if (URL location = atomic_url(); location.isFileURL()) plist.set("absolutePath", location.path());
    return plist;
}

bool PVAbsoluteFileRef::initWithPlist(const Value& plist, const std::shared_ptr<PVDocument>& document,
                                      const std::shared_ptr<platform::Object>& parent) {
    VQTrace(kVQLogDomainFileIO, 4, "%s", __PRETTY_FUNCTION__);
    if (!PVFileRef::initWithPlist(plist, document, parent)) return false;
    setAtomic_url(fileURLWithStoredPath(plist.get("absolutePath")));
    return true;
}

void PVAbsoluteFileRef::encodeWithCoder(platform::KeyedArchiver& coder) const {
    PVFileRef::encodeWithCoder(coder);
    if (URL location = atomic_url(); location.isFileURL()) coder.encodeString(location.path(), "absolutePath");
}

bool PVAbsoluteFileRef::initWithCoder(platform::KeyedUnarchiver& coder) {
    if (!PVFileRef::initWithCoder(coder)) return false;
    setAtomic_url(fileURLWithStoredPath(coder.decodeObject("absolutePath")));
    return true;
}

std::vector<std::string> PVAbsoluteFileRef::codingClasses() {
    auto classes = PVFileRef::codingClasses();
    // The class's own name goes ahead of those of its base.
    classes.insert(classes.begin(), "PVAbsoluteFileRef");
    return classes;
}

std::shared_ptr<PVModelElement> PVAbsoluteFileRef::newInstance() const {
    (void)registeredForArchives;
    return platform::make<PVAbsoluteFileRef>();
}

void PVAbsoluteFileRef::copyFieldsFrom(const PVModelElement& source) {
    PVFileRef::copyFieldsFrom(source);
    // The cast is unchecked: the source must be a PVAbsoluteFileRef, as the objects from
    // newInstance are.
    setAtomic_url(static_cast<const PVAbsoluteFileRef&>(source).atomic_url());
}
