// The terminal's set-up and its undoing: the undo stack, the refusal of terminals that
// cannot show the screen, the restore a fatal signal makes (of the terminal and of the
// devices), a stop the kernel discards, and bells in their place.
#include <gtest/gtest.h>

#include <algorithm>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <map>
#include <string>
#include <vector>

#include "devices/tty_device.h"
#include "pacing/clock.h"
#include "terminal/console.h"
#include "platform/emergency_restore.h"
#include "platform/signals.h"
#include "terminal/terminal_capabilities.h"
#include "terminal/terminal_renderer.h"
#include "pacing/real_pacer.h"
#include "terminal/undo_stack.h"
#include "support/scoped_env.h"

// Last: the terminfo header defines capability names as macros.
#include <term.h>

using namespace quintrel;
using quintrel::test::ScopedEnv;

namespace {

// --- the undo stack ---

TEST(UndoStack, UndoesLastFirstEachOnceAndPublishesWhatIsLeftAfterEveryChange) {
    std::vector<std::string> undone;
    std::vector<std::string> published;
    {
        UndoStack stack([&](const std::string& bytes) { published.push_back(bytes); });
        stack.push([&] { undone.push_back("modes"); });
        stack.push([&] { undone.push_back("screen"); }, "S");
        stack.push([&] { undone.push_back("cursor"); }, "C");
        stack.push([&] { undone.push_back("keypad"); }, "K");
        EXPECT_EQ(stack.restoreBytes(), "KCS");
        stack.unwind();
        stack.unwind();  // nothing left to undo twice
        EXPECT_TRUE(stack.empty());
    }  // nor on destruction
    EXPECT_EQ(undone, (std::vector<std::string>{"keypad", "cursor", "screen", "modes"}));
    EXPECT_EQ(published, (std::vector<std::string>{"", "S", "CS", "KCS", "CS", "S", "", ""}));
}

TEST(UndoStack, AStepThatThrowsDoesNotKeepTheOthersFromRunning) {
    std::vector<int> undone;
    UndoStack stack;
    stack.push([&] { undone.push_back(1); });
    stack.push([] { throw std::runtime_error("terminal gone"); });
    stack.push([&] { undone.push_back(3); });
    stack.unwind();
    EXPECT_EQ(undone, (std::vector<int>{3, 1}));
}

TEST(UndoStack, RunsOnDestructionWhenNobodyUnwound) {
    int undone = 0;
    { UndoStack stack; stack.push([&] { ++undone; }); }
    EXPECT_EQ(undone, 1);
}

// --- terminals that cannot show the screen ---

struct FakeTerminfo {
    std::map<std::string, const char*> strings;
    std::vector<std::string> flags;
    TerminfoLookup lookup() const {
        return {[this](const char* name) {
                    auto it = strings.find(name);
                    return it == strings.end() ? nullptr : it->second;
                },
                [this](const char* name) {
                    for (const auto& f : flags)
                        if (f == name) return true;
                    return false;
                }};
    }
};

TEST(TerminalRefusal, NeedsCursorAddressingAndADisplayThatCanBeWrittenOver) {
    const char* cup = "\x1b[%i%p1%d;%p2%dH";
    struct Case {
        const char* what;
        FakeTerminfo terminfo;
        const char* reason;  // nullptr: accepted
    } cases[] = {
        {"a dumb terminal", {{{"bel", "\a"}, {"cr", "\r"}}, {"am"}}, "cannot position the cursor"},
        {"cursor addressing", {{{"cup", cup}}, {"am"}}, nullptr},
        {"hard copy", {{{"cup", cup}}, {"hc"}}, "hard-copy"},
        {"overstrike", {{{"cup", cup}}, {"os"}}, "overstrikes"},
        {"generic", {{{"cup", cup}}, {"gn"}}, "generic"},
    };
    for (const Case& c : cases) {
        const auto refusal = terminalRefusal("t", c.terminfo.lookup());
        if (!c.reason) {
            EXPECT_FALSE(refusal) << c.what << ": " << *refusal;
            continue;
        }
        ASSERT_TRUE(refusal) << c.what;
        EXPECT_NE(refusal->find(c.reason), std::string::npos) << *refusal;
        EXPECT_EQ(refusal->find('\n'), std::string::npos) << "one line";
        EXPECT_EQ(refusal->rfind("terminal type 't'", 0), 0u) << *refusal;
    }
}

TEST(TerminalRefusal, RealEntriesAreLookedUpAndAbsenceIsNeverAString) {
    {
        ScopedEnv term("TERM", "dumb");
        const auto refusal = checkTerminal(STDERR_FILENO);
        ASSERT_TRUE(refusal);
        EXPECT_NE(refusal->find("'dumb' cannot position the cursor"), std::string::npos) << *refusal;
    }
    {
        ScopedEnv term("TERM", "xterm");
        EXPECT_FALSE(checkTerminal(STDERR_FILENO));
    }
    int error = 0;
    ASSERT_EQ(setupterm(const_cast<char*>("xterm"), STDERR_FILENO, &error), 0);
    EXPECT_NE(terminfoString("cup"), nullptr);
    EXPECT_EQ(terminfoString("cols"), nullptr) << "terminfo marks a number asked as a string with (char*)-1";
    EXPECT_EQ(terminfoString("no-such-capability"), nullptr);
    del_curterm(cur_term);
}

TEST(EmergencyRestore, PaddingMarksAreNotWritten) {
    EXPECT_EQ(emergency::withoutPadding("\x1b[H\x1b[J$<50>"), "\x1b[H\x1b[J");
    EXPECT_EQ(emergency::withoutPadding("a$<2*/>b"), "ab");
    EXPECT_EQ(emergency::withoutPadding("cost $5 $<"), "cost $5 $<");
}

// --- a fatal ending restores the terminal, then ends as the signal would ---

struct PtyPair {
    int master = -1;
    int slave = -1;
    std::string slavePath;
    PtyPair() {
        char name[128] = "";
        winsize size{24, 80, 0, 0};
        openpty(&master, &slave, name, nullptr, &size);
        slavePath = name;
    }
    ~PtyPair() {
        close(master);
        close(slave);
    }
    std::string drain() const {
        std::string out;
        char buf[256];
        pollfd pfd{master, POLLIN, 0};
        while (poll(&pfd, 1, 0) > 0 && (pfd.revents & POLLIN)) {
            const ssize_t n = read(master, buf, sizeof buf);
            if (n <= 0) break;
            out.append(buf, static_cast<std::size_t>(n));
        }
        return out;
    }
};

// In the child of a death test: a terminal taken as the renderer takes it, then the ending.
[[noreturn]] void takeTerminalAndEnd(int slave, void (*ending)()) {
    termios found{};
    tcgetattr(slave, &found);
    emergency::saveModes(slave, found);
    emergency::setRestoreBytes("<rmkx><cnorm><rmcup>");
    emergency::setRegionReset("<csr 1;", ">");
    emergency::arm();
    termios raw = found;
    cfmakeraw(&raw);
    tcsetattr(slave, TCSANOW, &raw);
    signals::install();
    signals::deferTerminations();  // as once the program runs
    ending();
    std::_Exit(0);
}

TEST(FatalEndingDeathTest, EachFatalSignalAndTerminateRestoreTheTerminalThenEndAsTheyWould) {
    ::testing::FLAGS_gtest_death_test_style = "fast";  // the child keeps the pty of the parent
    struct Case {
        const char* what;
        void (*ending)();
        int signal;
    } cases[] = {
        {"SIGSEGV", [] { raise(SIGSEGV); }, SIGSEGV},
        {"SIGABRT", [] { std::abort(); }, SIGABRT},
        {"SIGBUS", [] { raise(SIGBUS); }, SIGBUS},
        {"SIGFPE", [] { raise(SIGFPE); }, SIGFPE},
        {"SIGILL", [] { raise(SIGILL); }, SIGILL},
        {"std::terminate", [] { std::terminate(); }, SIGABRT},
        {"a second SIGQUIT", [] { raise(SIGQUIT); raise(SIGQUIT); }, SIGQUIT},
    };
    for (const Case& c : cases) {
        PtyPair pty;
        ASSERT_GE(pty.master, 0);
        termios found{};
        tcgetattr(pty.slave, &found);
        ASSERT_TRUE(found.c_lflag & ICANON);
        EXPECT_EXIT(takeTerminalAndEnd(pty.slave, c.ending), ::testing::KilledBySignal(c.signal), "") << c.what;
        termios after{};
        tcgetattr(pty.slave, &after);
        EXPECT_TRUE(after.c_lflag & ICANON) << c.what << ": modes as found";
        EXPECT_TRUE(after.c_lflag & ECHO) << c.what;
        EXPECT_NE(pty.drain().find("<csr 1;24><rmkx><cnorm><rmcup>"), std::string::npos) << c.what;
    }
}

// In the child of a death test: the pty's slave opened as a port's device (raw, held
// exclusively), then the ending, before or after the program began to run.
[[noreturn]] void holdDeviceAndEnd(const std::string& path, void (*ending)(), bool running) {
    auto device = TtyDevice::open(path);
    signals::install();
    if (running) signals::deferTerminations();
    ending();
    std::_Exit(0);
}

TEST(FatalEndingDeathTest, DevicesGetTheirSettingsBackAndTheirHoldLifted) {
    ::testing::FLAGS_gtest_death_test_style = "fast";
    struct Case {
        const char* what;
        void (*ending)();
        bool running;
        int signal;
    } cases[] = {
        {"SIGSEGV", [] { raise(SIGSEGV); }, true, SIGSEGV},
        {"SIGABRT", [] { std::abort(); }, true, SIGABRT},
        {"SIGBUS", [] { raise(SIGBUS); }, true, SIGBUS},
        {"std::terminate", [] { std::terminate(); }, true, SIGABRT},
        {"a second SIGTERM", [] { raise(SIGTERM); raise(SIGTERM); }, true, SIGTERM},
        // At start (waiting for a network port, say) nobody is there to act on it later.
        {"SIGINT at start", [] { raise(SIGINT); }, false, SIGINT},
    };
    for (const Case& c : cases) {
        PtyPair pty;
        ASSERT_GE(pty.master, 0);
        EXPECT_EXIT(holdDeviceAndEnd(pty.slavePath, c.ending, c.running), ::testing::KilledBySignal(c.signal), "")
            << c.what;
        termios after{};
        tcgetattr(pty.slave, &after);
        EXPECT_TRUE(after.c_lflag & ICANON) << c.what << ": settings as found";
        EXPECT_TRUE(after.c_lflag & ECHO) << c.what;
        int exclusive = -1;
        ASSERT_EQ(ioctl(pty.slave, TIOCGEXCL, &exclusive), 0);
        EXPECT_EQ(exclusive, 0) << c.what << ": the exclusive hold lifted";
    }
}

// --- a stop the kernel discards ---

// In a child on a session of its own (an orphaned process group, as under a shell without
// job control), whose controlling terminal is the pty: the terminal taken, then SIGTSTP.
// The exit status says what is wrong after it: 0 for nothing.
[[noreturn]] void stopWithoutJobControl(int slave) {
    if (setsid() < 0 || ioctl(slave, TIOCSCTTY, 0) != 0) std::_Exit(10);
    termios found{};
    tcgetattr(slave, &found);
    termios raw = found;
    cfmakeraw(&raw);
    emergency::saveModes(slave, found);
    emergency::setProgramModes(raw);
    emergency::setRestoreBytes("<restore>");
    emergency::setRetakeBytes("<retake>");
    emergency::setRegionReset("<csr 1;", ">");
    emergency::arm();
    tcsetattr(slave, TCSANOW, &raw);
    signals::install();
    signals::deferTerminations();
    raise(SIGTSTP);
    termios after{};
    tcgetattr(slave, &after);
    if (after.c_lflag & (ICANON | ECHO)) std::_Exit(1);  // left as found: cooked, echoing
    if (!signals::takeResize()) std::_Exit(2);              // no redraw asked for
    std::_Exit(0);
}

TEST(StopWithoutJobControl, TheTerminalIsTakenBackAndEverythingRedrawn) {
    PtyPair pty;
    ASSERT_GE(pty.master, 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) stopWithoutJobControl(pty.slave);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, WUNTRACED), child);
    if (WIFSTOPPED(status)) kill(child, SIGKILL), waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status)) << "the child was stopped or killed: " << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
    const std::string written = pty.drain();
    const auto restored = written.find("<csr 1;24><restore>");
    ASSERT_NE(restored, std::string::npos) << written;
    EXPECT_NE(written.find("<retake><csr 1;24>", restored), std::string::npos) << "taken back after: " << written;
}

