// A ZMODEM file through the program on a pty pair, each way, against the floor: sz and rz
// joined on the same kind of pty pair without it. Prints a table: seconds, bytes a second,
// the share of the floor's rate, and the CPU the program's own thread spends on it (its
// lrzsz child and the far side are not counted). The program runs whole on the real clock
// (the tests' rig: COM1 on the pty's slave at a line too fast to pace the bytes, its passes
// woken by the device and the transmitter). The far side, and the floor's sz, are beyond
// the pty's master through a relay thread, which gives them a line of their own as a
// cable would; the program's receive is timed to its child's end, as the floor's to rz's.
// A last row sends a 32nd of the file at 115200 baud: the share of the line kept full.
// Usage: transfer_bench MIB   (the file's size, 8 for the full run)
#include <fcntl.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench_support.h"
#include "core/console_layout.h"
#include "support/transfer_rig.h"

using namespace quintrel;
using namespace quintrel::test;

namespace {

double wallSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + ts.tv_nsec / 1e9;
}

pid_t spawnOn(int fd, const std::vector<std::string>& argv, const std::string& dir) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fd, 0);
    posix_spawn_file_actions_adddup2(&actions, fd, 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

struct Row {
    const char* what;
    double seconds = 0;
    double cpu = 0;  // the program's thread; negative for none
    bool same = false;
};

// rz on the pty's slave, sz beyond its master through the same relay as the program's far
// side: everything but the program.
Row floorRow(const std::string& bytes) {
    Row row{"sz to rz on a pty (the floor)", 0, -1, false};
    TransferRig scratch;  // only for its directories
    TransferRig::writeFile(scratch.dir / "far" / "data.bin", bytes);
    bench::PtyPair pty = bench::openPtyOrExit();
    ttyMakeRaw(pty.slave);
    // Each program holds its own end only.
    ::fcntl(pty.master, F_SETFD, FD_CLOEXEC);
    ::fcntl(pty.slave, F_SETFD, FD_CLOEXEC);
    int sockets[2];
    ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sockets);
    const double start = wallSeconds();
    pid_t rz = -1, sz = -1;
    {
        PtyCable cable(pty.master, sockets[0]);
        rz = spawnOn(pty.slave, {"rz", "-y"}, (scratch.dir / "near").string());
        sz = spawnOn(sockets[1], {"sz", "data.bin"}, (scratch.dir / "far").string());
        ::close(sockets[1]);
        int status = 0;
        if (rz > 0) waitpid(rz, &status, 0);
        row.seconds = wallSeconds() - start;
        if (sz > 0) waitpid(sz, &status, 0);
    }
    row.same = TransferRig::readFile(scratch.dir / "near" / "data.bin") == bytes;
    for (int fd : {pty.master, pty.slave, sockets[0]}) ::close(fd);
    return row;
}

Row throughProgram(const std::string& bytes, bool send, unsigned rate = TransferRig::kFastLine) {
    Row row{send ? "the program sends (sz child)" : "the program receives (rz child)"};
    TransferRig rig({}, rate);
    const auto from = (send ? rig.dir / "near" : rig.dir / "far") / "data.bin";
    TransferRig::writeFile(from, bytes);
    rig.startFar(send ? std::vector<std::string>{"rz", "-y"} : std::vector<std::string>{"sz", "data.bin"});
    std::vector<KeyPress> keys;
    if (send) {
        keys = TransferRig::typed(from.string() + "\r\r");
        keys.insert(keys.begin(), functionKey(9));
    } else {
        keys = {functionKey(10), charKey('\r'), charKey(8)};
        for (KeyPress k : TransferRig::typed((rig.dir / "near").string() + "\r")) keys.push_back(k);
    }
    rig.pressOnMainScreen(keys);
    double start = 0, cpuStart = 0;
    bool started = false;
    rig.runUntil([&] {
        if (!started && rig.program->transferRunning()) {
            started = true;
            start = wallSeconds();
            cpuStart = bench::threadCpuSeconds();
        }
        return started && !rig.program->transferRunning();
    }, 600 * kSecond);
    row.seconds = wallSeconds() - start;
    row.cpu = bench::threadCpuSeconds() - cpuStart;
    rig.waitFar();
    row.same = TransferRig::readFile((send ? rig.dir / "far" : rig.dir / "near") / "data.bin") == bytes &&
               rig.row(layout::kToolLineRow).rfind(send ? "Sent" : "Received", 0) == 0;
    return row;
}

}  // namespace

int main(int argc, char** argv) {
    const double mib = argc > 1 ? std::atof(argv[1]) : 8;
    const auto size = static_cast<std::size_t>(mib * 1024 * 1024);
    const std::string bytes = patternBytes(size);
    const Row rows[] = {floorRow(bytes), throughProgram(bytes, true), throughProgram(bytes, false)};
    const double floorRate = static_cast<double>(size) / rows[0].seconds;
    std::printf("ZMODEM of %.2f MiB on a pty pair\n", mib);
    std::printf("%-34s %9s %12s %9s %12s %6s\n", "", "seconds", "bytes/s", "of floor", "program CPU", "whole");
    bool allSame = true;
    for (const Row& r : rows) {
        const double rate = static_cast<double>(size) / r.seconds;
        char cpu[32] = "-";
        if (r.cpu >= 0) std::snprintf(cpu, sizeof cpu, "%.2f s %3.0f%%", r.cpu, 100 * r.cpu / r.seconds);
        std::printf("%-34s %9.3f %12.0f %9.2f %12s %6s\n", r.what, r.seconds, rate, rate / floorRate, cpu,
                    r.same ? "yes" : "NO");
        allSame = allSame && r.same;
    }
    std::printf("goal: at least 0.90 of the floor's bytes a second\n");
    // At a real line's rate the pace is the line's: the share of it the send keeps full.
    const std::string part = bytes.substr(0, std::max<std::size_t>(bytes.size() / 32, 1024));
    Row paced = throughProgram(part, true, 115200);
    const double lineRate = 11520;  // bytes a second at 115200 8N1
    const double rate = static_cast<double>(part.size()) / paced.seconds;
    std::printf("\nZMODEM of %.0f KiB sent at 115200 baud (%.0f bytes/s on the line)\n", part.size() / 1024.0, lineRate);
    std::printf("%-34s %9.3f %12.0f %8.2f of the line, program CPU %.2f s %.1f%%  whole %s\n", paced.what,
                paced.seconds, rate, rate / lineRate, paced.cpu, 100 * paced.cpu / paced.seconds, paced.same ? "yes" : "NO");
    allSame = allSame && paced.same;
    return allSame ? 0 : 1;
}
