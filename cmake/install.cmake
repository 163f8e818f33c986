# What `cmake --install` and the .deb lay out: the desktop program, its
# launcher, its icons, its AppStream metainfo, its manual page and the
# package's documents (copyright, changelog). The launcher and the
# metainfo are named after the application identifier, so a desktop and a
# software centre pair them with the window by that id, and the icons carry
# the same name, which the launcher's Icon= and the window ask the theme
# for. The headless host and everything of the tests and the benchmark stay
# in the build tree.
include(GNUInstallDirs)

set(ORDALIS_APP_ID com.quorlin.app)
set(ORDALIS_PACKAGE varnelo-ordalis)
set(_icons ${PROJECT_SOURCE_DIR}/icons)
set(_packaging ${PROJECT_SOURCE_DIR}/packaging)
set(_made ${PROJECT_BINARY_DIR}/packaging)
set(_theme ${CMAKE_INSTALL_DATADIR}/icons/hicolor)
set(_docdir ${CMAKE_INSTALL_DATADIR}/doc/${ORDALIS_PACKAGE})
# icons/make_icons.py draws these sizes.
set(_icon_sizes 16 24 32 48 64 128 256)

# Every folder the rules below install into.
set(_install_dirs ${CMAKE_INSTALL_BINDIR} ${CMAKE_INSTALL_DATADIR}/applications
    ${CMAKE_INSTALL_DATADIR}/metainfo ${CMAKE_INSTALL_MANDIR}/man1 ${_docdir} ${_theme}/scalable/apps)
foreach(_size ${_icon_sizes})
  list(APPEND _install_dirs ${_theme}/${_size}x${_size}/apps)
endforeach()

