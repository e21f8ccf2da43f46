#include "devices/tty_access.h"

#include <sys/stat.h>

namespace quintrel {

namespace fs = std::filesystem;

std::string uartDriver(const fs::path& ttyDevice) {
    std::error_code ec;
    fs::path p = fs::canonical(ttyDevice, ec);
    for (int level = 0; !ec && level < 4 && p.has_parent_path() && p != p.root_path(); ++level, p = p.parent_path()) {
        const fs::path driver = fs::read_symlink(p / "driver", ec);
        if (ec) {
            ec.clear();
            continue;
        }
        const bool serialCore = fs::read_symlink(p / "subsystem", ec).filename() == "serial-base";
        ec.clear();
        if (!serialCore) return driver.filename().string();
    }
    return {};
}

std::string permissionAdvice(mode_t mode, const std::string& owner, const std::string& group) {
    const mode_t readWrite = S_IRGRP | S_IWGRP;
    if ((mode & (S_IROTH | S_IWOTH)) == (S_IROTH | S_IWOTH))
        return "its mode lets everyone read and write it: a mount option or a security policy refuses";
    if ((mode & readWrite) == readWrite)
        return "it belongs to group '" + group + "'; add yourself to it, then log in again";
    return "only its owner '" + owner + "' may read and write it; its group '" + group +
           "' may not, so joining that group would not help: run as '" + owner +
           "' or give the device a group that may (a udev rule)";
}

}  // namespace quintrel
