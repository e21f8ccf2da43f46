#pragma once
// The opening the far-end peers share (the end-to-end pty peer and the virtual machine's
// line peer): a raw pty whose slave is the line under test, and the files a test reads,
// each written whole.
#include <pty.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <string>

#include "devices/tty_termios.h"

namespace quintrel::peer {

// A reader sees the old contents or the new, never a part of them.
inline void writeFileAtomically(const std::string& path, const std::string& text) {
    const std::string tmp = path + ".tmp";
    std::ofstream(tmp) << text;
    std::rename(tmp.c_str(), path.c_str());
}

struct Pty {
    int master = -1;
    int slave = -1;
    std::string slavePath;
};

// Opens a pty, lets `setUp` set the slave's line, then makes the slave raw; false when a
// step fails.
inline bool openRawPty(Pty& pty, const std::function<bool(int slave)>& setUp = {}) {
    char name[128];
    if (openpty(&pty.master, &pty.slave, name, nullptr, nullptr) != 0) return false;
    pty.slavePath = name;
    return (!setUp || setUp(pty.slave)) && ttyMakeRaw(pty.slave);
}

// Tells the test where the line is: DIR/slave holds the slave's path.
inline void publishSlave(const std::string& dir, const Pty& pty) {
    writeFileAtomically(dir + "/slave", pty.slavePath + "\n");
}

}  // namespace quintrel::peer
