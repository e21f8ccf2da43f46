#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "platform/file_paths.h"

using namespace quintrel;
namespace fs = std::filesystem;

namespace {

TEST(FilePaths, NamesSplitAndJoinAtTheirSlashes) {
    EXPECT_EQ(files::join("/sys/class", "tty"), "/sys/class/tty");
    EXPECT_EQ(files::join("/sys/class/", "tty"), "/sys/class/tty");
    EXPECT_EQ(files::join("", "tty"), "tty");
    const struct {
        const char* path;
        const char* base;
        const char* parent;
    } cases[] = {
        {"/sys/class/tty/ttyUSB0", "ttyUSB0", "/sys/class/tty"},
        {"/sys", "sys", "/"},
        {"ttyS0", "ttyS0", ""},
        {"../drivers/serial8250", "serial8250", "../drivers"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(files::baseName(c.path), c.base) << c.path;
        EXPECT_EQ(files::parentOf(c.path), c.parent) << c.path;
    }
}

struct FilePathsTree : ::testing::Test {
    // One tree a process: ctest runs the cases of this fixture side by side.
    fs::path root = fs::path(::testing::TempDir()) / ("quintrel-file-paths-" + std::to_string(getpid()));
    void SetUp() override {
        fs::remove_all(root);
        fs::create_directories(root / "dir");
        std::ofstream(root / "dir/attr") << "4\nsecond line\n";
        fs::create_symlink("dir/attr", root / "link");
        fs::create_symlink("nowhere", root / "dangling");
    }
    void TearDown() override { fs::remove_all(root); }
    std::string at(const char* name) const { return (root / name).string(); }
};

TEST_F(FilePathsTree, LinksResolveAndWhatIsMissingGivesNothing) {
    EXPECT_EQ(files::canonical(at("link")), fs::canonical(root / "dir/attr").string());
    EXPECT_EQ(files::linkTarget(at("link")), "dir/attr");
    EXPECT_EQ(files::linkTarget(at("dir/attr")), std::nullopt);  // not a link
    EXPECT_EQ(files::canonical(at("dangling")), std::nullopt);
    EXPECT_FALSE(files::exists(at("dangling")));
    EXPECT_TRUE(files::exists(at("link")));
    EXPECT_EQ(files::entries(at("missing")), std::nullopt);
    EXPECT_EQ(files::readSmallFile(at("missing")), std::nullopt);
    auto names = files::entries(root.string()).value();
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"dangling", "dir", "link"}));
}

TEST_F(FilePathsTree, AFileIsReadWholeUpToItsBound) {
    EXPECT_EQ(files::readSmallFile(at("link")), "4\nsecond line\n");
    std::ofstream(root / "big") << std::string((1 << 20) + 4096, 'x');
    EXPECT_EQ(files::readSmallFile(at("big"))->size(), std::size_t{1} << 20);
}

}  // namespace
