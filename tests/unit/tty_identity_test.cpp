/*
 * Checks how a tty is identified from its device number and a sysfs tree, and how two such
 * identities compare. The tests build small fake trees in a temporary directory where they need
 * them, then pass a number and a tree to ttyIdentityOf. They check the resulting fields directly
 * or give an earlier and a later identity to compareTo.
 */
#include <gtest/gtest.h>

#include <sys/sysmacros.h>

#include <filesystem>

#include "devices/tty_identity.h"
#include "support/sysfs_tree.h"

using namespace quintrel;
namespace fs = std::filesystem;

namespace {

// A port on the board, not on a bus that is plugged.
void addFixedPort(const fs::path& sysfs, dev_t number) {
    const fs::path classDir = sysfs / "devices/platform/serial8250/tty/ttyS1";
    fs::create_directories(classDir);
    // The device number names the entry, so makedev(4, 65) gives dev/char/4:65. create_symlink
    // throws if the entry exists, so add a number only once per tree.
    const fs::path entry = sysfs / "dev/char" / (std::to_string(major(number)) + ":" + std::to_string(minor(number)));
    fs::create_directories(entry.parent_path());
    fs::create_symlink(classDir, entry);
}

struct TtyIdentityTest : ::testing::Test {
    // The running test's name is in the path, so these tests do not share trees; SetUp also clears
    // what an interrupted run left behind.
    fs::path root = fs::path(::testing::TempDir()) /
                    (std::string("quintrel-identity-") + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    void SetUp() override { fs::remove_all(root); }
    void TearDown() override { fs::remove_all(root); }
    // Every adapter gets number 188:0 but a tree of its own, so one test can hold several adapters
    // and any difference between them comes from the arguments, not the number. Use a fresh name
    // for each call in a test.
    TtyIdentity adapter(const std::string& name, const std::string& usbPort, const std::string& serial,
                        const std::string& interface = "1.0") {
        const fs::path sysfs = root / name;
        test::plugUsbAdapter(sysfs, makedev(188, 0), usbPort, serial, interface);
        return ttyIdentityOf(makedev(188, 0), sysfs);
    }
};

TEST_F(TtyIdentityTest, AnAdapterIsKnownByItsIdsSerialNumberPortAndInterface) {
    const TtyIdentity id = adapter("a", "1-1.2", "A1B2C3");
    EXPECT_EQ(id.kind, TtyIdentity::Kind::usb);
    EXPECT_TRUE(id.inSysfs);
    EXPECT_EQ(id.vendor, "0403");
    EXPECT_EQ(id.product, "6001");
    EXPECT_EQ(id.serial, "A1B2C3");
    EXPECT_EQ(id.usbPort, "1-1.2");
    EXPECT_EQ(id.interface, "1.0/0");
}

TEST_F(TtyIdentityTest, WhatIsTakenBackAsTheSameDevice) {
    const TtyIdentity first = adapter("first", "1-1", "A1B2C3");
    const TtyIdentity noSerial = adapter("noserial", "1-1", "");
    // Nothing creates root / "empty", so a lookup there finds no sysfs entry.
    const TtyIdentity pty = ttyIdentityOf(makedev(136, 4), root / "empty");
    addFixedPort(root / "board", makedev(4, 65));
    const TtyIdentity fixed = ttyIdentityOf(makedev(4, 65), root / "board");
    struct Case {
        const char* what;
        TtyIdentity first, found;
        Sameness expected;
    };
    const Case cases[] = {
        {"same serial on another port", first, adapter("moved", "2-3", "A1B2C3"), Sameness::same},
        {"another serial on the same port", first, adapter("other", "1-1", "Z9Y8X7"), Sameness::another},
        {"same serial, another interface", first, adapter("iface", "1-1", "A1B2C3", "1.1"), Sameness::another},
        {"no serial, same port", noSerial, adapter("noserial2", "1-1", ""), Sameness::same},
        {"no serial, another port", noSerial, adapter("noserial3", "1-2", ""), Sameness::another},
        {"the node of an adapter that has left", first, ttyIdentityOf(makedev(188, 0), root / "empty"), Sameness::absent},
        {"a fixed port where the adapter was", first, fixed, Sameness::another},
        {"a fixed port, same number", fixed, ttyIdentityOf(makedev(4, 65), root / "board"), Sameness::same},
        {"a fixed port, another number", fixed, ttyIdentityOf(makedev(4, 66), root / "board"), Sameness::another},
        {"a pty, even the same number", pty, pty, Sameness::never},
    };
    for (const Case& c : cases) EXPECT_EQ(compareTo(c.first, c.found), c.expected) << c.what;
}

// Both lookups use the same missing tree, so only the number can make the kinds differ.
TEST_F(TtyIdentityTest, PtysAreNotInSysfs) {
    EXPECT_EQ(ttyIdentityOf(makedev(136, 4), root / "empty").kind, TtyIdentity::Kind::pty);
    EXPECT_EQ(ttyIdentityOf(makedev(4, 64), root / "empty").kind, TtyIdentity::Kind::fixed);
}

}  // namespace
