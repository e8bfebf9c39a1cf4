// Volume properties read from the file system: the device as identifier, the mount point, and
// errors for a path that is gone.
#include <Platform/foundation/Volume.h>

#include <tests/support/TestSupport.h>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

using platform::URL;
using platform::VolumeProperties;

TEST(Volume, DeviceAndMountPointOfMountedFileSystems) {
    pvtest::TemporaryDirectory dir;
    // Three paths with different expected answers: the root itself, a file deep inside a mounted
    // file system, and a folder whose mount point depends on the machine, so it is checked with
    // stat below.
    const VolumeProperties root = VolumeProperties::forURL(URL::fileURLWithPath("/"));
    const VolumeProperties proc = VolumeProperties::forURL(URL::fileURLWithPath("/proc/self/status"));
    const VolumeProperties scratch = VolumeProperties::forURL(URL::fileURLWithPath(dir.path().string()));
    // Fatal checks, because the lines below dereference these values.
    ASSERT_TRUE(root.uuidString.value && proc.uuidString.value && scratch.uuidString.value);
    ASSERT_TRUE(root.url.value && proc.url.value && scratch.url.value);
    EXPECT_EQ(root.url.value->path(), "/");
    EXPECT_EQ(proc.url.value->path(), "/proc");
    EXPECT_NE(*proc.uuidString.value, *root.uuidString.value);
    // Holds only where the root file system is mounted writable.
    EXPECT_EQ(root.isReadOnly.value, false);

    // The folder's mount point is on its device and is a mount point.
    struct stat folder {}, mount {}, above {};
    ASSERT_EQ(::stat(dir.path().c_str(), &folder), 0);
    ASSERT_EQ(::stat(scratch.url.value->path().c_str(), &mount), 0);
    EXPECT_EQ(*scratch.uuidString.value, std::to_string(folder.st_dev));
    EXPECT_EQ(mount.st_dev, folder.st_dev);
    // A mount point lies on another device than the folder above it, which proves the path was not
    // cut too short or too long. The root is left out because its parent is itself, so the two
    // devices would be equal.
    if (scratch.url.value->path() != "/") {
        ASSERT_EQ(::stat(scratch.url.value->URLByDeletingLastPathComponent().path().c_str(), &above), 0);
        EXPECT_NE(above.st_dev, folder.st_dev);
    }
}

TEST(Volume, AMissingPathLeavesEveryPropertyUnknownWithItsError) {
    pvtest::TemporaryDirectory dir;
    // The folder exists but nothing named "gone" was made in it, hence ENOENT below.
    const VolumeProperties gone = VolumeProperties::forURL(URL::fileURLWithPath((dir / "gone").string()));
    EXPECT_FALSE(gone.isReadOnly.value);
    EXPECT_FALSE(gone.uuidString.value);
    EXPECT_FALSE(gone.url.value);
    ASSERT_TRUE(gone.uuidString.error);
    EXPECT_EQ(gone.uuidString.error->code(), ENOENT);
    EXPECT_TRUE(gone.isReadOnly.error && gone.url.error);
}

}  // namespace
