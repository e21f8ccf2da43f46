// The terminal key source fed through a pipe, each write arriving as one read, on a manual
// clock: alone, and as the keyboard of a whole program.
#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <stdexcept>
#include <string>

#include "core/program.h"
#include "devices/sim_lines.h"
#include "devices/sim_uart.h"
#include "terminal/terminal_input.h"
#include "support/scenario.h"

using namespace quintrel;

namespace {

struct Pipe {
    int fds[2] = {-1, -1};
    Pipe() {
        if (::pipe(fds) != 0) throw std::runtime_error("pipe");
    }
    ~Pipe() {
        ::close(fds[0]);
        ::close(fds[1]);
    }
    void send(const std::string& bytes) const {
        ASSERT_EQ(::write(fds[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }
};

int drain(TerminalKeySource& source) {
    int keys = 0;
    KeyPress key;
    while (source.poll(key)) ++keys;
    return keys;
}

// A paste is taken a slice at a time: what lies behind it is reached within a pass.
TEST(TerminalKeySource, ReadsLargeInputInBoundedSlices) {
    Pipe pipe;
    ManualClock clock;
    TerminalKeySource source(pipe.fds[0], clock, KeyDecoder::Dialect::standard);
    constexpr int kSlices = 15;  // 60 KiB: within what a pipe holds
    pipe.send(std::string(kSlices * TerminalKeySource::kSliceBytes, 'a'));
    int total = drain(source);
    EXPECT_EQ(total, static_cast<int>(TerminalKeySource::kSliceBytes));
    EXPECT_EQ(drain(source), 0);  // reads are spread out
    for (int round = 1; round < kSlices; ++round) {
        clock.advance(TerminalKeySource::kReadInterval);
        total += drain(source);
    }
    EXPECT_EQ(total, kSlices * static_cast<int>(TerminalKeySource::kSliceBytes));
}

// What a sleeping program must wake for without more input: an unfinished sequence's
// release, and whole keys already read but not yet polled.
TEST(TerminalKeySource, NamesWhenInputAlreadyReadBecomesKeys) {
    Pipe pipe;
    ManualClock clock;
    TerminalKeySource source(pipe.fds[0], clock, KeyDecoder::Dialect::standard);
    EXPECT_EQ(source.nextKeyAt(), std::nullopt);
    clock.set(kSecond);
    pipe.send("\x1b");
    KeyPress key;
    EXPECT_FALSE(source.poll(key));
    EXPECT_EQ(source.nextKeyAt(), kSecond + KeyDecoder::kEscapeTimeout);
    clock.set(*source.nextKeyAt());
    EXPECT_TRUE(source.poll(key));
    EXPECT_EQ(key.code, 27);
    EXPECT_EQ(source.nextKeyAt(), std::nullopt);
    clock.advance(kSecond);
    pipe.send("ab");
    EXPECT_TRUE(source.poll(key));
    EXPECT_EQ(source.nextKeyAt(), clock.now());  // 'b' waits: a pass is due at once
    EXPECT_TRUE(source.poll(key));
    EXPECT_EQ(source.nextKeyAt(), std::nullopt);
    EXPECT_EQ(source.keysTaken(), 3u);
}

// A whole program whose keyboard is the terminal key source on a pipe.
struct PipeEnd {
    Pipe pipe;
};
struct TerminalScenario : PipeEnd, test::Scenario {
    TerminalScenario()
        : Scenario([this](const Clock& clock) {
              return std::make_unique<TerminalKeySource>(pipe.fds[0], clock, KeyDecoder::Dialect::standard);
          }) {
        passIntroPage = false;
    }
    void sendAt(long pass, std::string bytes) {
        pacer.onPass([this, pass, bytes](long now) {
            if (now == pass) pipe.send(bytes);
        });
    }
    bool run(long passes) {
        pipe.send(" ");  // passes the introduction page
        return Scenario::run(passes);
    }
    bool promptShown() const { return console.text(22, 12, 9) == "Touch the"; }
};

// Right sets "Exit to DOS" and Return comes in the same read: the confirmation empties
// the type-ahead before it asks, so that Return must not answer it.
TEST(TerminalKeySource, ReturnReadWithTheKeyThatSetsExitDoesNotAnswerThePrompt) {
    TerminalScenario s;
    s.sendAt(2, "\x1b[A");  // Up: the pointer to "Exit to DOS"
    s.sendAt(5, "\x1b[C\r");
    bool askingAtPass30 = false;
    s.pacer.onPass([&](long pass) {
        if (pass != 30) return;
        askingAtPass30 = s.promptShown() && s.program->state.exit.exitPending;
        s.pipe.send("\r");  // a Return typed at the prompt ends the program
    });
    EXPECT_TRUE(s.run(60));
    EXPECT_TRUE(askingAtPass30);
    EXPECT_TRUE(s.program->state.exit.quitRequested);
}

// A Latin-1 terminal sends é as the single byte 0xE9. At the prompt it is a key like any
// other once the terminal has gone quiet; it must not wait for bytes that never come.
TEST(TerminalKeySource, LoneLeadByteAnswersThePromptAfterTheEscapeTimeout) {
    TerminalScenario s;
    s.sendAt(2, "\x1b[A");
    s.sendAt(4, "\x1b[C");
    long sentAt = 0;
    long answeredAt = 0;
    s.pacer.onPass([&](long pass) {
        if (!sentAt && s.promptShown()) {
            sentAt = pass;
            s.pipe.send("\xe9");
        }
        if (sentAt && !answeredAt && !s.promptShown()) answeredAt = pass;
    });
    EXPECT_FALSE(s.run(100));
    ASSERT_NE(sentAt, 0);
    EXPECT_EQ(answeredAt - sentAt, KeyDecoder::kEscapeTimeout / kMillisecond + 1);
    EXPECT_FALSE(s.program->state.exit.exitPending);
    EXPECT_EQ(s.console.text(18, 28, 3), "NO ");
}

}  // namespace
