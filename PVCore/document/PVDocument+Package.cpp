// PVDocument: reading "Slideshow.plist" of a package into the model tree, and writing it back.
#include <PVCore/document/PVDocument.h>

#include <PVCore/PVCoreBundle.h>
#include <PVCore/items/PVSlide.h>
#include <PVCore/model/NSLocale+PVAdditions.h>
#include <PVCore/model/PVChapter.h>
#include <PVCore/model/PVError.h>
#include <PVCore/model/PVSettings.h>
#include <PVCore/model/PVTiming.h>

#include <Platform/foundation/CaughtException.h>
#include <Platform/foundation/DispatchApply.h>
#include <Platform/foundation/DispatchQueue.h>
#include <Platform/foundation/Exception.h>
#include <Platform/foundation/FileContents.h>
#include <Platform/foundation/PropertyList.h>
#include <Platform/foundation/UserDefaults.h>

#include <VQFoundation/VQFoundation.h>
#include <VQFoundation/VQLog.h>

#include <algorithm>
#include <chrono>
#include <exception>
#include <cmath>
#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;
using platform::Data;
using platform::URL;
using platform::Value;

namespace {

constexpr const char* kPlistName = "Slideshow.plist";
constexpr const char* kLoadThreadSleepKey = "loadThreadSleep";
constexpr long kLongestLoadThreadSleep = 999'999'999;  // nanoseconds: the pause must stay below a second
// Lists of at least this many slides are read in runs at once, of at least kMinSlidesInRun slides.
constexpr size_t kMinSlidesInRuns = 64;
constexpr size_t kMinSlidesInRun = 8;

void setError(PVDocument::ErrorOut out, std::shared_ptr<platform::Error> error) {
    if (out) *out = std::move(error);
}

// An error of reading with the texts of the strings table "PVCore".
std::shared_ptr<platform::Error> openError(long code, const char* messageKey, const char* message) {
    const auto bundle = PVCoreBundle::bundle();
    return PVError::errorWithCode(code, bundle->localizedString("ErrorTitleCouldntOpenDocument", "Couldn't open document", "PVCore"),
                                  bundle->localizedString(messageKey, message, "PVCore"));
}

std::shared_ptr<platform::Error> emptyDocumentError() {
    return openError(PVDocumentErrorNoData, "ErrorDescriptionOpenNilData", "This document cannot be opened because it is empty.");
}

std::shared_ptr<platform::Error> exceptionError() {
    return openError(PVDocumentErrorException, "ErrorDescriptionOpenException",
                     "This document cannot be opened because an unknown error has occured.");
}

// A whole number of a top-level key: a number, or a string by its leading digits, as the element
// readers take them; another kind throws.
long wholeNumber(const Value& value, const char* key) {
    if (!value.isNumber() && !value.isString())
        throw platform::Exception(platform::Exception::TypeMismatch, std::string("\"") + key + "\" is a " +
                                                                         Value::kindName(value.kind()) + ", not a number");
    return value.integerValue();
}

// What an exception being handled says: its name and reason.
std::string describeCaughtException() {
    const auto description = platform::describeException(std::current_exception());
    return description.name + ": " + description.reason;
}

}  // namespace

// ---- Reading ----

