#include <gtest/gtest.h>

#include "devices/device_error.h"
#include "devices/ioport_uart.h"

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
