/*
 * Finds the driver behind a tty by climbing its sysfs path, and words advice from a device's
 * permission bits.
 */
#include "devices/tty_access.h"

#include <sys/stat.h>

#include "platform/file_paths.h"

namespace quintrel {

std::string uartDriver(const std::string& ttyDevice) {
    const auto real = files::canonical(ttyDevice);
    if (!real) return {};
    std::string p = *real;
    // Looks at the device and at most three parents; a level without a driver link is passed over.
    for (int level = 0; level < 4 && !files::parentOf(p).empty() && p != "/"; ++level, p = files::parentOf(p)) {
        const auto driver = files::linkTarget(files::join(p, "driver"));
        if (!driver) continue;
        // Serial core devices have a driver link too, so they are told apart by their subsystem
        // and skipped.
        const bool serialCore = files::baseName(files::linkTarget(files::join(p, "subsystem")).value_or("")) == "serial-base";
        if (!serialCore) return files::baseName(*driver);
    }
    return {};
}

std::string permissionAdvice(mode_t mode, const std::string& owner, const std::string& group) {
    const mode_t readWrite = S_IRGRP | S_IWGRP;
    if ((mode & (S_IROTH | S_IWOTH)) == (S_IROTH | S_IWOTH))
        return "its mode lets everyone read and write it: a mount option or a security policy refuses";
    // Both bits are needed: 0660 leads to the group advice, 0640 to the one below.
    if ((mode & readWrite) == readWrite)
        return "it belongs to group '" + group + "'; add yourself to it, then log in again";
    return "only its owner '" + owner + "' may read and write it; its group '" + group +
           "' may not, so joining that group would not help: run as '" + owner +
           "' or give the device a group that may (a udev rule)";
}

}  // namespace quintrel
