#pragma once
// PVFileRef: the base of the references through which the model points at files: an item's media
// file, a mask image, a layer image, a title's rendered image, a thumbnail or preview, the original
// location of an imported file. A reference knows where its file lies now (`url`) and where it came
// from (`originalURL`), and survives moving the package to another disk. The three kinds are
// PVMediaFileRef, PVCacheFileRef and PVAbsoluteFileRef; this class is abstract: its resolving
// operations throw platform::Exception "Programmer Error".
//
// References are model elements (element version 5) with dictionary and keyed-archive forms. Names
// that a document gives (shadow, cache and original file names, the relative paths of older forms)
// are confined to the document's folders: a file name is one path component, and the URL built from
// a name must stay inside the document's folder once symbolic links are resolved; a rejected name is
// logged and gives no URL. Absolute locations that a document names are media to read: they are
// never written or deleted through. Only file URLs are read from documents.
//
// Threads: the fields are atomic and may be read on any thread. `url` and the operations that record
// a copy hold the reference's lock(); it is taken before a document's file-IO queue is entered and
// never inside a file-IO block.
#include <PVCore/model/PVModelElement.h>

#include <Platform/foundation/URL.h>
#include <Platform/foundation/Value.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

class PVDocument;

// How usable a file is.
enum PVFileRefStatus : unsigned long {
    PVFileRefStatusMissing = 0,     // nothing exists there
    PVFileRefStatusUnreadable = 1,  // it exists and cannot be read
    PVFileRefStatusReadOnly = 2,    // readable, not writable
    PVFileRefStatusReadWrite = 3,   // readable and writable
};

class PVFileRef : public PVModelElement {
public:
    // ---- Making (T: the class of the new reference) ----

    // A new reference made with initWithURL, without document or parent; nullptr for an invalid URL.
    template <class T>
    static std::shared_ptr<T> fileRefWithURL(const platform::URL& url);
    // The same for a path, as a file URL with symbolic links resolved; nullptr for an empty path.
    template <class T>
    static std::shared_ptr<T> fileRefWithPath(const std::string& path);
    // The same from another reference's url; nullptr without one.
    template <class T>
    static std::shared_ptr<T> fileRefWithFileRef(const std::shared_ptr<PVFileRef>& fileRef);

    // ---- Abstract here (raiseAbstractBaseClassException) ----

    // Sets up a new reference to the URL; each kind keeps what it needs of it.
    virtual bool initWithURL(const platform::URL& url);
    // The file the reference designates now; invalid when there is none.
    virtual platform::URL url() const;
    // Where the file was when it was first referenced.
    virtual platform::URL originalURL() const;
    static std::shared_ptr<PVFileRef> fileRefWithPlist(const platform::Value& plist,
                                                       const std::shared_ptr<PVDocument>& document,
                                                       const std::shared_ptr<platform::Object>& parent);
    // Throws platform::Exception "Programmer Error".
    [[noreturn]] static void raiseAbstractBaseClassException();

    // ---- Derived values ----

    // The path of url; "" without one.
    std::string path() const;
    // The type identifier of url: the file's type when it exists, else its extension's.
    virtual std::string uti() const;
    // The path of originalURL, and its last component (shown in logs and previews).
    std::string initialPath() const;
    std::string displayName() const;

    // statusForURL of url.
    PVFileRefStatus status() const;
    // By access tests of the path: existence, read and write permission. An invalid or non-file URL
    // is missing.
    static PVFileRefStatus statusForURL(const platform::URL& url);
    // Whether anything exists at url (an unreadable file does).
    bool fileExists() const;
    // The two paths are equal; NO for no reference and for two references without a path.
    bool isEqualToFileRef(const PVFileRef* other) const;
    // "ClassName: path".
    std::string description() const override;

    // ---- Older dictionary forms (without "className") ----

    // The first usable location the dictionary names, tried in this order, each at least readable:
    // "relativePath" inside the document's file URL (else its autosaved-contents URL); bookmarks and
    // alias records ("bookmarkData", "bookmark", "file"), which cannot be resolved here and are
    // logged; "absolutePath"; "url" (file URLs only); "lastKnownPath"; "initialPath". Last, without a
    // test, the part of "lastKnownPath" (else "initialPath") behind a package marker, inside the
    // document's location. Invalid when none gives one. Relative parts must stay inside.
    static platform::URL sourceURLWithPlist(const platform::Value& plist, const std::shared_ptr<PVDocument>& document);
    // "initialPath" as a file URL; invalid without one.
    static platform::URL originalURLWithPlist(const platform::Value& plist);
    // The part of the path behind the first of ".pvs/", ".ssp/", ".app/", ".saver/" that occurs in
    // it, the markers tried in that order; nothing when none occurs.
    static std::optional<std::string> relativePathForAbsolutePath(std::string_view path);

    // ---- Fields ----

    // The file-reference controller placed the file into a folder of the document.
    bool isInsidePackage() const { return isInsidePackage_.load(); }
    void setIsInsidePackage(bool inside);

    // ---- Contract ----

    // The element's defaults with version 5; not inside the package.
    void initDataFields() override;
    // The element's keys, then "isInsidePackage".
    void encodeWithCoder(platform::KeyedArchiver& coder) const override;
    bool initWithCoder(platform::KeyedUnarchiver& coder) override;
    static std::vector<std::string> codingClasses();

protected:
    std::shared_ptr<PVModelElement> newInstance() const override;
    void copyFieldsFrom(const PVModelElement& source) override;

    // The reference's lock, for url and the recording of copies.
    std::unique_lock<std::recursive_mutex> lockReference() const;
    // `candidate` when, with symbolic links resolved, it lies strictly inside `container`; otherwise
    // invalid (logged with `operation`).
    static platform::URL confinedURL(const platform::URL& container, const platform::URL& candidate,
                                     const char* operation);
    // The file `name` in a folder of a document (its package's or temporary folder's "Files",
    // "Cache", "Images" or "Audio"), confined to the folder that holds it; invalid for an empty name,
    // and for a name that is not one path component or leaves the document (both logged).
    static platform::URL fileInDocumentFolder(const platform::URL& folder, const std::string& name,
                                              const char* operation);
    // The file URL a dictionary or archive string gives; invalid for a missing key, and for a
    // string that is no file URL (logged).
    static platform::URL fileURLFromString(const platform::Value& string, const char* key, const char* operation);
    // A file URL for an absolute path that a dictionary or archive holds, links not resolved;
    // invalid for anything else.
    static platform::URL fileURLWithStoredPath(const platform::Value& path);
    // The class name the dictionary form records, "" without one.
    static std::string classNameInPlist(const platform::Value& plist);

private:
    std::atomic<bool> isInsidePackage_{false};
};

// ---- Templates ----

template <class T>
std::shared_ptr<T> PVFileRef::fileRefWithURL(const platform::URL& url) {
    static_assert(std::is_base_of_v<PVFileRef, T>, "file references derive from PVFileRef");
    if (!url.isValid()) return nullptr;
    auto fileRef = platform::make<T>();
    if (!fileRef->initWithURL(url)) return nullptr;
    return fileRef;
}

template <class T>
std::shared_ptr<T> PVFileRef::fileRefWithPath(const std::string& path) {
    if (path.empty()) return nullptr;
    return fileRefWithURL<T>(platform::URL::fileURLWithPath(path).URLByResolvingSymlinksInPath());
}

template <class T>
std::shared_ptr<T> PVFileRef::fileRefWithFileRef(const std::shared_ptr<PVFileRef>& fileRef) {
    if (!fileRef) return nullptr;
    return fileRefWithURL<T>(fileRef->url());
}
