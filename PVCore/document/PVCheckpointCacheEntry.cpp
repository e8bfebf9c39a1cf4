/*
 * Packs one checkpoint into a dictionary and reads its parts back one at a time; the key strings
 * must stay the same in the writer and the readers.
 */
#include <PVCore/document/PVCheckpointCacheEntry.h>

using platform::Value;

// bool and double convert to each other silently, so swapped last arguments would still compile.
Value PVCheckpointCacheDictionary(unsigned long continueType, bool missingMarker, double time) {
    Value entry = Value::dictionary();
    entry.set("continueType", continueType);
    entry.set("time", time);
    entry.set("missingMarker", missingMarker);
    return entry;
}

unsigned long PVContinueTypeFromCheckpointCacheDictionary(const Value& entry) {
    return entry.get("continueType").unsignedIntegerValue();
}

double PVTimeFromCheckpointCacheDictionary(const Value& entry) { return entry.get("time").doubleValue(); }

bool PVMissingMarkerFromCheckpointCacheDictionary(const Value& entry) { return entry.get("missingMarker").boolValue(); }