bool PVDocument::readFromURL(const URL& url, const std::string& type, ErrorOut error) {
    const auto started = std::chrono::steady_clock::now();
    enterDocumentLoadingGroup();
    struct Leave {
        PVDocument& document;
        ~Leave() { document.exitDocumentLoadingGroup(); }
    } leave{*this};

    const std::string plistPath = url.URLByAppendingPathComponent(kPlistName).path();
    std::error_code ignored;
    packageFormat_.store(fs::exists(fs::symlink_status(plistPath, ignored)));
    std::string path;
    if (!isSlideshowFormat(type) && !isPlayerFormat(type)) path = url.path();
    else if (packageFormat_.load()) path = plistPath;

    std::shared_ptr<platform::Error> failure;
    std::shared_ptr<const Data> data;
    if (!path.empty()) {
        // Only a regular file, read whole without blocking: a FIFO or a folder in its place is refused.
        const auto contents = platform::readFileContents(path, platform::PropertyListLimits().maxBytes);
        if (contents.data) data = contents.data;
        else failure = platform::Error::posix(contents.error, path);
    }
    if (!data && !failure) failure = emptyDocumentError();
    if (!failure) readFromData(data, type, &failure);

    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    VQTrace(kVQLogDomainModel, 4, "%s Opening document took %s...", __PRETTY_FUNCTION__,
            PVTiming::timeString(elapsed, 3).c_str());
    const bool succeeded = failure == nullptr;
    setError(error, std::move(failure));
    return succeeded;
}

bool PVDocument::readFromData(const std::shared_ptr<const Data>& data, const std::string& type, ErrorOut error) {
    VQTrace(kVQLogDomainFileIO, 3, "%s inData=%p inType='%s'", __PRETTY_FUNCTION__, static_cast<const void*>(data.get()),
            type.c_str());
    setError(error, nullptr);
    if (!data) {
        VQLog("%s: inData is nil...", __PRETTY_FUNCTION__);
        setError(error, emptyDocumentError());
        return false;
    }
    if (!isPackageFormat()) return true;
    try {
        return readDataModelFromData(*data, error);
    } catch (const std::exception&) {
        // A platform::Exception from an element reader, or any other failure while building the model.
        VQLog("%s: Failed to unarchive data:\n\n%s", __PRETTY_FUNCTION__, describeCaughtException().c_str());
    }
    setError(error, exceptionError());
    return false;
}

bool PVDocument::readDataModelFromData(const Data& data, ErrorOut error) {
    VQTrace(kVQLogDomainFileIO, 3, "%s", __PRETTY_FUNCTION__);
    setError(error, nullptr);
    PVModelElement::resetKnownUUIDs();
    Value root;
    try {
        root = platform::PropertyList::read(data);
    } catch (const platform::Exception& e) {
        setError(error, platform::Error::malformed(e.reason(), fileURL().URLByAppendingPathComponent(kPlistName).path()));
        return false;
    }
    root.asDictionary();  // any other root is a reading error
    const Value* format = root.find("fileFormatVersion");
    fileFormatVersion_.store(format ? wholeNumber(*format, "fileFormatVersion") : 2);
    const Value* version = root.find("applicationVersion");
    applicationVersion_.store(version ? wholeNumber(*version, "applicationVersion") : kMaxRevisionNumber);
    const Value* language = root.find("languageCode");
    languageCode_.store(language ? language->asString() : std::string("en"));

    if (!readSettings(root, error) || !readSlides(root, error)) return false;
    readLegacyChapters(root);
    readOptionalData(root);

    repairedTiming_.store(fixTimingInconsistencies());
    repairedLayout_.store(fixLayoutOfTitleItems());
    fixCachedTitleImages();
    // The parsed list holds a node per value of the show and nothing else: a worker frees it, so
    // the caller does not wait for that.
    platform::DispatchQueue::global()->async(
        [list = std::make_shared<Value>(std::move(root))]() mutable { list.reset(); });
    return true;
}

bool PVDocument::readSettings(const Value& root, ErrorOut error) {
    auto self = std::static_pointer_cast<PVDocument>(shared_from_this());
    const Value* stored = root.find("settings");
    auto settings = stored ? PVModelElement::makeWithPlist<PVSettings>(*stored, self, self) : nullptr;
    if (!settings) {
        VQLog("%s: settings is nil...", __PRETTY_FUNCTION__);
        setError(error, emptyDocumentError());
        return false;
    }
    settings->setDocument(self);
    setSettings(std::move(settings));
    return true;
}

