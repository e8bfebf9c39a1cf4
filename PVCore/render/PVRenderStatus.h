#pragma once
// The statuses of the renderer's bitmap and tile operations, in the classic style the log reports
// (VQLogError): 0 success, negative failures; a system call's own errno where one failed.
#include <cstdint>

enum PVRenderStatus : int32_t {
    kPVRenderNoError = 0,
    kPVRenderParameterError = -50,  // no image or document, a size out of range, no bitmap context
    kPVRenderMemoryError = -108,    // memory for pixels could not be had
};
