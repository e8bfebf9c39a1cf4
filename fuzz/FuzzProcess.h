#pragma once
// The process every fuzz target runs in. Its LLVMFuzzerInitialize (libFuzzer calls it before the
// first input, and so does the seed replay) makes a temporary folder of the process's own and
// points HOME, the XDG folders and TMPDIR into it, so that whatever an input makes our code write
// (user defaults, caches, temporary files) stays inside it; the folder is removed when the process
// exits. Log lines are dropped unless PV_FUZZ_LOG is set, so that refused inputs do not flood
// standard error. Each worker of a parallel run is a process of its own, with a folder of its own.
#include <filesystem>

namespace pvfuzz {

// The process's own folder; empty before LLVMFuzzerInitialize.
const std::filesystem::path& scratchFolder();

}  // namespace pvfuzz
