#include <gtest/gtest.h>

#include "devices/device_error.h"
#include "devices/ioport_uart.h"

#include <filesystem>
#include <fstream>

using namespace quintrel;

TEST(IoPorts, SerialDriverHoldingARangeIsFoundInNestedEntries) {
    const std::string ioports =
        "0000-0cf7 : PCI Bus 0000:00\n"
        "  0000-001f : dma1\n"
        "  02f8-02ff : serial\n"
        "  03c0-03df : vga+\n"
        "0d00-ffff : PCI Bus 0000:00\n";
    EXPECT_TRUE(serialDriverHolds(ioports, 0x2F8, 0x2FF));
    EXPECT_FALSE(serialDriverHolds(ioports, 0x3F8, 0x3FF));
    EXPECT_FALSE(serialDriverHolds("", 0x3F8, 0x3FF));
}

TEST(IoPorts, OnlyARangeOwnedByExactlySerialCounts) {
    const struct {
        const char* line;
        bool holds;
    } cases[] = {
        {"03f8-03ff : serial", true},
        {"\t03f8-03ff:serial", true},
        {"03F8-03FF   :   serial", true},
        {"03f0-0400 : serial", true},       // a range around the port's
        {"03f8-03ff : serial8250", false},  // another owner's name
        {"03f8-03ff : serial ", false},
        {"03f8-03ff serial", false},
        {"03f8 : serial", false},
        {"-03ff : serial", false},
        {"0400-04ff : serial", false},
    };
    for (const auto& c : cases) EXPECT_EQ(serialDriverHolds(c.line, 0x3F8, 0x3FF), c.holds) << c.line;
}

TEST(IoPorts, RefusalIsOneLineNamingThePort) {
    // Port I/O is refused here (no root, a kernel without it, or the serial driver holds
    // the range); wherever it is granted there is nothing to check.
    try {
        IoPortUart::open(0x3F8, 1);
        GTEST_SKIP() << "port I/O granted on this machine";
    } catch (const DeviceError& e) {
        const std::string what = e.what();
        EXPECT_NE(what.find("0x3F8"), std::string::npos) << what;
        EXPECT_EQ(what.find('\n'), std::string::npos);
    }
}

namespace {

namespace fs = std::filesystem;

// A fixture of the kernel's two tables: /proc/ioports and the tty class in sysfs.
struct PortTables : ::testing::Test {
    // One tree per test: ctest runs the tests of this fixture side by side.
    fs::path root = fs::path(::testing::TempDir()) /
                    ("quintrel-port-tables-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    KernelPortTables tables{(root / "ioports").string(), (root / "class/tty").string()};
    void SetUp() override { fs::remove_all(root); }
    void TearDown() override { fs::remove_all(root); }
    void ioports(const std::string& text) {
        fs::create_directories(root);
        std::ofstream(root / "ioports") << text;
    }
    void ttyS(const std::string& name, const std::string& port, const std::string& type) {
        const fs::path dir = root / "class/tty" / name;
        fs::create_directories(dir);
        std::ofstream(dir / "port") << port << "\n";
        if (!type.empty()) std::ofstream(dir / "type") << type << "\n";
    }
};

// What a process without CAP_SYS_ADMIN reads.
constexpr const char* kBlindIoports =
    "0000-0000 : PCI Bus 0000:00\n"
    "  0000-0000 : serial\n"
    "  0000-0000 : serial\n";

TEST_F(PortTables, EitherTableCanTellThatTheSerialDriverHoldsThePorts) {
    struct Case {
        const char* what;
        const char* ioports;  // nullptr: unreadable
        bool sysfs;
        const char* com1Type;
        bool refused;
    };
    const Case cases[] = {
        {"blind ioports, sysfs: a 16550A at 0x3F8", kBlindIoports, true, "4", true},
        {"blind ioports, sysfs: type 0 at 0x3F8", kBlindIoports, true, "0", false},
        {"no ioports, sysfs: a 16550A at 0x3F8", nullptr, true, "4", true},
        {"ioports holds it, no sysfs", "03f8-03ff : serial\n", false, "", true},
        {"ioports: another range, no sysfs", "02f8-02ff : serial\n", false, "", false},
        {"ioports: free, but sysfs holds it", "02f8-02ff : serial\n", true, "4", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(root);
        if (c.ioports) ioports(c.ioports);
        if (c.sysfs) {
            ttyS("ttyS0", "0x3F8", c.com1Type);
            ttyS("ttyS1", "0x2F8", "4");
            fs::create_directories(root / "class/tty/tty1");  // not a serial port
        }
        const std::string refusal = portIoGuard(0x3F8, 1, tables);
        EXPECT_EQ(!refusal.empty(), c.refused) << refusal;
        if (c.refused) {
            EXPECT_NE(refusal.find("setserial /dev/ttyS0 uart none"), std::string::npos) << refusal;
        }
    }
}

TEST_F(PortTables, RefusedWhenNeitherTableCanBeRead) {
    struct Case {
        const char* what;
        const char* ioports;
        bool sysfsUnknown;  // a ttyS whose port cannot be read
    };
    const Case cases[] = {
        {"neither exists", nullptr, false},
        {"blind ioports, no sysfs", kBlindIoports, false},
        {"blind ioports, a ttyS without its port", kBlindIoports, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(root);
        if (c.ioports) ioports(c.ioports);
        if (c.sysfsUnknown) fs::create_directories(root / "class/tty/ttyS0");
        const std::string refusal = portIoGuard(0x3F8, 1, tables);
        EXPECT_NE(refusal.find("cannot tell"), std::string::npos) << refusal;
        EXPECT_EQ(refusal.find('\n'), std::string::npos);
        try {
            IoPortUart::open(0x3F8, 1, tables);
            ADD_FAILURE() << "opened";
        } catch (const DeviceError& e) {
            EXPECT_NE(std::string(e.what()).find("cannot tell"), std::string::npos) << e.what();
        }
    }
}

}  // namespace
