/*
 * Gives file references their shared behaviour: working out a status, a path and a type from the
 * virtual url(), and turning older dictionaries into URLs. Subclasses supply url(), originalURL()
 * and initWithURL; the versions here throw, so the derived values work only on a concrete kind.
 * Relative paths and file names from a document go through a check of their text and then
 * confinedURL, which checks where they lead on disk. Absolute paths and file URLs skip that
 * confinement and are only tested for readability. Rejected input yields an invalid URL rather
 * than an exception, so callers must test isValid().
 */
#include <PVCore/document/PVFileRef.h>

#include <PVCore/document/PVDocument.h>

#include <Platform/foundation/Exception.h>
#include <Platform/foundation/FileNames.h>
#include <Platform/foundation/KeyValueChangeScope.h>
#include <Platform/foundation/KeyedArchiver.h>
#include <Platform/foundation/KeyedUnarchiver.h>
#include <Platform/foundation/TypeIdentifier.h>

#include <VQFoundation/VQFoundation.h>
#include <VQFoundation/VQLog.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cassert>
#include <initializer_list>

using platform::URL;
using platform::Value;

namespace {

// The string under a key of a dictionary; null when missing or of another kind.
const std::string* stringIn(const Value& plist, const char* key) {
    const Value* value = plist.find(key);
    return value && value->isString() ? &value->asString() : nullptr;
}

bool isReadable(const URL& url) {
    // Relies on the numeric order of the status values: missing (0) and unreadable (1) fall below
    // read-only (2), so both fail.
    return PVFileRef::statusForURL(url) >= PVFileRefStatusReadOnly;
}

// A relative path from a document joined to the document's location, when it stays inside it.
URL insideDocument(const URL& base, const std::string& relativePath, const char* operation) {
    if (!base.isValid()) return {};
    // This looks at the text alone and cannot see symbolic links, so callers pass the result on to
    // confinedURL.
    if (!platform::isRelativePathInsideFolder(relativePath)) {
        VQLog("%s: the relative path \"%s\" leaves the document; ignored", operation, relativePath.c_str());
        return {};
    }
    return base.URLByAppendingPathComponent(relativePath);
}

}  // namespace

// ---- Abstract operations ----

bool PVFileRef::initWithURL(const URL&) {
    raiseAbstractBaseClassException();
}

URL PVFileRef::url() const {
    raiseAbstractBaseClassException();
}

URL PVFileRef::originalURL() const {
    raiseAbstractBaseClassException();
}

std::shared_ptr<PVFileRef> PVFileRef::fileRefWithPlist(const Value&, const std::shared_ptr<PVDocument>&,
                                                       const std::shared_ptr<platform::Object>&) {
    raiseAbstractBaseClassException();
}

void PVFileRef::raiseAbstractBaseClassException() {
    throw platform::Exception("Programmer Error",
                              "PVFileRef is an abstract base class that should never be instantiated directly. Use "
                              "one of the subclasse instead.");
}

// ---- Derived values ----

std::string PVFileRef::path() const {
    return url().path();
}

std::string PVFileRef::uti() const {
    // url() is virtual and may give another answer later, so it is called once and the check and
    // both lookups use the same location.
    const URL location = url();
    if (!location.isFileURL()) return {};
    std::string type = platform::TypeIdentifier::forPath(location.path());
    // An empty type, as for a file that does not exist, falls back to the extension.
    return type.empty() ? VQUtiForExtension(location.pathExtension()) : type;
}

std::string PVFileRef::initialPath() const {
    return originalURL().path();
}

std::string PVFileRef::displayName() const {
    return originalURL().lastPathComponent();
}

PVFileRefStatus PVFileRef::status() const {
    return statusForURL(url());
}

PVFileRefStatus PVFileRef::statusForURL(const URL& url) {
    const std::string& path = url.path();
    // access follows symbolic links, so a link to nothing counts as missing, as does a file in a
    // folder that may not be searched.
    if (path.empty() || ::access(path.c_str(), F_OK) != 0) return PVFileRefStatusMissing;
    if (::access(path.c_str(), R_OK) != 0) return PVFileRefStatusUnreadable;
    // Reached only when reading is allowed, so a file that can be written but not read is reported
    // as unreadable.
    if (::access(path.c_str(), W_OK) != 0) return PVFileRefStatusReadOnly;
    return PVFileRefStatusReadWrite;
}

