# Installing the programs with their manual pages and bash completion, and
# the Debian package built from that installed tree (cpack -G DEB).
# Included last from the top-level CMakeLists.txt: the targets must exist.

include(GNUInstallDirs)

install(TARGETS foliosnip folioknit
        RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# Manual pages and the changelog are installed compressed, as Debian's
# policy asks; -n leaves the name and time out, so the same sources give
# the same bytes.
find_program(FOLIOKNIT_GZIP gzip REQUIRED)
set(FOLIOKNIT_PACKED_DIR ${CMAKE_BINARY_DIR}/packed)
function(folioknit_gzip source packed)
  set(copy ${FOLIOKNIT_PACKED_DIR}/${packed})
  add_custom_command(
    OUTPUT ${copy}.gz
    COMMAND ${CMAKE_COMMAND} -E make_directory ${FOLIOKNIT_PACKED_DIR}
    COMMAND ${CMAKE_COMMAND} -E copy ${source} ${copy}
    COMMAND ${FOLIOKNIT_GZIP} -9nf ${copy}
    DEPENDS ${source}
    VERBATIM)
  set_property(GLOBAL APPEND PROPERTY FOLIOKNIT_PACKED ${copy}.gz)
endfunction()
folioknit_gzip(${PROJECT_SOURCE_DIR}/doc/foliosnip.1 foliosnip.1)
folioknit_gzip(${PROJECT_SOURCE_DIR}/doc/folioknit.1 folioknit.1)
folioknit_gzip(${PROJECT_SOURCE_DIR}/cmake/changelog changelog)
get_property(packed GLOBAL PROPERTY FOLIOKNIT_PACKED)
add_custom_target(packed_docs ALL DEPENDS ${packed})

install(FILES ${FOLIOKNIT_PACKED_DIR}/foliosnip.1.gz
              ${FOLIOKNIT_PACKED_DIR}/folioknit.1.gz
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

# The package's name in lower case, as Debian names the folder.
set(FOLIOKNIT_DOC_DIR ${CMAKE_INSTALL_DATAROOTDIR}/doc/folioknit)
install(FILES ${PROJECT_SOURCE_DIR}/cmake/copyright
              ${FOLIOKNIT_PACKED_DIR}/changelog.gz
        DESTINATION ${FOLIOKNIT_DOC_DIR})

# The changelog's latest entry names the version being packaged.
file(STRINGS ${PROJECT_SOURCE_DIR}/cmake/changelog latest LIMIT_COUNT 1)
if(NOT latest MATCHES "^folioknit \\(${PROJECT_VERSION}\\) ")
  message(FATAL_ERROR "cmake/changelog starts with \"${latest}\"; its first "
                      "entry must be for version ${PROJECT_VERSION}")
endif()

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
# The project's own address, reserved (.invalid) so that it can never reach
# a stranger: the project has no mail domain.
set(CPACK_PACKAGE_CONTACT "The Folioknit authors <authors@folioknit.invalid>")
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
set(CPACK_DEBIAN_PACKAGE_SUGGESTS bash-completion)
# dpkg-shlibdeps reads the dependencies off the programs themselves (libtiff's
# runtime package, the C and C++ libraries); without it, name libtiff's by hand.
find_program(FOLIOKNIT_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(FOLIOKNIT_DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
else()
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libtiff6 (>= 4.5.0), libc6, libstdc++6")
endif()

include(CPack)
