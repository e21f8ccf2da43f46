// F5, the find of a line's settings, against a table of far ends on the simulated line:
// the line time and the wall time it takes, and how often it picks the right settings
// with noise on the wire (each bit inverted with a chance of one in N).
//   find_bench [RUNS]     RUNS noisy runs per far end (100 unless given)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "core/program.h"
#include "devices/sim_peers.h"
#include "devices/sim_uart.h"
#include "pacing/clock.h"
#include "terminal/console.h"
#include "terminal/keyboard.h"
#include "bus/port_bus.h"

using namespace quintrel;

namespace {

struct RunEnd {};

// The introduction page's key, then F5 once the main menu is up.
class FindKeys final : public KeySource {
public:
    FindKeys(const long& passes, long pressAt) : passes_(passes), pressAt_(pressAt) {}
    bool poll(KeyPress& key) override {
        if (step_ == 0 || (step_ == 1 && passes_ >= pressAt_)) {
            key = step_++ == 0 ? charKey(' ') : functionKey(5);
            return true;
        }
        return false;
    }
    void waitForInput() override { throw RunEnd{}; }

private:
    const long& passes_;
    long pressAt_;
    int step_ = 0;
};

// A millisecond of line time a pass; ends the run once row 24 says what was found. The line
// time counts from the press of F5.
class FindPacer final : public Pacer {
public:
    FindPacer(ManualClock& clock, const Console& console, long limit) : clock_(clock), console_(console), limit_(limit) {}
    void waitForNextPass() override {
        clock_.advance(kMillisecond);
        if (++passes > limit_) throw RunEnd{};
        const bool listening = console_.text(24, 1, 12) == "Listening at";
        if (listening && !started_) startedAt = passes;
        if (listening) started_ = true;
        if (started_ && !listening && console_.text(24, 1, 10) != std::string(10, ' ')) {
            endedAt = passes - startedAt;
            throw RunEnd{};
        }
    }
    long passes = 0;
    long endedAt = 0;
    long startedAt = 0;

private:
    ManualClock& clock_;
    const Console& console_;
    long limit_;
    bool started_ = false;
};

struct FarEnd {
    const char* name;
    int rate;           // 0: nothing on the line
    std::uint8_t lcr;
    const char* fields;  // the menu's baud, word length and parity after the find
};

struct Outcome {
    long lineMs = 0;
    std::string fields;
    std::string row24;
};

// F5 is pressed `pressAtMs` after the start: the far end's lines fall at another phase.
Outcome findOnce(const FarEnd& far, std::uint32_t noiseOneIn, std::uint32_t seed, long pressAtMs) {
    ManualClock clock;
    Console console;
    FindPacer pacer(clock, console, 60000 + pressAtMs);
    FindKeys keySource(pacer.passes, 2 + pressAtMs);
    Keyboard keyboard(keySource);
    SimUart com1(clock), com2(clock);
    std::unique_ptr<SimTalker> talker;
    if (far.rate) {
        talker = std::make_unique<SimTalker>(PeerSettings{far.rate, far.lcr});
        talker->setBitNoise(noiseOneIn, seed);
        com1.connect(talker.get());
    }
    PortBus bus;
    bus.attach(kCom1Base, &com1);
    bus.attach(kCom2Base, &com2);
    Ports ports(bus);
    Program program(console, keyboard, ports, pacer);
    try {
        program.runMainLoop();
    } catch (const RunEnd&) {
    }
    Outcome out;
    out.lineMs = pacer.endedAt;
    out.fields = console.text(10, 28, 4) + " " + console.text(11, 28, 5) + " " + console.text(12, 28, 4);
    out.row24 = console.text(24, 1, 79);
    out.row24.erase(out.row24.find_last_not_of(' ') + 1);
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 100;
    constexpr std::uint32_t kNoiseOneIn = 1000;
    const FarEnd table[] = {
        {"talker 2400 7E1", 2400, 0x1A, "2400 7 BIT EVEN"}, {"talker 9600 8N1", 9600, 0x03, "9600 8 BIT NONE"},
        {"talker 1200 8O1", 1200, 0x0B, "1200 8 BIT ODD "}, {"talker 300 7E1", 300, 0x1A, "300  7 BIT EVEN"},
        {"silent port", 0, 0x03, "9600 8 BIT NONE"},
    };
    std::printf("%-18s %12s %10s %14s %14s %10s\n", "far end", "line time s", "wall ms", "right, clean",
                "right, noisy", "worst s");
    bool allRight = true;
    for (const auto& far : table) {
        const auto t0 = std::chrono::steady_clock::now();
        const Outcome clean = findOnce(far, 0, 1, 0);
        const double wallMs =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
        int right = 0;
        long worst = 0;
        std::vector<std::string> misses;
        for (int run = 0; run < runs; ++run) {
            const Outcome noisy = findOnce(far, kNoiseOneIn, 7919u * (run + 1), (run * 137) % 2000);
            right += noisy.fields == far.fields && noisy.lineMs > 0;
            if (!(noisy.fields == far.fields && noisy.lineMs > 0) && misses.size() < 3)
                misses.push_back("run " + std::to_string(run) + ": " + noisy.row24);
            worst = std::max(worst, noisy.lineMs);
        }
        const bool cleanRight = clean.fields == far.fields && clean.lineMs > 0;
        allRight = allRight && cleanRight;
        std::printf("%-18s %12.2f %10.1f %14s %10d/%-3d %10.2f\n", far.name, clean.lineMs / 1000.0, wallMs,
                    cleanRight ? "yes" : "NO", right, runs, worst / 1000.0);
        if (!cleanRight) std::printf("    row 24: %s\n", clean.row24.c_str());
        for (const auto& miss : misses) std::printf("    missed, %s\n", miss.c_str());
    }
    std::printf("noise: one bit in %u inverted; goal: each found within 10 s of line time, right in 99 of 100\n",
                kNoiseOneIn);
    return allRight ? 0 : 1;
}