bool PVDocument::readSlides(const Value& root, ErrorOut error) {
    auto self = std::static_pointer_cast<PVDocument>(shared_from_this());
    const Value* stored = root.find("slides");
    if (!stored) {
        VQLog("%s: slides is nil...", __PRETTY_FUNCTION__);
        setError(error, emptyDocumentError());
        return false;
    }
    const auto& entries = stored->asArray();
    // The slides are read in runs at once, on this thread and workers of the global queue. Each run
    // collects the uuid rule of what it reads, and the runs' rules are applied in the order of the
    // list, so repeated uuids are replaced as a reading in order replaces them. A run stops at its
    // first failure; the first failing run in order is the failure of the reading, after the rule of
    // the runs before it and of what it read before failing, so the known uuids are also those of a
    // reading in order.
    const auto& queue = platform::DispatchQueue::global();
    const size_t runCount = entries.size() < kMinSlidesInRuns
                                ? 1
                                : std::min(entries.size() / kMinSlidesInRun, size_t(4) * queue->width());
    struct Run {
        std::vector<std::shared_ptr<PVSlide>> slides;  // null where an entry gave no slide
        PVModelElement::DeferredUUIDRule uuidRule;
        std::exception_ptr failure;
    };
    std::vector<Run> runs(runCount);
    const char* const function = __PRETTY_FUNCTION__;
    const auto readRun = [&](size_t r) {
        Run& run = runs[r];
        const size_t first = entries.size() * r / runCount, end = entries.size() * (r + 1) / runCount;
        run.uuidRule.collect([&] {
            try {
                for (size_t i = first; i < end; ++i) {
                    // An entry that is no slide's dictionary yields no slide; the others keep their order.
                    if (!entries[i].isDictionary()) {
                        VQLog("%s: slide %zu is a %s, not a dictionary; left out", function, i,
                              Value::kindName(entries[i].kind()));
                        run.slides.push_back(nullptr);
                        continue;
                    }
                    run.slides.push_back(PVModelElement::makeWithPlist<PVSlide>(entries[i], self, self));
                }
            } catch (...) {
                run.failure = std::current_exception();
            }
        });
    };
    if (runCount == 1) readRun(0);
    else platform::dispatchApply(queue, runCount, queue->width() - 1, readRun);
    Slides slides;
    slides.reserve(entries.size());
    for (Run& run : runs) {
        run.uuidRule.apply();
        if (run.failure) std::rethrow_exception(run.failure);
        for (auto& slide : run.slides)
            if (slide) slides.push_back(std::move(slide));
    }
    // Installing the list attaches the document to every slide and through them to the whole tree.
    setSlides(std::move(slides));
    return true;
}

void PVDocument::readLegacyChapters(const Value& root) {
    const Value* stored = root.find("chapters");
    if (!stored) return;
    auto self = std::static_pointer_cast<PVDocument>(shared_from_this());
    const unsigned long count = countOfSlides();
    for (const auto& entry : stored->asArray()) {
        const Value* start = entry.isDictionary() ? entry.find("startIndex") : nullptr;
        if (!start) continue;
        const double index = start->asNumber();
        if (!(index >= 0 && index < double(count))) continue;
        const auto slide = std::dynamic_pointer_cast<PVSlide>(objectInSlidesAtIndex(static_cast<unsigned long>(index)));
        if (!slide) continue;
        auto chapter = PVModelElement::makeWithPlist<PVChapter>(entry, self, slide);
        if (!chapter) continue;
        chapter->setDocument(self);
        slide->setChapter(chapter);
    }
}

void PVDocument::readOptionalData(const Value& root) {
    const Value* stored = root.find("optionalData");
    if (!stored) return;
    stored->asDictionary();
    setOptionalData(*stored);
    const Value* sleep = stored->find(kLoadThreadSleepKey);
    if (!sleep) return;
    // A document's pause between texture uploads must stay a pause below a second.
    const double asked = sleep->asNumber();
    const long nanoseconds = asked >= 0 ? long(std::min(asked, double(kLongestLoadThreadSleep))) : 0;
    if (nanoseconds != asked)
        VQLog("%s: \"%s\" %g held to %ld", __PRETTY_FUNCTION__, kLoadThreadSleepKey, asked, nanoseconds);
    platform::UserDefaults::standard().set(Value(nanoseconds), kLoadThreadSleepKey);
}

