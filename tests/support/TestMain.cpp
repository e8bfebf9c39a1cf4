// Test entry point: every test process gets its own configuration and data folders, so user
// defaults and logs written by tests never touch the developer's own files, the pinned fonts
// (support/fonts.conf), so text lays out alike on every machine, and the running build number is
// the newest.
#include <tests/support/TestSupport.h>

#include <Platform/foundation/Bundle.h>

#include <gtest/gtest.h>

#include <cstdlib>

int main(int argc, char** argv) {
    // The build number documents are written with (a whole number above the versions whose volume
    // envelopes readers drop).
    platform::Bundle::mainBundle()->setVersion("20600");

    static pvtest::TemporaryDirectory home;
    std::filesystem::create_directories(home / "config");
    std::filesystem::create_directories(home / "data");
    setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
    setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
    setenv("FONTCONFIG_FILE", PV_TEST_FONTS_CONF, 1);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
