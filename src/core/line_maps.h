#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace quintrel {

// What a map makes of one byte: no byte, the byte itself or another, or two bytes.
struct MappedBytes {
    std::uint8_t bytes[2]{};
    std::uint8_t count = 0;
    const std::uint8_t* begin() const { return bytes; }
    const std::uint8_t* end() const { return bytes + count; }
};

// The byte maps chosen with --map. The received maps (names starting with I) change what
// arrives before it is shown, the sent maps (O) what is sent before it goes on the line.
// Each map looks at the byte as it came, never at another map's result (ICRNL with INLCR
// swaps CR and LF), and no two maps of one direction take the same byte. No map: every
// byte stays as it is.
class LineMaps {
public:
    // Each with its --map name.
    enum Map : std::uint16_t {
        receivedCrAsLf = 1 << 0,    // ICRNL
        receivedCrDropped = 1 << 1, // IGNCR
        receivedLfAsCr = 1 << 2,    // INLCR
        receivedLfAsCrLf = 1 << 3,  // INLCRNL
        sentCrAsLf = 1 << 4,        // OCRNL
        sentCrAsCrLf = 1 << 5,      // OCRCRNL
        sentLfAsCrLf = 1 << 6,      // ONLCRNL
        sentDelAsBs = 1 << 7,       // ODELBS
        sentLowerAsUpper = 1 << 8,  // OLTU
    };
    struct Info {
        Map map;
        const char* name;
        const char* help;  // what it does, for --help and the manual
        bool inTerminalMode;
    };
    static std::span<const Info> all();
    // Every name, comma-separated.
    static std::string allNames();

    LineMaps() = default;

    // A comma-separated list of names (either case) added to these maps; the one-line
    // reason when a name is not a map or two maps take the same byte, with the name as
    // given (outside text: made printable before it is shown). Nothing is added then.
    std::optional<std::string> add(std::string_view list);

    bool has(Map map) const { return (maps_ & map) != 0; }
    bool empty() const { return maps_ == 0; }
    // The names in the order of all(), comma-separated; "" for none.
    std::string names() const;

    MappedBytes received(std::uint8_t byte) const;
    MappedBytes sent(std::uint8_t byte) const;

    // The maps terminal mode applies. It shows a received CR as a line end and no LF at
    // all, so ICRNL would only join the lines: it is left to the VT console.
    LineMaps forTerminalMode() const;

    bool operator==(const LineMaps&) const = default;

private:
    explicit LineMaps(std::uint16_t maps) : maps_(maps) {}
    std::uint16_t maps_ = 0;
};

}  // namespace quintrel
