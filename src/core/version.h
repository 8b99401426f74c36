/*
 * Holds the application's name and version as compile-time strings.
 */
#pragma once

namespace orvel {

inline constexpr const char* kAppName = "Orvel";
inline constexpr const char* kAppVersion = "0.1.0";

}  // namespace orvel