// --- bells ---

// A renderer on a file instead of a terminal, as an xterm of 80x25.
struct RendererOnFile : ::testing::Test {
    ScopedEnv term{"TERM", "xterm"};
    ScopedEnv rowsEnv{"LINES", "25"};
    ScopedEnv colsEnv{"COLUMNS", "80"};
    std::FILE* out = std::tmpfile();
    ManualClock clock;
    Console console;
    TerminalRenderer renderer{console, clock, out};

    void SetUp() override {
        ASSERT_TRUE(out);
        renderer.start();
        console.setBellHook([this] { renderer.ringBell(); });
    }
    void TearDown() override {
        renderer.stop(false);  // before its stream closes
        std::fclose(out);
    }
    // Bytes written to the terminal so far.
    std::size_t bytesOut() {
        std::fflush(out);
        struct stat st {};
        fstat(fileno(out), &st);
        return static_cast<std::size_t>(st.st_size);
    }
    // Whether flushIfDue draws a change made now.
    bool drawnAtOnce(const char* text) {
        console.writeText(text);
        const std::size_t before = bytesOut();
        renderer.flushIfDue();
        return bytesOut() > before;
    }
    std::string written() {
        renderer.stop(false);
        std::fflush(out);
        std::string text;
        char buf[4096];
        for (off_t at = 0;;) {
            const ssize_t n = pread(fileno(out), buf, sizeof buf, at);
            if (n <= 0) return text;
            text.append(buf, static_cast<std::size_t>(n));
            at += n;
        }
    }
};

