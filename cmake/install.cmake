# What `cmake --install` and the .deb lay out: the desktop program, its
# launcher and its icons. The launcher is named after the application
# identifier, so a desktop pairs it with the window by that id, and the
# icons carry the same name, which the launcher's Icon= and the window ask
# the theme for. The headless host and everything of the tests and the
# benchmark stay in the build tree.
include(GNUInstallDirs)

set(ORDALIS_APP_ID com.quorlin.app)
set(_icons ${PROJECT_SOURCE_DIR}/icons)
set(_theme ${CMAKE_INSTALL_DATADIR}/icons/hicolor)

install(TARGETS varnelo-ordalis RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${_icons}/${ORDALIS_APP_ID}.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
# icons/make_icons.py draws these sizes.
foreach(_size 16 24 32 48 64 128 256)
  install(FILES ${_icons}/${_size}x${_size}.png
          DESTINATION ${_theme}/${_size}x${_size}/apps RENAME ${ORDALIS_APP_ID}.png)
endforeach()
install(FILES ${_icons}/scalable.svg DESTINATION ${_theme}/scalable/apps RENAME ${ORDALIS_APP_ID}.svg)

# `cpack -G DEB` in the build folder. The dependencies are read from the
# libraries the program links (dpkg-shlibdeps), so they follow the build
# instead of a list kept by hand. The page is written in Chinese: without a
# CJK font it shows boxes, and its icons are emoji.
set(CPACK_PACKAGE_NAME varnelo-ordalis)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "Varnelo Ordalis developers")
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