bool PVFileRef::fileExists() const {
    return status() > PVFileRefStatusMissing;
}

bool PVFileRef::isEqualToFileRef(const PVFileRef* other) const {
    if (!other) return false;
    const std::string mine = path();
    // Two empty paths would compare equal, so references without a location are ruled out first.
    // The comparison is textual: two different links to one file are not equal.
    return !mine.empty() && mine == other->path();
}

std::string PVFileRef::description() const {
    return className() + ": " + path();
}

// ---- Older dictionary forms ----

URL PVFileRef::sourceURLWithPlist(const Value& plist, const std::shared_ptr<PVDocument>& document) {
    const char* operation = __PRETTY_FUNCTION__;
    // Stays invalid without a document; the relative forms then yield nothing, while the absolute
    // ones below still work.
    URL base;
    if (document) {
        base = document->fileURL();
        if (!base.isValid()) base = document->autosavedContentsFileURL();
    }
    if (const std::string* relative = stringIn(plist, "relativePath")) {
        // An invalid base or a refused path arrives as an invalid candidate, which confinedURL
        // hands back without a second log entry.
        URL candidate = confinedURL(base, insideDocument(base, *relative, operation), operation);
        if (isReadable(candidate)) return candidate;
    }
    for (const char* key : {"bookmarkData", "bookmark", "file"}) {
        if (plist.contains(key))
            VQLog("%s: \"%s\" (a bookmark or alias record) cannot be resolved here; trying the next location",
                  operation, key);
    }
    // The first readable location wins, so the order of these tests decides which file is used
    // when several exist.
    if (URL candidate = fileURLWithStoredPath(plist.get("absolutePath")); isReadable(candidate)) return candidate;
    if (const Value* text = plist.find("url")) {
        if (URL candidate = fileURLFromString(*text, "url", operation); isReadable(candidate)) return candidate;
    }
    if (URL candidate = fileURLWithStoredPath(plist.get("lastKnownPath")); isReadable(candidate)) return candidate;
    if (URL candidate = fileURLWithStoredPath(plist.get("initialPath")); isReadable(candidate)) return candidate;

    // Last the file's place inside a package that moved, without a test.
    const std::string* known = stringIn(plist, "lastKnownPath");
    if (!known) known = stringIn(plist, "initialPath");
    if (!known) return {};
    std::optional<std::string> relative = relativePathForAbsolutePath(*known);
    if (!relative) return {};
    // Returned even when no file is there, so the caller gets the expected place and its status
    // can be missing.
    return confinedURL(base, insideDocument(base, *relative, operation), operation);
}

URL PVFileRef::originalURLWithPlist(const Value& plist) {
    return fileURLWithStoredPath(plist.get("initialPath"));
}

std::optional<std::string> PVFileRef::relativePathForAbsolutePath(std::string_view path) {
    // The order of the markers counts, not their position: "/X.app/B.pvs/c.mov" gives "c.mov",
    // because ".pvs/" is tried before ".app/".
    for (std::string_view marker : {".pvs/", ".ssp/", ".app/", ".saver/"}) {
        const size_t at = path.find(marker);
        // Cuts after the first occurrence of the marker: "/Volumes/A/Show.pvs/Files/a.mov" gives
        // "Files/a.mov". A path that ends with the marker gives an empty string, not nullopt.
        if (at != std::string_view::npos) return std::string(path.substr(at + marker.size()));
    }
    return std::nullopt;
}

// ---- Confinement ----

URL PVFileRef::confinedURL(const URL& container, const URL& candidate, const char* operation) {
    if (!candidate.isValid()) return {};
    // Both sides are resolved, since a container that is itself reached through a link would
    // otherwise never match its resolved contents.
    const URL resolvedContainer = container.URLByResolvingSymlinksInPath();
    const URL resolved = candidate.URLByResolvingSymlinksInPath();
    // Resolving stops at a link that points at nothing, yet a file made there lands where it points.
    struct stat link {}, target {};
    // lstat examines the link itself and stat follows it, so success of the first with failure of
    // the second marks a dangling link. A plain name that does not exist yet fails lstat and is
    // not dangling, so new files remain possible.
    const bool dangling = ::lstat(candidate.path().c_str(), &link) == 0 && S_ISLNK(link.st_mode) &&
                          ::stat(candidate.path().c_str(), &target) != 0;
    // With container "/d/A.pvs", a candidate "/d/A.pvs/Files/x" that links to "/tmp/x" resolves
    // outside and is refused. The container itself is refused too. On success the caller gets the
    // unresolved candidate, links included.
    if (!dangling && resolvedContainer.isValid() &&
        platform::isPathStrictlyInsideFolder(resolved.path(), resolvedContainer.path()))
        return candidate;
    VQLog("%s: %s does not lead inside %s (%s); ignored", operation, candidate.path().c_str(),
          container.path().c_str(), dangling ? "a link to nothing" : ("it resolves to " + resolved.path()).c_str());
    return {};
}

