# The Debian package (`make deb`): what an installed Vondo puts on the system, and the package's fields.
#
# The program goes to /usr/bin; the libraries it opens that Debian lacks (ONNX Runtime, sqlite-vec) stay
# private under /usr/lib/vondo, never in the public library path. The menu entry, icons, AppStream
# metadata and the polkit action make it a desktop program; the OCR resource copy links Debian's
# Tesseract data, so images are read without a download. Removing the package touches nothing of the
# user's (~/.vondo, keyring items, downloaded models): its only maintainer scripts are the ldconfig calls
# CPack adds for any library under /usr/lib (lintian warns about them; they touch nothing of the user's).
set(VONDO_APP_ID "com.vondo.desktop")
set(VONDO_PACKAGING_DIR "${CMAKE_CURRENT_SOURCE_DIR}/packaging")
set(VONDO_PACKAGE_BUILT "${CMAKE_BINARY_DIR}/package")
file(MAKE_DIRECTORY "${VONDO_PACKAGE_BUILT}")

install(TARGETS vondo RUNTIME DESTINATION bin)
set_target_properties(vondo PROPERTIES INSTALL_RPATH "\$ORIGIN/../lib/vondo")
# sqlite-vec comes with its symbols; the package's copy is stripped like the program.
set(VONDO_VEC0_STRIPPED "${VONDO_PACKAGE_BUILT}/vec0.so")
add_custom_command(OUTPUT "${VONDO_VEC0_STRIPPED}"
  COMMAND ${CMAKE_STRIP} --strip-unneeded -o "${VONDO_VEC0_STRIPPED}" "${VONDO_VEC0_BUILT}"
  DEPENDS "${VONDO_VEC0_BUILT}"
  COMMENT "Stripping sqlite-vec for the package")
install(FILES "${VONDO_ORT_BUILT}" "${VONDO_VEC0_STRIPPED}" DESTINATION lib/vondo
        PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)

# The icon: the SVG drawn for the project, and PNGs rendered from it for each size of the hicolor theme.
set(VONDO_ICON_SVG "${VONDO_PACKAGING_DIR}/icons/${VONDO_APP_ID}.svg")
set(VONDO_ICON_SIZES 16 22 24 32 48 64 128 256 512)
set(VONDO_ICON_PNGS)
foreach(size IN LISTS VONDO_ICON_SIZES)
  set(png "${VONDO_PACKAGE_BUILT}/icons/${size}x${size}/${VONDO_APP_ID}.png")
  list(APPEND VONDO_ICON_PNGS "${png}")
  install(FILES "${png}" DESTINATION share/icons/hicolor/${size}x${size}/apps)
endforeach()
install(FILES "${VONDO_ICON_SVG}" DESTINATION share/icons/hicolor/scalable/apps)
find_program(VONDO_RSVG_CONVERT rsvg-convert)
set(VONDO_ICON_COMMANDS)
foreach(size IN LISTS VONDO_ICON_SIZES)
  list(APPEND VONDO_ICON_COMMANDS
    COMMAND ${CMAKE_COMMAND} -E make_directory "${VONDO_PACKAGE_BUILT}/icons/${size}x${size}"
    COMMAND "${VONDO_RSVG_CONVERT}" -w ${size} -h ${size} -o
            "${VONDO_PACKAGE_BUILT}/icons/${size}x${size}/${VONDO_APP_ID}.png" "${VONDO_ICON_SVG}")
endforeach()
add_custom_command(OUTPUT ${VONDO_ICON_PNGS}
  ${VONDO_ICON_COMMANDS}
  DEPENDS "${VONDO_ICON_SVG}"
  COMMENT "Rendering the application icon")

# Debian's documentation files: the copyright file as it stands; the changelog and the manual page
# compressed as policy asks.
set(VONDO_CHANGELOG_GZ "${VONDO_PACKAGE_BUILT}/changelog.gz")
set(VONDO_MANPAGE_GZ "${VONDO_PACKAGE_BUILT}/vondo.1.gz")
foreach(pair "changelog|${VONDO_CHANGELOG_GZ}" "vondo.1|${VONDO_MANPAGE_GZ}")
  string(REPLACE "|" ";" pair "${pair}")
  list(GET pair 0 source)
  list(GET pair 1 compressed)
  add_custom_command(OUTPUT "${compressed}"
    COMMAND sh -c "gzip -9n -c \"$1\" > \"$2\"" sh "${VONDO_PACKAGING_DIR}/${source}" "${compressed}"
    DEPENDS "${VONDO_PACKAGING_DIR}/${source}"
    COMMENT "Compressing ${source} for the package"
    VERBATIM)
