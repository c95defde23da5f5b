#pragma once

// Protocol, level and address-family words as they appear in the stores and on the wire.

#include <string_view>

namespace qv::words {

inline constexpr std::string_view kIsis = "isis";
inline constexpr std::string_view kOspf = "ospf";
inline constexpr std::string_view kBgp = "bgp";

inline constexpr std::string_view kL1 = "l1";
inline constexpr std::string_view kL2 = "l2";
inline constexpr std::string_view kL1L2 = "l1_l2";
inline constexpr std::string_view kArea0 = "area_0";
inline constexpr std::string_view kAreaNon0 = "area_non_0";
inline constexpr std::string_view kAbr = "abr";

inline constexpr std::string_view kIpv4 = "ipv4";
inline constexpr std::string_view kIpv6 = "ipv6";

}  // namespace qv::words
