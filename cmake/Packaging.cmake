# Installing the programs with their manual pages and bash completion, and
# the Debian package built from that installed tree (cpack -G DEB).
# Included last from the top-level CMakeLists.txt: the targets must exist.

include(GNUInstallDirs)

install(TARGETS foliosnip folioknit
        RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

install(FILES ${PROJECT_SOURCE_DIR}/doc/foliosnip.1
              ${PROJECT_SOURCE_DIR}/doc/folioknit.1
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

# bash-completion loads a completion by the name of the command being
# completed, so the one script goes in under both names.
set(FOLIOKNIT_COMPLETION_DIR ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)
foreach(program foliosnip folioknit)
  install(FILES ${PROJECT_SOURCE_DIR}/completion/folioknit.bash
          DESTINATION ${FOLIOKNIT_COMPLETION_DIR}
          RENAME ${program})
endforeach()

set(CPACK_PACKAGE_NAME folioknit)
set(CPACK_PACKAGE_VENDOR "Folioknit")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "Folioknit maintainers <folioknit@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "split and join multi-page TIFF files")
set(CPACK_PACKAGE_DESCRIPTION
    "Two command-line programs for multi-page TIFF files, as they come from
scanners, fax servers and image archives. foliosnip splits a multi-page
TIFF into numbered files of N pages each, or copies the pages a page list
names into one file; folioknit joins TIFF files, or every file a list file
names, into one multi-page TIFF. Every page keeps its pixels, resolution,
colours and tags.")
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# dpkg-shlibdeps reads the dependencies off the programs themselves (libtiff's
# runtime package, the C and C++ libraries); without it, name libtiff's by hand.
find_program(FOLIOKNIT_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(FOLIOKNIT_DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
else()
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libtiff6 (>= 4.5.0), libc6, libstdc++6")
endif()

include(CPack)