endforeach()
install(FILES "${VONDO_PACKAGING_DIR}/copyright" "${VONDO_CHANGELOG_GZ}" DESTINATION share/doc/vondo)
install(FILES "${VONDO_MANPAGE_GZ}" DESTINATION share/man/man1)
# ONNX Runtime is Microsoft's prebuilt library (Debian has none); it carries its own copies of curl and
# mbedtls, which lintian names.
install(FILES "${VONDO_PACKAGING_DIR}/lintian-overrides" DESTINATION share/lintian/overrides RENAME vondo)

install(FILES "${VONDO_PACKAGING_DIR}/${VONDO_APP_ID}.desktop" DESTINATION share/applications)
install(FILES "${VONDO_PACKAGING_DIR}/${VONDO_APP_ID}.metainfo.xml" DESTINATION share/metainfo)
install(FILES "${VONDO_PACKAGING_DIR}/${VONDO_APP_ID}.reveal-sensitive.policy" DESTINATION share/polkit-1/actions)

# The OCR resource copy: links to Debian's tessdata, found by the model store's resource lookup
# (<prefix>/share/vondo/models beside <prefix>/bin). A link whose Debian file is missing reads as
# "not installed".
set(VONDO_OCR_LINKS_DIR "${VONDO_PACKAGE_BUILT}/ocr-links")
set(VONDO_OCR_LINKS "${VONDO_OCR_LINKS_DIR}/eng.traineddata" "${VONDO_OCR_LINKS_DIR}/osd.traineddata")
add_custom_command(OUTPUT ${VONDO_OCR_LINKS}
  COMMAND ${CMAKE_COMMAND} -E make_directory "${VONDO_OCR_LINKS_DIR}"
  COMMAND ${CMAKE_COMMAND} -E create_symlink ../../../../tesseract-ocr/5/tessdata/eng.traineddata
          "${VONDO_OCR_LINKS_DIR}/eng.traineddata"
  COMMAND ${CMAKE_COMMAND} -E create_symlink ../../../../tesseract-ocr/5/tessdata/osd.traineddata
          "${VONDO_OCR_LINKS_DIR}/osd.traineddata"
  COMMENT "Linking the OCR resource copy to Debian's tessdata")
install(FILES ${VONDO_OCR_LINKS} DESTINATION share/vondo/models/ocr/tesseract)

add_custom_target(vondo_package_files
  DEPENDS ${VONDO_ICON_PNGS} "${VONDO_CHANGELOG_GZ}" "${VONDO_MANPAGE_GZ}" "${VONDO_VEC0_STRIPPED}" ${VONDO_OCR_LINKS})

set(CPACK_GENERATOR "DEB")
set(CPACK_PACKAGE_NAME "vondo")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGING_INSTALL_PREFIX "/usr")
set(CPACK_PACKAGE_DIRECTORY "${CMAKE_BINARY_DIR}/cpack")
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "clipboard manager with an encrypted library")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "Vondo keeps a history of what you copy (text, rich text, images, file lists,
links, code and colours) in an encrypted library, finds clips by keyword or
by meaning, and pastes them back, directly, as plain text or from a paste
strip along the bottom of the screen. Text in copied images is read on the
computer itself.")
set(CPACK_DEBIAN_FILE_NAME "DEB-DEFAULT")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "The Vondo developers <packages@vondo.app>")
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://vondo.app")
set(CPACK_DEBIAN_PACKAGE_SECTION "utils")
set(CPACK_DEBIAN_PACKAGE_PRIORITY "optional")
set(CPACK_DEBIAN_COMPRESSION_TYPE "xz")
set(CPACK_THREADS 4)
# Depends: the shared libraries the program and its private libraries link, as dpkg-shlibdeps finds them,
# and those it opens at run time (Tesseract, Oniguruma) or whose programs it cannot do without
# (xdg-open and xdg-mime, gsettings).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libtesseract5, libonig5, xdg-utils, libglib2.0-bin, libavahi-client3")
# Recommends: the OCR data the resource copy links, the tray indicator, a Secret Service provider, polkit
# for revealing concealed clips, and the programs behind the focused-application query and the
# graphics probe. Suggests: the interpreters that run code clips, and jq for sway sessions.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS
    "tesseract-ocr-eng, tesseract-ocr-osd, libayatana-appindicator3-1, gnome-keyring, polkitd, x11-utils, xdotool, pciutils, procps")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "python3, nodejs, jq")
include(CPack)
