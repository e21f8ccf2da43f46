// What a transfer takes from outside: a command line split without a shell, file names
// made safe as arguments and completed from a directory.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "file_transfer/transfer_protocols.h"
#include "transfer_io/child_program.h"
#include "transfer_io/file_names.h"

using namespace quintrel;

namespace {

TEST(CommandWords, SplitAsAShellWouldWithoutExpandingAnything) {
    struct Case {
        const char* line;
        std::vector<std::string> words;
        const char* error;
    };
    const Case cases[] = {
        {"sz -vv -b", {"sz", "-vv", "-b"}, ""},
        {"  rz\t-E  ", {"rz", "-E"}, ""},
        {"'my sz' \"a b\" c\\ d", {"my sz", "a b", "c d"}, ""},
        {"sz $HOME `id` ; rm *", {"sz", "$HOME", "`id`", ";", "rm", "*"}, ""},  // nothing expanded
        {"\"say \\\"hi\\\"\" it's'", {"say \"hi\"", "its"}, ""},
        {"a\"b\"'c'", {"abc"}, ""},
        {"sz \"open", {}, "an unfinished \" quote"},
        {"sz \\", {}, "a backslash at the end"},
        {"   ", {}, "no program named"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        std::string error;
        EXPECT_EQ(splitCommandWords(c.line, error), c.words);
        EXPECT_EQ(error, c.error);
    }
}

TEST(TransferArguments, ANameIsNeverAnOption) {
    EXPECT_EQ(transferArgv({"sz"}, "-rf"), (std::vector<std::string>{"sz", "./-rf"}));
    EXPECT_EQ(transferArgv({"sx", "-k"}, "--help"), (std::vector<std::string>{"sx", "-k", "./--help"}));
    EXPECT_EQ(transferArgv({"sz"}, "/tmp/-x"), (std::vector<std::string>{"sz", "/tmp/-x"}));
    EXPECT_EQ(transferArgv({"rz"}, ""), (std::vector<std::string>{"rz"}));
}

TEST(PathCompletion, CompletesAsFarAsTheNamesAgree) {
    const auto dir = std::filesystem::path(::testing::TempDir()) / "quintrel-complete";
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir / "images");
    for (const char* name : {"boot.bin", "boot.img", "kernel", ".hidden"}) std::ofstream(dir / name) << "x";
    const std::string d = dir.string() + "/";
    struct Case {
        std::string typed, text;
        std::size_t choices;
    };
    const Case cases[] = {
        {d + "bo", d + "boot.", 2},     // two names agree up to the dot
        {d + "ke", d + "kernel", 0},    // one name: whole
        {d + "im", d + "images/", 0},   // a directory gets its slash
        {d + "zz", d + "zz", 0},        // nothing starts so
        {d, d, 4},                      // hidden names only when asked for
        {d + ".h", d + ".hidden", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        const Completion got = completePath(c.typed);
        EXPECT_EQ(got.text, c.text);
        EXPECT_EQ(got.choices.size(), c.choices);
    }
    std::filesystem::remove_all(dir);
}

}  // namespace