# What uninstall.cmake removes is written down in the build folder. Before
# anything is installed: which of those folders (and of their parents) the
# install is about to make, install_folders.txt, so that it removes those
# folders, once empty, and no others. After: the files installed,
# install_files.txt (not CMake's manifest, which the staged install of
# `cpack` overwrites with the package's paths). A staged install (DESTDIR)
# is a package's and is not written down: its package manager removes it.
install(CODE "set(ORDALIS_INSTALL_DIRS \"${_install_dirs}\")
set(ORDALIS_FOLDER_RECORD \"${PROJECT_BINARY_DIR}/install_folders.txt\")")
install(SCRIPT ${CMAKE_CURRENT_LIST_DIR}/record_folders.cmake)
# A release build installs stripped, as a package would (`--strip` is not
# needed); a debug build keeps its symbols.
install(CODE [[
if(NOT DEFINED CMAKE_INSTALL_DO_STRIP AND NOT CMAKE_INSTALL_CONFIG_NAME STREQUAL "Debug")
  set(CMAKE_INSTALL_DO_STRIP 1)
endif()]])
configure_file(${CMAKE_CURRENT_LIST_DIR}/uninstall.cmake.in ${PROJECT_BINARY_DIR}/uninstall.cmake @ONLY)

install(TARGETS varnelo-ordalis RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${_icons}/${ORDALIS_APP_ID}.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
foreach(_size ${_icon_sizes})
  install(FILES ${_icons}/${_size}x${_size}.png
          DESTINATION ${_theme}/${_size}x${_size}/apps RENAME ${ORDALIS_APP_ID}.png)
endforeach()
install(FILES ${_icons}/scalable.svg DESTINATION ${_theme}/scalable/apps RENAME ${ORDALIS_APP_ID}.svg)
install(FILES ${_packaging}/${ORDALIS_APP_ID}.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)

# The manual page and the changelog compressed as Debian wants them: gzip's
# best, without a name or a time stamp, so every build makes the same
# bytes. Made when the build is configured (again when they change), so the
# program's target alone (scripts/run.sh) is enough to install.
find_program(ORDALIS_GZIP gzip REQUIRED)
file(MAKE_DIRECTORY ${_made})
foreach(_doc ${ORDALIS_PACKAGE}.1 changelog)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${_packaging}/${_doc})
  execute_process(COMMAND ${ORDALIS_GZIP} -9n -c ${_packaging}/${_doc}
                  OUTPUT_FILE ${_made}/${_doc}.gz COMMAND_ERROR_IS_FATAL ANY)
endforeach()
install(FILES ${_made}/${ORDALIS_PACKAGE}.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
# The version here is native (no Debian revision), so its changelog is
# changelog.gz, not changelog.Debian.gz.
install(FILES ${_made}/changelog.gz DESTINATION ${_docdir})
# The copyright names the BLAKE3 release the build compiles in.
string(REGEX MATCH "blake3-[^/]+" _blake3_release "${BLAKE3_SOURCE_DIR}")
string(REGEX REPLACE "^blake3-" "" ORDALIS_BLAKE3_VERSION "${_blake3_release}")
string(REGEX REPLACE "^/" "" ORDALIS_BLAKE3_FILES "${BLAKE3_SOURCE_DIR}/*")
# Its licence is the one the package of its sources states (Debian 13's
# adds Apache-2.0-with-LLVM-exception to Debian 12's), each licence it
# names with the text that package gives it.
set(_blake3_copyright /usr/share/doc/librust-blake3-dev/copyright)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${_blake3_copyright})
file(READ ${_blake3_copyright} _theirs)
if(NOT _theirs MATCHES "(^|\n)Files: \\*\n([^\n]+\n)*License: ([^\n]+)")
  message(FATAL_ERROR "${_blake3_copyright}: no licence for Files: *")
endif()
set(ORDALIS_BLAKE3_LICENSE ${CMAKE_MATCH_3})
string(REGEX REPLACE " (or|and) " ";" _licences "${ORDALIS_BLAKE3_LICENSE}")
set(ORDALIS_BLAKE3_LICENSE_TEXTS)
foreach(_licence ${_licences})
  string(REGEX REPLACE "([.+])" "\\\\\\1" _pattern "${_licence}")
  if(NOT _theirs MATCHES "\nLicense: ${_pattern}\n( [^\n]*\n?)+")
    message(FATAL_ERROR "${_blake3_copyright}: no text for ${_licence}")
  endif()
  string(STRIP "${CMAKE_MATCH_0}" _text)
  if(ORDALIS_BLAKE3_LICENSE_TEXTS)
    string(APPEND ORDALIS_BLAKE3_LICENSE_TEXTS "\n\n")
  endif()
  string(APPEND ORDALIS_BLAKE3_LICENSE_TEXTS "${_text}")
endforeach()
configure_file(${_packaging}/copyright.in ${_made}/copyright @ONLY)
install(FILES ${_made}/copyright DESTINATION ${_docdir})

# Last of the rules (the folders added after this one install nothing).
install(CODE "set(_record \"${PROJECT_BINARY_DIR}/install_files.txt\")" CODE [[
if("$ENV{DESTDIR}" STREQUAL "")
  list(JOIN CMAKE_INSTALL_MANIFEST_FILES "\n" _text)
  file(WRITE "${_record}" "${_text}\n")
endif()]])

# `cpack -G DEB` in the build folder. The dependencies are read from the
# libraries the program links (dpkg-shlibdeps), so they follow the build
# instead of a list kept by hand. The page is written in Chinese: without a
# CJK font it shows boxes, and its icons are emoji.
set(CPACK_PACKAGE_NAME ${ORDALIS_PACKAGE})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "Varnelo Ordalis developers <developers@quorlin.com>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "local desktop file toolbox")
string(JOIN "\n" CPACK_PACKAGE_DESCRIPTION
  "Duplicates, similar images, checksums, folder comparison, disk usage,"
  "empty folders, junk clean-up, search, filename check, batch rename,"
  "organize and tree export, in one window. Everything happens on this"
  "computer; nothing is uploaded. The window speaks Simplified Chinese.")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fonts-noto-cjk, fonts-noto-color-emoji")
set(CPACK_STRIP_FILES ON)
set(CPACK_GENERATOR DEB)
include(CPack)
