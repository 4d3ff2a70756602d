# Installation beyond the programs, and the Debian package (scripts/package runs CPack).

# Manual pages carry the version; Debian wants them and the changelog compressed, without
# a time stamp so that two builds give the same bytes.
set(TESSAVO_COMPRESSED_DOCS)
foreach(page tessavo.1 tessavo-convert.1)
  configure_file(data/man/${page} ${CMAKE_BINARY_DIR}/man/${page} @ONLY)
  list(APPEND TESSAVO_COMPRESSED_DOCS ${CMAKE_BINARY_DIR}/man/${page})
endforeach()
list(APPEND TESSAVO_COMPRESSED_DOCS ${CMAKE_SOURCE_DIR}/data/debian/changelog)
set(compressed_outputs)
foreach(doc IN LISTS TESSAVO_COMPRESSED_DOCS)
  get_filename_component(name ${doc} NAME)
  set(gz ${CMAKE_BINARY_DIR}/docs/${name}.gz)
  add_custom_command(OUTPUT ${gz}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/docs
    COMMAND sh -c "gzip -9nc \"$1\" > \"$2\"" sh ${doc} ${gz}
    DEPENDS ${doc} VERBATIM)
  list(APPEND compressed_outputs ${gz})
endforeach()
add_custom_target(compressed_docs ALL DEPENDS ${compressed_outputs})

install(FILES ${CMAKE_BINARY_DIR}/docs/tessavo.1.gz ${CMAKE_BINARY_DIR}/docs/tessavo-convert.1.gz
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${CMAKE_BINARY_DIR}/docs/changelog.gz data/debian/copyright
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/tessavo)
install(FILES data/completion/tessavo-convert.bash
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions
        RENAME tessavo-convert)
install(FILES data/completion/_tessavo-convert
        DESTINATION ${CMAKE_INSTALL_DATADIR}/zsh/vendor-completions)
configure_file(data/org.tessavo.tessavo.metainfo.xml
               ${CMAKE_BINARY_DIR}/org.tessavo.tessavo.metainfo.xml @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/org.tessavo.tessavo.metainfo.xml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tessavo)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR})
set(CPACK_PACKAGE_CONTACT "Tessavo developers <dev@tessavo.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "image and icon converter with a preview of the result")
# Lines of Debian's extended description stay within 80 columns.
string(CONCAT CPACK_PACKAGE_DESCRIPTION
  "Tessavo converts images and icons between ICO, ICNS, CUR, PNG, JPG, BMP,\n"
  "WebP, TIFF, GIF, SVG, XBM, XPM and AVIF, and reads HEIC, AVIF and JPEG XL\n"
  "photos. Its window shows the source and the result side by side before\n"
  "converting; folders convert in one go, their subfolders mirrored. The\n"
  "command-line converter tessavo-convert shares the same engine. Source files\n"
  "are decoded in sandboxed helper processes.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://tessavo.org/")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Opened at run time rather than linked, so dpkg-shlibdeps cannot see them: librsvg draws
# SVG sources; libavif, libheif and libjxl read and write AVIF, HEIC and JPEG XL; libtiff,
# libwebp and libwebpmux write TIFF and WebP (at the versions dpkg-shlibdeps asked for when
# they were linked); and the window needs Qt's platform, image-format and translation plugins.
set(CPACK_DEBIAN_PACKAGE_DEPENDS
    "librsvg2-2, libavif15, libheif1, libjxl0.7, libtiff6 (>= 4.5.0~rc1), libwebp7 (>= 1.2.4), \
libwebpmux3 (>= 1.2.4), qt6-qpa-plugins, qt6-image-formats-plugins, qt6-translations-l10n")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_STRIP_FILES ON)
include(CPack)