// The text and the bells as they reached the terminal, each bell a '!'.
std::string textAndBells(const std::string& written) {
    std::string order;
    for (char c : written)
        if ((c >= 'u' && c <= 'z') || c == '\a') order += c == '\a' ? '!' : c;
    return order;
}

// Bells close together are one sound: the first rings after the text before it, the rest
// of the spacing adds one more at its end, and the text behind them is drawn at the frame
// rate all the same.
TEST_F(RendererOnFile, BellsCloseTogetherRingOnceAndNeverHoldTheText) {
    clock.advance(kSecond);
    console.setCursor(5, 10);
    console.writeText("x\ay\a\az");  // all within one frame: the clock does not move
    renderer.flush();
    EXPECT_EQ(renderer.bellsRung(), 1u);
    EXPECT_EQ(textAndBells(written()).substr(0, 4), "x!yz") << "no bell of its own for the two behind";
}

TEST_F(RendererOnFile, ABellWithinTheSpacingRingsOnceItIsOverAndOneAfterItAtOnce) {
    clock.advance(kSecond);
    console.writeText("u\a");
    ASSERT_EQ(renderer.bellsRung(), 1u);
    for (Nanos t = 0; t < TerminalRenderer::kBellSpacing - TerminalRenderer::kFrame; t += TerminalRenderer::kFrame) {
        clock.advance(TerminalRenderer::kFrame);
        console.writeText("v\a");  // a bell a frame, as binary data brings them
        renderer.flushIfDue();
    }
    EXPECT_EQ(renderer.bellsRung(), 1u);
    EXPECT_EQ(console.bellCount(), renderer.bellsRung() + 13);
    ASSERT_TRUE(renderer.nextFlushAt().has_value()) << "the owed bell names its time";
    clock.set(*renderer.nextFlushAt());
    renderer.flushIfDue();
    EXPECT_EQ(renderer.bellsRung(), 2u);
    EXPECT_FALSE(renderer.nextFlushAt().has_value()) << "nothing owed, nothing to draw";
    clock.advance(TerminalRenderer::kBellSpacing);
    console.writeText("w\a");  // a full spacing after the last: at once
    EXPECT_EQ(renderer.bellsRung(), 3u);
    const std::string order = textAndBells(written());
    EXPECT_EQ(order.substr(0, 3), "u!v");
    EXPECT_EQ(order.substr(order.size() - 4), "v!w!") << order;
    EXPECT_EQ(std::count(order.begin(), order.end(), 'v'), 13);
}

