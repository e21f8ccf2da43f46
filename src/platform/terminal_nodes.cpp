#include "platform/terminal_nodes.h"

#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <charconv>

#include "platform/file_paths.h"

namespace quintrel {

namespace {
// The Unix98 pty slaves (/dev/pts/N) take majors 136 to 143; none has a sysfs node.
constexpr unsigned kPtySlaveFirstMajor = 136;
constexpr unsigned kPtySlaveLastMajor = 143;
// Major 5: /dev/tty (0), /dev/console (1), /dev/ptmx (2).
constexpr unsigned kTtyAuxMajor = 5;

// The controlling terminal's number from /proc/self/stat (its seventh field, encoded as
// st_rdev is), or 0 for none.
dev_t controllingTerminal() {
    const auto stat = files::readSmallFile("/proc/self/stat");
    if (!stat) return 0;
    // The command name (field 2) is in parentheses and may hold anything, spaces included.
    const auto close = stat->rfind(')');
    if (close == std::string::npos) return 0;
    // After it: state, parent, group, session, then the terminal, each after blanks. Read by
    // hand: the C library's scanf alone would map some 40 KB of its code for it.
    const char* at = stat->c_str() + close + 1;
    const char* const end = stat->c_str() + stat->size();
    const auto blanks = [&] { while (at < end && (*at == ' ' || *at == '\t')) ++at; };
    for (int field = 0; field < 4; ++field) {
        blanks();
        if (at == end) return 0;
        while (at < end && *at != ' ' && *at != '\t') ++at;
    }
    blanks();
    unsigned long long number = 0;
    if (std::from_chars(at, end, number).ec != std::errc()) return 0;
    return static_cast<dev_t>(number);
}

}  // namespace

bool isOwnTerminalDevice(dev_t rdev) {
    if (rdev == makedev(kTtyAuxMajor, 0)) return true;  // /dev/tty
    if (const dev_t own = controllingTerminal(); own != 0 && own == rdev) return true;
    for (int standard = 0; standard <= 2; ++standard) {
        struct stat other {};
        if (fstat(standard, &other) == 0 && S_ISCHR(other.st_mode) && other.st_rdev == rdev) return true;
    }
    return false;
}

bool isOwnTerminal(int fd) {
    struct stat st {};
    if (fstat(fd, &st) != 0) return false;
    if (S_ISCHR(st.st_mode) && isOwnTerminalDevice(st.st_rdev)) return true;
    // Answered only for the caller's own controlling terminal (or a pty master).
    pid_t sid = 0;
    return ioctl(fd, TIOCGSID, &sid) == 0 && sid == getsid(0);
}

bool isTerminalDevice(dev_t rdev, const std::string& sysfs) {
    const unsigned major = ::major(rdev);
    if (major >= kPtySlaveFirstMajor && major <= kPtySlaveLastMajor) return true;
    if (major == kTtyAuxMajor && ::minor(rdev) <= 2) return true;
    const std::string node = files::join(sysfs, "dev/char/" + std::to_string(major) + ":" + std::to_string(::minor(rdev)));
    const auto subsystem = files::canonical(files::join(node, "subsystem"));
    return subsystem && files::baseName(*subsystem) == "tty";
}

}  // namespace quintrel
