#include <gtest/gtest.h>

#include <pty.h>
#include <unistd.h>

#include "app/devices_setup.h"

using namespace quintrel;
using Kind = DeviceSpec::Kind;

namespace {

TEST(BoundDevices, Com2NamingCom1sDeviceUnderAnotherNameIsToldCom1HasIt) {
    int master = -1, slave = -1;
    char name[128];
    ASSERT_EQ(openpty(&master, &slave, name, nullptr, nullptr), 0);
    const std::string link = ::testing::TempDir() + "/quintrel-com1-by-another-name";
    unlink(link.c_str());
    ASSERT_EQ(symlink(name, link.c_str()), 0);
    ManualClock clock;
    Options options;
    options.com1 = {Kind::Path, name};
    options.com2 = {Kind::Path, link};
    try {
        BoundDevices devices(options, clock);
        ADD_FAILURE() << "bound one device twice";
    } catch (const DeviceError& e) {
        const std::string what = e.what();
        EXPECT_NE(what.find("COM2: " + link + ": COM1 already uses it"), std::string::npos) << what;
        EXPECT_EQ(what.find("another program"), std::string::npos) << what;
    }
    unlink(link.c_str());
    close(master);
    close(slave);
}

}  // namespace
