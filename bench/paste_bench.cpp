// A large paste into the terminal: how long the key decoder takes for it, fed in the
// slices the terminal key source reads, and how long the keyboard takes to see the key
// typed right after it when the paste comes through a pipe and is taken as the program
// takes input (a read per pass, many check points per pass). For comparison, the cost of
// taking each key from the front of one string, as the decoder once did.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "pacing/clock.h"
#include "terminal/key_decoder.h"
#include "terminal/keyboard.h"
#include "terminal/terminal_input.h"

using namespace quintrel;

namespace {

double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Text with an escape sequence now and then, as a paste of a log might have.
std::string pasteOf(std::size_t size) {
    std::string text;
    while (text.size() < size) text += "The quick brown fox jumps over the lazy dog 0123456789\r\x1b[A";
    text.resize(size);
    return text;
}

double decodeSeconds(const std::string& paste, long& keys) {
    const auto start = std::chrono::steady_clock::now();
    KeyDecoder decoder;
    KeyPress key;
    keys = 0;
    for (std::size_t at = 0; at < paste.size(); at += TerminalKeySource::kSliceBytes) {
        decoder.feed(std::string_view(paste).substr(at, TerminalKeySource::kSliceBytes), 0);
        while (decoder.next(key, 0)) ++keys;
    }
    return secondsSince(start);
}

double eraseFromFrontSeconds(std::string buffer) {
    const auto start = std::chrono::steady_clock::now();
    while (!buffer.empty()) buffer.erase(0, 1);
    return secondsSince(start);
}

struct PipeRun {
    double seconds;
    long passes;
};

// The paste and then F1 through a pipe; the program's pattern of taking input until F1 is
// seen: each pass the pacer marks the terminal readable, then 20 check points take input.
PipeRun keyAfterPaste(const std::string& paste) {
    int fds[2];
    if (::pipe(fds) != 0) return {0, 0};
    std::thread writer([&] {
        const std::string all = paste + "\x1bOP";
        for (std::size_t at = 0; at < all.size();) {
            const ssize_t n = ::write(fds[1], all.data() + at, all.size() - at);
            if (n <= 0) break;
            at += static_cast<std::size_t>(n);
        }
    });
    MonotonicClock clock;
    TerminalKeySource source(fds[0], clock, KeyDecoder::Dialect::standard);
    struct SeeF1 final : KeyInterceptor {
        bool seen = false;
        bool takePress(int trap) override { return seen = trap == 1; }
    } f1;
    Keyboard keyboard(source);
    keyboard.setInterceptor(&f1);
    const auto start = std::chrono::steady_clock::now();
    long passes = 0;
    while (!f1.seen) {
        ++passes;
        source.markReadable();
        for (int checkpoint = 0; checkpoint < 20; ++checkpoint) keyboard.takeInput();
        while (!keyboard.pollKey().empty()) {
        }
    }
    const double seconds = secondsSince(start);
    writer.join();
    ::close(fds[0]);
    ::close(fds[1]);
    return {seconds, passes};
}

}  // namespace

int main(int argc, char** argv) {
    // The smaller paste in KiB; the larger is four times that.
    const std::size_t small = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 256;
    if (small == 0) return 2;
    std::printf("%-8s %10s %14s %16s %18s %10s\n", "paste", "keys", "decode ms", "front-erase ms",
                "key after it ms", "passes");
    for (std::size_t kib : {small, 4 * small}) {
        const std::string paste = pasteOf(kib * 1024);
        long keys = 0;
        const double decode = decodeSeconds(paste, keys);
        // Quadratic: 16 times as long for four times the paste, so only the smaller one.
        const double erase = kib <= small ? eraseFromFrontSeconds(paste) : -1;
        const PipeRun run = keyAfterPaste(paste);
        char eraseText[32] = "-";
        if (erase >= 0) std::snprintf(eraseText, sizeof eraseText, "%.1f", erase * 1e3);
        std::printf("%4zu KiB %10ld %14.2f %16s %18.2f %10ld\n", kib, keys, decode * 1e3, eraseText,
                    run.seconds * 1e3, run.passes);
    }
    return 0;
}
