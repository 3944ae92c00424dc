# The Debian package: the programs, their data (models, digit pictures) and
# the desktop entry, installed under /usr. Built with `cpack -G DEB` (or the
# `package` target) in a build folder configured with -DCMAKE_INSTALL_PREFIX=/usr,
# so the data folder compiled into the programs is the one the package fills;
# they would find it through <executable>/../share/vistaro in any case.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME vistaro)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Vistaro developers")
set(CPACK_PACKAGE_CONTACT "Vistaro developers <vistaro@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "two-camera tool: line-pattern tracker, camera calibration, AVI recording")
set(CPACK_PACKAGE_DESCRIPTION
    "Vistaro shows the pictures of a left and a right camera side by side, finds a\n\
printed pattern of straight lines in the left picture, calibrates the camera on\n\
every frame and draws a torus and a cube in its pose. Each side records to AVI,\n\
and a counter window lets the frames of the two recordings be paired.\n\
Tools: vistaro-track (batch tracker), vistaro-sync (pairs recordings by the\n\
counter), vistaro-pattern (the pattern for printing), vistaro-demo-record,\n\
vistaro-digits and vistaro-tracking-quality.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_PACKAGE_NAME vistaro)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${CPACK_PACKAGE_CONTACT}")
# The libraries the programs link, found by dpkg-shlibdeps; added to them,
# what is loaded at run time and no linker sees: Qt's X11 platform plugin and
# Mesa's OpenGL drivers.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins, libgl1-mesa-dri")

include(CPack)
