#pragma once
// PVCoreBundle: the core framework's resource bundle "com.velqo.PVCore" (its strings tables), found
// beside the framework's library: "Resources" next to libPVCore.so in the build tree, or
// "<prefix>/share/PVCore/Resources" of an installed prefix. Registered at the first call; any thread.
#include <Platform/foundation/Bundle.h>

#include <memory>

class PVCoreBundle {
public:
    static constexpr const char* kIdentifier = "com.velqo.PVCore";

    static std::shared_ptr<platform::Bundle> bundle();
};
