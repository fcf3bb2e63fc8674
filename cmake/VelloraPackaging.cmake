# The packages: on Linux the Debian package (`cpack -G DEB` in the build folder, or
# `cmake --build build --target package`); in the Windows build the installer and a
# portable ZIP (`cpack`, which scripts/windows/build.sh --package runs).

set(CPACK_PACKAGE_NAME vellora)
set(CPACK_PACKAGE_VENDOR "Vellora")
set(CPACK_PACKAGE_CONTACT "Vellora <support@vellora.example>")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Present your organisation's portfolio of past projects")
set(CPACK_PACKAGE_DESCRIPTION
  "Vellora is a desktop client with which an organisation's staff present its portfolio of
past projects, synced from the organisation's HTTPS portfolio server. The package also
holds the reference portfolio server (vellora-server) and vellora-box, which looks inside
the client's local store.")
set(CPACK_PACKAGE_HOMEPAGE_URL "https://vellora.example/")

if(WIN32)
  include("${CMAKE_CURRENT_LIST_DIR}/VelloraPackagingWindows.cmake")
  include(CPack)
  return()
endif()

# The libraries the Debian package needs come from dpkg-shlibdeps; what the programs load
# at run time by name, which dpkg-shlibdeps cannot see, is listed by hand.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Qt loads these as plugins: the server's SQLite driver.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libqt6sql6-sqlite")
# Video playback goes through GStreamer, whose codecs are plugins too.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS
  "gstreamer1.0-plugins-base, gstreamer1.0-plugins-good, gstreamer1.0-libav")
# Without a running secret service the access code lasts one run only.
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "gnome-keyring | kwalletmanager")

include(CPack)