// A burst read after a quiet spell, taken a byte a pass back to back as the data modes take
// it: the pacer draws at the end of the run, so one frame shows it whole.
TEST_F(RendererOnFile, ABurstAfterAQuietSpellIsDrawnInOneFrame) {
    struct Drawer final : PassClient {
        Drawer(TerminalRenderer& r, RendererOnFile& f) : renderer(r), fixture(f) {}
        TerminalRenderer& renderer;
        RendererOnFile& fixture;
        std::vector<std::size_t> frames;  // the bytes each draw that wrote took
        void draw() override {
            const std::size_t before = fixture.bytesOut();
            renderer.flushIfDue();
            if (fixture.bytesOut() > before) frames.push_back(fixture.bytesOut() - before);
        }
    } drawer(renderer, *this);
    MonotonicClock realClock;
    RealPacer pacer(realClock);
    pacer.serve(drawer);
    clock.advance(kSecond);
    const std::string burst = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWX";  // sixty bytes
    console.setCursor(3, 1);
    for (char c : burst) {
        console.writeText(std::string(1, c));
        pacer.hurryNextPass();  // more may wait
        pacer.waitForNextPass();
    }
    pacer.passBy(0);  // the pass that finds nothing more ends the run
    pacer.waitForNextPass();
    ASSERT_EQ(drawer.frames.size(), 1u);
    EXPECT_GE(drawer.frames[0], burst.size());
    EXPECT_NE(written().find(burst), std::string::npos);
}

