#pragma once
// What several benchmarks share: CPU time from getrusage, a pty set to 9600 8N1 and a
// pacer client made of the steps a benchmark gives.
#include <pty.h>
#include <sys/resource.h>

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "devices/tty_termios.h"
#include "pacing/pass_client.h"

namespace quintrel::bench {

// User and system CPU seconds of a getrusage() reading.
inline double cpuSecondsOf(const rusage& ru) {
    return ru.ru_utime.tv_sec + ru.ru_stime.tv_sec + (ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

// User and system CPU seconds so far, of the process (RUSAGE_SELF) or of the calling
// thread (RUSAGE_THREAD).
inline double cpuSeconds(int who = RUSAGE_SELF) {
    rusage ru{};
    getrusage(who, &ru);
    return cpuSecondsOf(ru);
}

inline double threadCpuSeconds() { return cpuSeconds(RUSAGE_THREAD); }

// Both ends of a pty; the caller closes them. A benchmark without a pty has nothing to
// measure, so it ends there.
struct PtyPair {
    int master = -1;
    int slave = -1;
    std::string slavePath;
};

inline PtyPair openPtyOrExit() {
    PtyPair pty;
    char name[128];
    if (openpty(&pty.master, &pty.slave, name, nullptr, nullptr) != 0) std::exit(1);
    pty.slavePath = name;
    return pty;
}

// A pty whose line is `baud` 8N1 (9600 unless given, the rate the pacing benchmarks
// measure against).
inline PtyPair openPtyAt9600(unsigned baud = 9600) {
    PtyPair pty = openPtyOrExit();
    SerialLine line;
    ttyReadLine(pty.slave, line);
    line.baud = baud;
    line.dataBits = 8;
    line.parity = false;
    line.twoStopBits = false;
    ttyWriteLine(pty.slave, line);
    return pty;
}

// A pacer client for a benchmark's loop: its upkeep, the earliest of its wake times and its
// activity count, each only where given.
struct PassSteps final : PassClient {
    std::function<void()> onUpkeep;
    std::vector<std::function<std::optional<Nanos>()>> wakes;
    std::function<std::uint64_t()> counter;

    void upkeep() override {
        if (onUpkeep) onUpkeep();
    }
    std::optional<Nanos> nextWakeAt() override {
        std::optional<Nanos> next;
        for (const auto& wake : wakes) next = earlierOf(next, wake());
        return next;
    }
    std::uint64_t activity() override { return counter ? counter() : 0; }
};

}  // namespace quintrel::bench