// ---- Writing ----

std::optional<Data> PVDocument::dataForDataModelOfType(const std::string& type) {
    VQTrace(kVQLogDomainFileIO, 3, "%s type=%s", __PRETTY_FUNCTION__, type.c_str());
    if (const auto language = preferredUserLanguage()) setLanguageCode(*language);
    // The elements' own plists may hold what no property list can (an element archives its text):
    // a failure anywhere is the writer's failure, not the caller's exception.
    try {
        Value root = Value::dictionary();
        root.set("fileFormatVersion", fileFormatVersion());
        root.set("applicationVersion", runningBuildNumber());
        if (const std::string language = languageCode(); !language.empty()) root.set("languageCode", language);
        if (const auto settings = this->settings()) root.set("settings", settings->plist());
        if (const Value optional = optionalData(); !optional.isNull()) root.set("optionalData", optional);
        root.set("slides", PVModelElement::plistsWithModelElements(slides()));
        return platform::PropertyList::write(root, platform::PropertyListFormat::XML);
    } catch (const std::exception&) {
        VQLog("%s %s", __PRETTY_FUNCTION__, describeCaughtException().c_str());
        return std::nullopt;
    }
}

namespace {

// Places every regular file of `from` that `to` lacks into `to`: a hard link, else a copy.
void placeFiles(const URL& from, const URL& to) {
    std::error_code error;
    if (!from.isValid() || !fs::is_directory(from.path(), error) || fs::equivalent(from.path(), to.path(), error)) return;
    for (const auto& entry : fs::directory_iterator(from.path(), error)) {
        if (!entry.is_regular_file(error)) continue;
        const fs::path target = fs::path(to.path()) / entry.path().filename();
        if (fs::exists(fs::symlink_status(target, error))) continue;
        fs::create_hard_link(entry.path(), target, error);
        if (error) fs::copy_file(entry.path(), target, fs::copy_options::skip_existing, error);
        if (error) VQLog("PVDocument: cannot place %s in %s: %s", entry.path().c_str(), to.path().c_str(),
                         error.message().c_str());
    }
}

}  // namespace

bool PVDocument::writeToURL(const URL& url, const std::string& type, ErrorOut error) {
    VQTrace(kVQLogDomainFileIO, 3, "%s %s type=%s", __PRETTY_FUNCTION__, url.path().c_str(), type.c_str());
    if (!isSlideshowFormat(type) && !isPlayerFormat(type)) return platform::Document::writeToURL(url, type, error);
    const URL files = url.URLByAppendingPathComponent("Files");
    const URL cache = url.URLByAppendingPathComponent("Cache");
    for (const URL& folder : {files, cache}) {
        std::error_code made;
        fs::create_directories(folder.path(), made);
        if (made) {
            setError(error, platform::Error::posix(made.value(), folder.path()));
            return false;
        }
    }
    const auto data = dataForDataModelOfType(type);
    if (!data) {
        setError(error, platform::Error::posix(EINVAL, url.path()));
        return false;
    }
    // The media and cache files travel with the show when it moves to another package.
    placeFiles(shadowFilesFolderURL(), files);
    placeFiles(cacheFilesFolderURL(), cache);
    const std::string plist = url.URLByAppendingPathComponent(kPlistName).path();
    if (const int failed = platform::writeFileAtomically(plist, *data)) {
        setError(error, platform::Error::posix(failed, plist));
        return false;
    }
    if (!shouldCreateTempFolder()) {
        setAtomic_shadowFilesFolderURL(files);
        setAtomic_cacheFilesFolderURL(cache);
    }
    return true;
}