// Once a flood has ended, what it left is drawn a quiet spell after the last flush rather
// than a frame after it; then frames are a frame long again.
TEST_F(RendererOnFile, AFloodsEndIsDrawnAQuietSpellAfterTheLastFlush) {
    clock.advance(kSecond);
    const Nanos drawnAt = clock.now();
    ASSERT_TRUE(drawnAtOnce("a"));
    clock.advance(kMillisecond);
    console.writeText("b");
    renderer.flushAfterFlood();
    EXPECT_EQ(renderer.nextFlushAt(), drawnAt + TerminalRenderer::kQuiet);
    clock.set(drawnAt + TerminalRenderer::kQuiet);
    EXPECT_TRUE(drawnAtOnce("c"));
    clock.advance(kMillisecond);
    console.writeText("d");
    renderer.flushIfDue();
    EXPECT_EQ(renderer.nextFlushAt(), drawnAt + TerminalRenderer::kQuiet + TerminalRenderer::kFrame);
}

TEST_F(RendererOnFile, AChangeAfterAQuietSpellIsDrawnAtOnce) {
    clock.advance(kSecond);
    EXPECT_TRUE(drawnAtOnce("a"));
    clock.advance(TerminalRenderer::kQuiet);  // quiet again, though less than a frame on
    EXPECT_TRUE(drawnAtOnce("b"));
    clock.advance(TerminalRenderer::kQuiet - 1);  // too soon: waits for the frame
    EXPECT_FALSE(drawnAtOnce("c"));
    ASSERT_TRUE(renderer.nextFlushAt().has_value());
    clock.set(*renderer.nextFlushAt());
    const std::size_t before = bytesOut();
    renderer.flushIfDue();
    EXPECT_GT(bytesOut(), before);
}

// While input is still being taken, a frame that is due waits for it; a change after a
// quiet spell does not.
TEST_F(RendererOnFile, AQuietBreakOnlyFlushLeavesADueFrameForLater) {
    clock.advance(kSecond);
    console.writeText("a");
    const std::size_t start = bytesOut();
    renderer.flushIfQuietBreak();
    const std::size_t afterQuiet = bytesOut();
    EXPECT_GT(afterQuiet, start);
    for (Nanos since = 0; since <= TerminalRenderer::kFrame; since += TerminalRenderer::kQuiet / 2) {
        clock.advance(TerminalRenderer::kQuiet / 2);  // never quiet; a frame on at the end
        console.writeText("b");
        renderer.flushIfQuietBreak();
    }
    EXPECT_EQ(bytesOut(), afterQuiet);
    EXPECT_TRUE(renderer.nextFlushAt().has_value());
    renderer.flushIfDue();
    EXPECT_GT(bytesOut(), afterQuiet);
}

TEST_F(RendererOnFile, AStreamOfChangesIsDrawnAtMostAtTheFrameRate) {
    clock.advance(kSecond);
    int flushes = 0;
    for (int ms = 0; ms < 1000; ++ms) {
        if (drawnAtOnce(ms % 2 ? "x" : "y")) ++flushes;
        clock.advance(kMillisecond);
    }
    EXPECT_GE(flushes, 55);
    EXPECT_LE(flushes, 61);
}

TEST_F(RendererOnFile, KeypadInApplicationModeWhileRunningAndNormalAfter) {
    const std::string text = written();
    const auto on = text.find("\x1b[?1h\x1b=");
    const auto off = text.rfind("\x1b[?1l\x1b>");
    ASSERT_NE(on, std::string::npos);
    ASSERT_NE(off, std::string::npos);
    EXPECT_LT(on, off);
}

}  // namespace
