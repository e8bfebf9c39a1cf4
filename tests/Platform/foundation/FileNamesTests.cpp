// Checks of names and paths taken from documents before they are joined to a folder.
#include <Platform/foundation/FileNames.h>

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(FileNames, SingleComponentsAndRelativePathsStayInside) {
    using namespace std::string_literals;
    // A leading dot does not make a name special, so ".hidden" and even "..x" pass; being refused
    // takes exactly "." or "..".
    for (const char* name : {"x.jpg", ".hidden", "a b", "..x"}) EXPECT_TRUE(platform::isSinglePathComponent(name)) << name;
    // The s suffix keeps the length of each literal: as a plain C string "x\0y" would end at its
    // NUL and be tested as the acceptable "x".
    for (const std::string& name : {""s, "."s, ".."s, "a/b"s, "/x"s, "x\0y"s})
        EXPECT_FALSE(platform::isSinglePathComponent(name)) << name;
    for (const char* path : {"Images/x.jpg", "a/./b", "x"}) EXPECT_TRUE(platform::isRelativePathInsideFolder(path)) << path;
    // Going through "a/../../x", the depth runs 1, 0, -1, so it leaves the folder; "a/.." ends at
    // depth 0, the folder itself, which is refused as well.
    for (const char* path : {"../x", "a/../../x", "/etc/passwd", "a/.."})
        EXPECT_FALSE(platform::isRelativePathInsideFolder(path)) << path;
}

TEST(FileNames, StrictlyInsideComparesWholeComponents) {
    struct Case {
        const char* path;
        const char* folder;
        bool inside;
    };
    // "/a/bc" starts with the text "/a/b" but names a sibling, so a plain prefix comparison would
    // wrongly accept it. A trailing slash on the folder changes nothing.
    const Case cases[] = {
        {"/a/b/c", "/a/b", true},  {"/a/b", "/a/b", false},   {"/a/bc", "/a/b", false}, {"/a", "/a/b", false},
        {"/a/b/c", "/a/b/", true}, {"/x", "/", true},         {"/", "/", false},        {"/a/b/c", "a/b", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(platform::isPathStrictlyInsideFolder(c.path, c.folder), c.inside) << c.path << " in " << c.folder;
}

}  // namespace
