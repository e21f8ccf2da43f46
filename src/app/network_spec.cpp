/*
 * Recognises network devices by their prefix and keeps the rest as text once parseEndpoint accepts
 * it.
 */
#include "app/options.h"
#include "devices/tcp_link.h"

namespace quintrel {

std::optional<DeviceSpec> parseNetworkSpec(const std::string& text) {
    struct Scheme {
        std::string_view prefix;
        DeviceSpec::Kind kind;
    };
    for (const Scheme& s : {Scheme{"rfc2217://", DeviceSpec::Kind::Rfc2217}, Scheme{"tcp://", DeviceSpec::Kind::Tcp}}) {
        if (!text.starts_with(s.prefix)) continue;
        const std::string rest = text.substr(s.prefix.size());
        // A bad endpoint gives the same empty result as an unknown scheme.
        if (!parseEndpoint(rest)) return std::nullopt;
        return DeviceSpec{s.kind, rest};
    }
    return std::nullopt;
}

}  // namespace quintrel
