// What a transfer takes from outside: a command line split without a shell, file names
// made safe as arguments and completed from a directory.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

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

namespace {

// Everything the child writes to its standard output until it closes it, within a bound.
std::string outputOf(ChildProgram& child) {
    std::string out;
    for (int looks = 0; looks < 2000; ++looks) {
        std::uint8_t buffer[512];
        std::size_t got = 0;
        const auto r = child.readOutput(buffer, sizeof buffer, got);
        if (r == ChildProgram::Read::closed) break;
        if (r == ChildProgram::Read::data) out.append(reinterpret_cast<char*>(buffer), got);
        else ::poll(nullptr, 0, 5);  // a look every few milliseconds until it has written
    }
    return out;
}

std::optional<ChildProgram::Exit> exitOf(ChildProgram& child) {
    for (int looks = 0; looks < 2000; ++looks) {
        if (auto e = child.poll()) return e;
        ::poll(nullptr, 0, 5);
    }
    return std::nullopt;
}

TEST(ChildProgram, GetsOnlyItsPipesAndItsStatusIsKept) {
    // A descriptor of ours that would leak into a child without the close at its start.
    const int ours = ::dup(0);
    ChildProgram child;
    ASSERT_EQ(child.start({{"ls", "/proc/self/fd"}, ""}), "");
    EXPECT_EQ(outputOf(child), "0\n1\n2\n3\n");  // 3 is the listing's own directory
    ::close(ours);
    const auto exit = exitOf(child);
    ASSERT_TRUE(exit);
    EXPECT_EQ(exit->status, 0);

    ChildProgram failing;
    ASSERT_EQ(failing.start({{"sh", "-c", "exit 3"}, "/"}), "");
    EXPECT_EQ(exitOf(failing)->status, 3);
}

TEST(ChildProgram, AMissingProgramIsSaidAndAChildLeftRunningIsKilledAndReaped) {
    ChildProgram missing;
    EXPECT_EQ(missing.start({{"quintrel-no-such-program"}, ""}), "not found");
    EXPECT_FALSE(missing.running());
    EXPECT_EQ(missing.start({{"cat"}, "/no/such/directory"}), "cannot enter /no/such/directory: No such file or directory");

    pid_t pid = -1;
    {
        ChildProgram waiting;
        ASSERT_EQ(waiting.start({{"cat"}, ""}), "");  // reads its input until it closes
        pid = waiting.pid();
        ASSERT_GT(pid, 0);
        EXPECT_FALSE(waiting.poll());
    }
    EXPECT_EQ(::kill(pid, 0), -1) << "the child outlived its job";
    EXPECT_EQ(errno, ESRCH) << "the child was not reaped";
}

}  // namespace
