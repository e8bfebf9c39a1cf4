#pragma once
// The core framework's resource bundle "com.velqo.PVCore": the shader sources, images and strings
// tables that the code loads by name. Its folder is "Resources" beside the PVCore library (in the
// build tree a link to the source tree's PVCore/Resources). The bundle is registered when the
// library loads, so platform::Bundle::bundleWithIdentifier(kPVCoreBundleIdentifier) finds it from
// any thread.
#include <Platform/foundation/Bundle.h>

#include <memory>

inline constexpr const char* kPVCoreBundleIdentifier = "com.velqo.PVCore";

// Registers the bundle under its identifier (again, for tests that replaced it) and answers it.
std::shared_ptr<platform::Bundle> PVCoreRegisterBundle();
