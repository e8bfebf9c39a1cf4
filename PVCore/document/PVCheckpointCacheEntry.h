#pragma once
// PVCheckpointCacheEntry: one point of the show's time line, as the document's checkpoint times hold
// it: a dictionary Value with "continueType" (the PVContinueType of the slide that ends there, an
// unsigned number), "time" (seconds from the start of the show) and "missingMarker" (YES when that
// slide waited for an audio marker and found none, so its duration was used). Entries are values:
// any thread may read them.
#include <Platform/foundation/Value.h>

// A new entry with the three keys.
platform::Value PVCheckpointCacheDictionary(unsigned long continueType, bool missingMarker, double time);
// Its values (0, 0.0 and NO for an entry without them).
unsigned long PVContinueTypeFromCheckpointCacheDictionary(const platform::Value& entry);
double PVTimeFromCheckpointCacheDictionary(const platform::Value& entry);
bool PVMissingMarkerFromCheckpointCacheDictionary(const platform::Value& entry);
