#include <gtest/gtest.h>

#include <string>

#include "file_transfer/zmodem_start.h"

using namespace quintrel;
using Offer = ZmodemStartDetector::Offer;

namespace {

// The offer made by the end of each stream, and at which byte, fed one byte at a time.
TEST(ZmodemStart, OffersOnTheFarSidesFirstHeaderOnly) {
    struct Case {
        const char* what;
        std::string stream;
        Offer offer;
        std::size_t at;  // the index of the byte that makes it (when there is one)
    };
    const Case cases[] = {
        {"rz on the far side", std::string("rz waiting to receive.**\x18" "B0100000023be50\r\n"), Offer::send, 27},
        {"sz on the far side", std::string("rz\r**\x18" "B00000000000000\r\n"), Offer::receive, 8},
        {"three stars", std::string("***\x18" "B01"), Offer::send, 6},
        {"text with stars", "** Boot menu **\r\nB01", Offer::none, 0},
        {"another frame type", std::string("**\x18" "B0200"), Offer::none, 0},
        {"a binary header", std::string("*\x18" "A\x04"), Offer::none, 0},
        {"broken by a byte", std::string("**\x18" "xB01"), Offer::none, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ZmodemStartDetector detector;
        Offer got = Offer::none;
        std::size_t at = 0;
        for (std::size_t i = 0; i < c.stream.size(); ++i) {
            const Offer o = detector.feed(static_cast<std::uint8_t>(c.stream[i]));
            if (o != Offer::none && got == Offer::none) got = o, at = i;
        }
        EXPECT_EQ(got, c.offer);
        if (c.offer != Offer::none) {
            EXPECT_EQ(at, c.at);
        }
    }
}

}  // namespace
