# One Debian package, obrix-console_VERSION_ARCH.deb, from the install
# rules: scripts/package.sh builds it.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME obrix-console)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Zentavi")
set(CPACK_PACKAGE_CONTACT "Obrix maintainers <obrix-maintainers@zentavi.example>"
    CACHE STRING "The package's Maintainer field")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "prepare and supervise the cloning of disk images")
set(CPACK_PACKAGE_DESCRIPTION
"The Obrix Management Console is the administrator's desktop program for
cloning one disk image onto many computers of a network. It prepares sets
(a base image, the computers that receive it and their personalisation),
puts them on the job queue of the master program, follows the progress of
each job and computer, and sends reboot and execute requests to clients.
.
The package holds the desktop program obrix-console, the command line obrix
for scripts and machines without a display, the password helper, the
stand-in master and client programs and the image writer obrix-mkimage.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION admin)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The manual pages and icons are looked at by man-db and the icon and MIME
# caches through their own triggers; nothing of ours runs at install time.
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_INSTALL_DIRECTORY obrix-console)
include(CPack)
