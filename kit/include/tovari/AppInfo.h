#pragma once

// Names that identify the application to the operating system. Defined once here.
namespace tovari::AppInfo {

// Reverse-domain identifier: keychain service, thread-name prefix, desktop entry name.
inline constexpr char kIdentifier[] = "app.tovari.host";

// Organisation and application names under which per-user settings are kept.
inline constexpr char kOrganization[] = "Tovari";
inline constexpr char kApplicationName[] = "Tovari Host";

}  // namespace tovari::AppInfo
