# Every outside library the project builds against, found once here.
# The Debian packages that provide them are listed in scripts/install-deps.

find_package(Qt6 6.4 REQUIRED COMPONENTS Core Gui Widgets Network WebSockets HttpServer Sql Qml Quick Svg Test DBus)
find_package(QCoro6 0.8 REQUIRED COMPONENTS Core Network WebSockets)
find_package(nlohmann_json 3.10 REQUIRED)
find_package(OpenSSL 3 REQUIRED)
find_package(PkgConfig REQUIRED)
pkg_check_modules(LIBSECRET REQUIRED IMPORTED_TARGET libsecret-1)
pkg_check_modules(GST REQUIRED IMPORTED_TARGET
  gstreamer-1.0>=1.22 gstreamer-webrtc-1.0 gstreamer-sdp-1.0 gstreamer-app-1.0 gstreamer-video-1.0 gstreamer-audio-1.0)
pkg_check_modules(XCB REQUIRED IMPORTED_TARGET
  xcb xcb-shm xcb-randr xcb-damage xcb-xfixes xcb-xtest xcb-xkb xcb-keysyms xcb-xinput)
pkg_check_modules(PULSE REQUIRED IMPORTED_TARGET libpulse)
pkg_check_modules(ARGON2 REQUIRED IMPORTED_TARGET libargon2)
# libyuv ships no pkg-config file.
find_library(YUV_LIBRARY yuv REQUIRED)
find_path(YUV_INCLUDE_DIR libyuv.h REQUIRED)
add_library(Tovari::yuv UNKNOWN IMPORTED)
set_target_properties(Tovari::yuv PROPERTIES IMPORTED_LOCATION "${YUV_LIBRARY}"
                      INTERFACE_INCLUDE_DIRECTORIES "${YUV_INCLUDE_DIR}")

set(CMAKE_AUTOMOC ON)
