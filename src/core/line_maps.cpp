#include "core/line_maps.h"

#include <array>

namespace quintrel {

namespace {
constexpr std::uint8_t kCr = '\r';
constexpr std::uint8_t kLf = '\n';
constexpr std::uint8_t kBs = 0x08;
constexpr std::uint8_t kDel = 0x7F;

constexpr std::array<LineMaps::Info, 9> kMaps{{
    {LineMaps::receivedCrAsLf, "ICRNL", "received CR as LF", false},
    {LineMaps::receivedCrDropped, "IGNCR", "received CR dropped", true},
    {LineMaps::receivedLfAsCr, "INLCR", "received LF as CR", true},
    {LineMaps::receivedLfAsCrLf, "INLCRNL", "received LF as CR LF", true},
    {LineMaps::sentCrAsLf, "OCRNL", "sent CR as LF", true},
    {LineMaps::sentCrAsCrLf, "OCRCRNL", "sent CR as CR LF", true},
    {LineMaps::sentLfAsCrLf, "ONLCRNL", "sent LF as CR LF", true},
    {LineMaps::sentDelAsBs, "ODELBS", "sent DEL as BS", true},
    {LineMaps::sentLowerAsUpper, "OLTU", "sent lower-case letters as upper case", true},
}};

// The maps of one direction that take the same byte: at most one of each pair.
struct SameByte {
    LineMaps::Map first, second;
    const char* byte;
};
constexpr std::array<SameByte, 3> kSameByte{{
    {LineMaps::receivedCrAsLf, LineMaps::receivedCrDropped, "a received CR"},
    {LineMaps::receivedLfAsCr, LineMaps::receivedLfAsCrLf, "a received LF"},
    {LineMaps::sentCrAsLf, LineMaps::sentCrAsCrLf, "a sent CR"},
}};

const char* nameOf(LineMaps::Map map) {
    for (const LineMaps::Info& info : kMaps)
        if (info.map == map) return info.name;
    return "";
}

MappedBytes none() { return {}; }
MappedBytes one(std::uint8_t byte) { return {{byte, 0}, 1}; }
MappedBytes two(std::uint8_t first, std::uint8_t second) { return {{first, second}, 2}; }

bool sameName(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const char c = a[i] >= 'a' && a[i] <= 'z' ? static_cast<char>(a[i] - 'a' + 'A') : a[i];
        if (c != b[i]) return false;
    }
    return true;
}

}  // namespace

std::span<const LineMaps::Info> LineMaps::all() { return kMaps; }

std::string LineMaps::allNames() { return LineMaps{0xFFFF}.names(); }

std::optional<std::string> LineMaps::add(std::string_view list) {
    std::uint16_t maps = maps_;
    for (std::size_t start = 0;;) {
        const std::size_t comma = list.find(',', start);
        const std::string_view name = list.substr(start, comma == std::string_view::npos ? list.npos : comma - start);
        if (name.empty()) return std::string("--map: an empty name in '") + std::string(list) + "'";
        const Info* found = nullptr;
        for (const Info& info : kMaps)
            if (sameName(name, info.name)) found = &info;
        if (!found) return "--map: '" + std::string(name) + "' is not a map (" + allNames() + ")";
        maps |= found->map;
        if (comma == std::string_view::npos) break;
        start = comma + 1;
    }
    for (const SameByte& pair : kSameByte) {
        if ((maps & pair.first) && (maps & pair.second))
            return std::string("--map: ") + nameOf(pair.first) + " and " + nameOf(pair.second) + " both take " + pair.byte +
                   ": choose one";
    }
    maps_ = maps;
    return std::nullopt;
}

std::string LineMaps::names() const {
    std::string out;
    for (const Info& info : kMaps)
        if (has(info.map)) out += (out.empty() ? "" : ",") + std::string(info.name);
    return out;
}

MappedBytes LineMaps::received(std::uint8_t byte) const {
    if (byte == kCr) {
        if (has(receivedCrDropped)) return none();
        if (has(receivedCrAsLf)) return one(kLf);
    } else if (byte == kLf) {
        if (has(receivedLfAsCr)) return one(kCr);
        if (has(receivedLfAsCrLf)) return two(kCr, kLf);
    }
    return one(byte);
}

MappedBytes LineMaps::sent(std::uint8_t byte) const {
    if (byte == kCr) {
        if (has(sentCrAsLf)) return one(kLf);
        if (has(sentCrAsCrLf)) return two(kCr, kLf);
    } else if (byte == kLf) {
        if (has(sentLfAsCrLf)) return two(kCr, kLf);
    } else if (byte == kDel) {
        if (has(sentDelAsBs)) return one(kBs);
    } else if (byte >= 'a' && byte <= 'z' && has(sentLowerAsUpper)) {
        return one(static_cast<std::uint8_t>(byte - 'a' + 'A'));
    }
    return one(byte);
}

LineMaps LineMaps::forTerminalMode() const {
    LineMaps out;
    for (const Info& info : kMaps)
        if (info.inTerminalMode && has(info.map)) out.maps_ |= info.map;
    return out;
}

}  // namespace quintrel
