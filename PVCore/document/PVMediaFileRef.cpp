/*
 * Resolves a media reference to where its file now lies and carries it through property lists,
 * archives and copies. With a living shadow document and a shadow name, the location is worked out
 * afresh on each request; otherwise the source URL stands. The two stored forms differ: a property
 * list keeps the shadow name and takes the reading document as shadow document, while an archive
 * keeps only the resolved location. Initialising, decoding and copying store into the fields
 * directly, whereas the setters announce each change.
 */
#include <PVCore/document/PVMediaFileRef.h>

#include <PVCore/document/PVDocument.h>

#include <Platform/foundation/KeyValueChangeScope.h>
#include <Platform/foundation/KeyedArchiver.h>
#include <Platform/foundation/KeyedUnarchiver.h>
#include <Platform/foundation/TypeIdentifier.h>

#include <VQFoundation/VQLog.h>

#include <sys/stat.h>
#include <unistd.h>

#include <utility>

using platform::URL;
using platform::Value;

namespace {

// The class is registered as a side effect of initialising this constant; the comma expression
// then yields true.
const bool registeredForArchives = (PVModelElement::registerCodingClass<PVMediaFileRef>(), true);

// The content modification date of the file at the path, when it can be read.
std::optional<platform::Date> modificationDateOfFile(const std::string& path) {
    struct stat status {};
    if (path.empty() || ::stat(path.c_str(), &status) != 0) return std::nullopt;
    // Seconds and nanoseconds are joined, so 5 s and 500000000 ns give 5.5 and two changes within
    // one second can still differ.
    return platform::Date::fromUnixTime(double(status.st_mtim.tv_sec) + double(status.st_mtim.tv_nsec) / 1e9);
}

bool existsAt(const URL& url) {
    // Only existence is tested, not whether the file can be read. An empty path counts as absent,
    // which lets fileInPackageURL start with an empty candidate.
    return !url.path().empty() && ::access(url.path().c_str(), F_OK) == 0;
}

bool isFolder(const URL& url) {
    struct stat status {};
    // A symbolic link to a folder counts as a folder, since stat follows links.
    return ::stat(url.path().c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

}  // namespace

bool PVMediaFileRef::initWithURL(const URL& url) {
    if (!initWithDocument(nullptr, nullptr)) return false;
    sourceURL_.store(url);
    originalURL_.store(url);
    modificationDate_.store(modificationDateOfFile(url.path()));
    // A URL that is not a file URL has no path to judge by, so its type stays empty.
    uti_.store(url.isFileURL() ? platform::TypeIdentifier::forPath(url.path()) : std::string());
    return true;
}

URL PVMediaFileRef::url() const {
    auto guard = lockReference();
    // The weak reference becomes a strong one here, so the document stays alive while its folder
    // is asked for. If it is already gone, the source URL is the answer.
    const auto document = shadowDocument();
    const std::string name = shadowFilename();
    if (!document || name.empty()) return sourceURL();
    return fileInDocumentFolder(document->shadowFilesFolderURL(), name, __PRETTY_FUNCTION__);
}

URL PVMediaFileRef::fileInPackageURL() const {
    auto guard = lockReference();
    const auto document = shadowDocument();
    const std::string shadow = shadowFilename();
    if (!document || shadow.empty()) return {};
    const URL package = document->fileURL();
    if (!package.isValid()) return {};
    const std::string original = originalURL().lastPathComponent();
    // The order sets the preference, and the names refer to the two strings above, which must
    // outlive this table.
    const struct {
        const char* folder;
        const std::string& name;
    } steps[] = {{"Files", shadow}, {"Images", original}, {"Audio", original}, {"Images", shadow}, {"Audio", shadow}};
    URL candidate;
    for (const auto& step : steps) {
        // Each pass first tests the candidate of an earlier step, so the search stops at the first
        // file that exists. With shadow name a-1.jpg and original a.jpg, if "Files" lacks the
        // first but "Images" holds the second, the third pass ends the loop with "Images"/a.jpg.
        if (existsAt(candidate)) break;
        const URL folder = package.URLByAppendingPathComponent(step.folder);
        if (!isFolder(folder)) continue;
        // A name that gives no valid location leaves the earlier candidate in place.
        if (URL inFolder = fileInDocumentFolder(folder, step.name, __PRETTY_FUNCTION__); inFolder.isValid())
            candidate = std::move(inFolder);
    }
    return candidate;
}

void PVMediaFileRef::didCopyFileToShadowFolderOfDocument(const std::shared_ptr<PVDocument>& document,
                                                         const std::string& shadowFilename) {
    auto guard = lockReference();
    setShadowDocument(document);
    setShadowFilename(shadowFilename);
    // The flag is cleared last, so code that sees it turn false without taking the lock finds the
    // document and name already stored.
    setIsCopyingToShadowFile(false);
}

// ---- Fields ----

void PVMediaFileRef::setSourceURL(URL url) {
    // The scope lives until the function returns, so the store falls inside the announced change.
    // The other setters follow the same pattern, each with its own key.
    platform::KeyValueChangeScope change(*this, "sourceURL");
    sourceURL_.store(std::move(url));
}

void PVMediaFileRef::setOriginalURL(URL url) {
    platform::KeyValueChangeScope change(*this, "originalURL");
    originalURL_.store(std::move(url));
}

void PVMediaFileRef::setUti(std::string uti) {
    platform::KeyValueChangeScope change(*this, "uti");
    uti_.store(std::move(uti));
}

void PVMediaFileRef::setModificationDate(std::optional<platform::Date> date) {
    platform::KeyValueChangeScope change(*this, "modificationDate");
    modificationDate_.store(date);
}

void PVMediaFileRef::setShadowFilename(std::string name) {
    platform::KeyValueChangeScope change(*this, "shadowFilename");
    shadowFilename_.store(std::move(name));
}

void PVMediaFileRef::setShadowDocument(const std::shared_ptr<PVDocument>& document) {
    platform::KeyValueChangeScope change(*this, "shadowDocument");
    shadowDocument_.store(document);
}

void PVMediaFileRef::setIsCopyingToShadowFile(bool copying) {
    platform::KeyValueChangeScope change(*this, "isCopyingToShadowFile");
    isCopyingToShadowFile_.store(copying);
}

// ---- Forms ----

std::shared_ptr<PVMediaFileRef> PVMediaFileRef::fileRefWithPlist(const Value& plist,
                                                                 const std::shared_ptr<PVDocument>& document,
                                                                 const std::shared_ptr<platform::Object>& parent) {
    if (classNameInPlist(plist) == "PVMediaFileRef") return makeWithPlist<PVMediaFileRef>(plist, document, parent);
    auto fileRef = fileRefWithURL<PVMediaFileRef>(sourceURLWithPlist(plist, document));
    if (!fileRef) return nullptr;
    fileRef->setDocument(document);
    fileRef->setParentElement(parent);
    // Set last, so that it replaces any original URL the reference got when it was made from its
    // source.
    fileRef->setOriginalURL(originalURLWithPlist(plist));
    return fileRef;
}

Value PVMediaFileRef::plist() const {
    VQTrace(kVQLogDomainFileIO, 4, "%s", __PRETTY_FUNCTION__);
    Value plist = PVFileRef::plist();
    plist.set("className", className());
    if (URL original = originalURL(); original.isValid()) plist.set("originalURL", original.absoluteString());
    // This is the stored source, not url(): the shadow name is written separately, so the copy can
    // be found again through whichever document reads the list.
    if (URL source = sourceURL(); source.isValid()) plist.set("sourceURL", source.absoluteString());
    if (std::string type = uti(); !type.empty()) plist.set("UTI", std::move(type));
    if (auto date = modificationDate()) plist.set("modificationDate", *date);
    if (std::string name = shadowFilename(); !name.empty()) plist.set("shadowFilename", std::move(name));
    return plist;
}

bool PVMediaFileRef::initWithPlist(const Value& plist, const std::shared_ptr<PVDocument>& document,
                                   const std::shared_ptr<platform::Object>& parent) {
    VQTrace(kVQLogDomainFileIO, 4, "%s", __PRETTY_FUNCTION__);
    if (!PVFileRef::initWithPlist(plist, document, parent)) return false;
    const char* operation = __PRETTY_FUNCTION__;
    URL original = fileURLFromString(plist.get("originalURL"), "originalURL", operation);
    URL source = fileURLFromString(plist.get("sourceURL"), "sourceURL", operation);
    // The source must be stored before the original is moved from in the next statement, because
    // it may need a copy of it.
    sourceURL_.store(source.isValid() ? std::move(source) : original);
    originalURL_.store(std::move(original));
    const Value& type = plist.get("UTI");
    // A value of another type is treated as missing, here and for the date and the name below.
    uti_.store(type.isString() ? type.asString() : std::string());
    const Value& date = plist.get("modificationDate");
    modificationDate_.store(date.isDate() ? std::optional(date.asDate()) : std::nullopt);
    const Value& name = plist.get("shadowFilename");
    shadowFilename_.store(name.isString() ? name.asString() : std::string());
    // Set even when no shadow name was read; url() needs both, so the source URL still applies
    // then.
    shadowDocument_.store(document);
    return true;
}

void PVMediaFileRef::encodeWithCoder(platform::KeyedArchiver& coder) const {
    PVFileRef::encodeWithCoder(coder);
    coder.encodeURL(originalURL(), "originalURL");
    // The resolved location is archived because the shadow name and document are not: a decoded
    // reference then points straight at the copy.
    coder.encodeURL(url(), "sourceURL");
    if (std::string type = uti(); !type.empty()) coder.encodeString(type, "UTI");
    if (auto date = modificationDate()) coder.encodeObject(*date, "modificationDate");
}

// The shadow fields are not touched, so a newly made reference has none and url() returns the
// decoded source.
bool PVMediaFileRef::initWithCoder(platform::KeyedUnarchiver& coder) {
    if (!PVFileRef::initWithCoder(coder)) return false;
    originalURL_.store(coder.decodeURL("originalURL"));
    sourceURL_.store(coder.decodeURL("sourceURL"));
    uti_.store(coder.decodeString("UTI"));
    const Value date = coder.decodeObject("modificationDate");
    modificationDate_.store(date.isDate() ? std::optional(date.asDate()) : std::nullopt);
    return true;
}

std::vector<std::string> PVMediaFileRef::codingClasses() {
    auto classes = PVFileRef::codingClasses();
    // The class adds its own name ahead of those of its base.
    classes.insert(classes.begin(), "PVMediaFileRef");
    return classes;
}

std::shared_ptr<PVModelElement> PVMediaFileRef::newInstance() const {
    (void)registeredForArchives;
    return platform::make<PVMediaFileRef>();
}

void PVMediaFileRef::copyFieldsFrom(const PVModelElement& source) {
    PVFileRef::copyFieldsFrom(source);
    // The cast is unchecked, so the source must be a PVMediaFileRef.
    const auto& other = static_cast<const PVMediaFileRef&>(source);
    sourceURL_.store(other.sourceURL());
    originalURL_.store(other.originalURL());
    uti_.store(other.uti());
    modificationDate_.store(other.modificationDate());
    shadowFilename_.store(other.shadowFilename());
    // The weak reference itself is copied, which neither needs the document alive nor keeps it so.
    // The copying flag is not carried over, as a copy in progress belongs to the other reference.
    shadowDocument_.store(other.shadowDocument_.load());
}
