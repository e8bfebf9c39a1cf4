#pragma once
// PVCoreBundle: the core framework's resource bundle "com.velqo.PVCore" (shader sources, images and
// strings tables loaded by name), found beside the framework's library: "Resources" next to
// libPVCore.so in the build tree, or "<prefix>/share/PVCore/Resources" of an installed prefix.
// Registered when the library loads, so platform::Bundle::bundleWithIdentifier finds it from any
// thread; a test may register another folder under the identifier and put the real one back.
#include <Platform/foundation/Bundle.h>

#include <memory>

class PVCoreBundle {
public:
    static constexpr const char* kIdentifier = "com.velqo.PVCore";

    // The bundle registered under kIdentifier now.
    static std::shared_ptr<platform::Bundle> bundle();
    // Registers the framework's own resource folder under kIdentifier (again) and answers it.
    static std::shared_ptr<platform::Bundle> registerBundle();
};
