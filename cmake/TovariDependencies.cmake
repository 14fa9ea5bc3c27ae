# Every outside library the project builds against, found once here.
# The Debian packages that provide them are listed in scripts/install-deps.

find_package(Qt6 6.4 REQUIRED COMPONENTS Core Network WebSockets)
find_package(QCoro6 0.8 REQUIRED COMPONENTS Core Network WebSockets)
find_package(nlohmann_json 3.10 REQUIRED)
find_package(OpenSSL 3 REQUIRED)
find_package(PkgConfig REQUIRED)
pkg_check_modules(LIBSECRET REQUIRED IMPORTED_TARGET libsecret-1)
pkg_check_modules(GST REQUIRED IMPORTED_TARGET
  gstreamer-1.0>=1.22 gstreamer-webrtc-1.0 gstreamer-sdp-1.0 gstreamer-app-1.0 gstreamer-video-1.0 gstreamer-audio-1.0)

set(CMAKE_AUTOMOC ON)
