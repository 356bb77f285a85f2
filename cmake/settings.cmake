# Build-time settings compiled into src/base/build_config.cpp.
set(RZ_SERVICE_ORIGIN "https://127.0.0.1:8443" CACHE STRING "HTTPS origin of the member service")
set(RZ_PACKAGE_PUBLIC_KEY "0000000000000000000000000000000000000000000000000000000000000000"
    CACHE STRING "Ed25519 package public key, 64 lower-case hex digits (the all-zero default verifies nothing)")
set(RZ_PACKAGE_PUBLIC_KEY_FILE "" CACHE FILEPATH
    "File holding the package public key as hex; when set it overrides RZ_PACKAGE_PUBLIC_KEY")
set(RZ_LAUNCHER_VERSION "1.0.10" CACHE STRING "This launcher's version")
set(RZ_EDITIONS "workspace" CACHE STRING "Known edition labels, comma separated")
set(RZ_EDITION "workspace" CACHE STRING "The edition this launcher expects")
set(RZ_SERVICE_CA_FILE "" CACHE FILEPATH "Extra CA bundle for the service (development and test builds only)")
option(RZ_RELEASE_BUILD "Release build: no extra CA file is accepted" OFF)

if(RZ_PACKAGE_PUBLIC_KEY_FILE)
  file(READ "${RZ_PACKAGE_PUBLIC_KEY_FILE}" _rz_key)
  string(STRIP "${_rz_key}" _rz_key)
  set(RZ_PACKAGE_PUBLIC_KEY_EFFECTIVE "${_rz_key}")
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${RZ_PACKAGE_PUBLIC_KEY_FILE}")
else()
  set(RZ_PACKAGE_PUBLIC_KEY_EFFECTIVE "${RZ_PACKAGE_PUBLIC_KEY}")
endif()

if(RZ_RELEASE_BUILD AND RZ_SERVICE_CA_FILE)
  message(FATAL_ERROR "RZ_SERVICE_CA_FILE is refused in release builds")
endif()
