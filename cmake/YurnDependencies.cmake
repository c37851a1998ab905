# Every outside library the project links, found once.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(OpenSSL 3 REQUIRED)
find_package(ICU 72 REQUIRED COMPONENTS uc i18n data)
find_package(nlohmann_json 3.11 REQUIRED)
find_package(fmt 9 REQUIRED)
find_package(Boost 1.81.0 EXACT CONFIG REQUIRED COMPONENTS stacktrace_backtrace)

if(NOT YURN_FUZZ)
  find_package(Qt6 6.4 REQUIRED COMPONENTS Gui)
endif()

if(NOT YURN_FUZZ)
  find_package(CURL 7.88 REQUIRED)
  pkg_check_modules(LIBSECRET REQUIRED IMPORTED_TARGET libsecret-1)
  # Pictures made ready to send are written as PNG through libdeflate: several times faster than
  # zlib at the same size.
  pkg_check_modules(DEFLATE REQUIRED IMPORTED_TARGET libdeflate)
endif()

if(NOT YURN_FUZZ)
  find_package(tg_owt REQUIRED)
  # The window list and the test windows of screen capture use Xlib and XRandR directly.
  find_package(X11 REQUIRED COMPONENTS Xrandr Xcomposite Xext)
  find_package(Protobuf 3.21 REQUIRED)
  pkg_check_modules(PULSE REQUIRED IMPORTED_TARGET libpulse)
endif()