URL PVFileRef::fileInDocumentFolder(const URL& folder, const std::string& name, const char* operation) {
    if (name.empty() || !folder.isValid()) return {};
    if (!platform::isSinglePathComponent(name)) {
        VQLog("%s: the file name \"%s\" is not a single path component; ignored", operation, name.c_str());
        return {};
    }
    // The limit is the parent of the folder, not the folder itself: for "A.pvs/Files" the file may
    // resolve anywhere inside "A.pvs", so a link into a sibling folder is accepted.
    return confinedURL(folder.URLByDeletingLastPathComponent(), folder.URLByAppendingPathComponent(name), operation);
}

URL PVFileRef::fileURLWithStoredPath(const Value& path) {
    // The empty test must come before front(), which is undefined on an empty string.
    if (!path.isString() || path.asString().empty() || path.asString().front() != '/') return {};
    return URL::fileURLWithPath(path.asString());
}

URL PVFileRef::fileURLFromString(const Value& string, const char* key, const char* operation) {
    // An absent key is normal and stays silent; a value of another kind or a string that is no
    // file URL is logged below.
    if (string.isNull()) return {};
    URL url = string.isString() ? URL::URLWithString(string.asString()) : URL();
    if (url.isFileURL()) return url;
    VQLog("%s: \"%s\" is not a file URL (%s); ignored", operation, key, string.description().c_str());
    return {};
}

std::string PVFileRef::classNameInPlist(const Value& plist) {
    const std::string* name = stringIn(plist, "className");
    return name ? *name : std::string();
}

std::unique_lock<std::recursive_mutex> PVFileRef::lockReference() const {
    // A holder of this lock may wait for a file-IO queue; a file-IO block that waited for the lock
    // could deadlock with it.
    assert(!PVDocument::runningOnFileIOQueue());
    // The lock lasts as long as the returned object, so callers must keep it in a variable. The
    // mutex is recursive, so a thread that already holds it may enter again.
    return std::unique_lock(lock());
}

// ---- Fields and contract ----

void PVFileRef::setIsInsidePackage(bool inside) {
    // Opened before the store and closed on return, so the change happens within the notification
    // scope.
    platform::KeyValueChangeScope change(*this, "isInsidePackage");
    isInsidePackage_.store(inside);
}

void PVFileRef::initDataFields() {
    PVModelElement::initDataFields();
    setVersion(5);
    // Written directly, without the change scope that the setter opens; decoding and copying do
    // the same.
    isInsidePackage_.store(false);
}

void PVFileRef::encodeWithCoder(platform::KeyedArchiver& coder) const {
    PVModelElement::encodeWithCoder(coder);
    coder.encodeBool(isInsidePackage(), "isInsidePackage");
}

bool PVFileRef::initWithCoder(platform::KeyedUnarchiver& coder) {
    // The base class decodes first, and its failure leaves this field untouched.
    if (!PVModelElement::initWithCoder(coder)) return false;
    isInsidePackage_.store(coder.decodeBool("isInsidePackage"));
    return true;
}

std::vector<std::string> PVFileRef::codingClasses() {
    auto classes = PVModelElement::codingClasses();
    // Inserted at the front, so a class precedes its base classes in the list.
    classes.insert(classes.begin(), "PVFileRef");
    return classes;
}

std::shared_ptr<PVModelElement> PVFileRef::newInstance() const {
    return platform::make<PVFileRef>();
}

void PVFileRef::copyFieldsFrom(const PVModelElement& source) {
    PVModelElement::copyFieldsFrom(source);
    // The cast is unchecked: source must be a PVFileRef or derive from it.
    isInsidePackage_.store(static_cast<const PVFileRef&>(source).isInsidePackage());
}
