# Install rules and CPack: a Debian package of an installed copy (VELKOR_INSTALLED=ON, the
# package's files under the install prefix) or a portable ZIP folder (VELKOR_INSTALLED=OFF,
# everything beside the executable, where the program keeps its settings too).
#
#   cmake -S . -B build-pkg -DCMAKE_BUILD_TYPE=Release -DVELKOR_PACKAGED=ON -DVELKOR_INSTALLED=ON \
#         -DVELKOR_TESTS=OFF -DVELKOR_BENCH=OFF -DCMAKE_INSTALL_PREFIX=/usr
#   cmake --build build-pkg && (cd build-pkg && cpack -G DEB)

include(GNUInstallDirs)

set(VELKOR_APP_ID "org.velkor.Velkor" CACHE STRING "Desktop and AppStream id of the terminal")
set(VELKOR_HOMEPAGE "https://velkor.example.org" CACHE STRING "Project home page (AppStream)")
set(CPACK_PACKAGE_CONTACT "VELKOR developers <velkor@example.org>" CACHE STRING "Package maintainer")

set(velkor_programs velkor velkor-radio-sim velkor-sync-tool velkor-wav)
set(velkor_tools velkor-radio-sim velkor-sync-tool velkor-wav)
foreach(t ${velkor_programs})
  if(NOT TARGET ${t})
    message(STATUS "Packaging: ${t} is not built (VELKOR_MODULES); the package will lack it")
  endif()
endforeach()

set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
  OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

set(pkg_out ${CMAKE_BINARY_DIR}/packaging)
file(MAKE_DIRECTORY ${pkg_out})

if(VELKOR_INSTALLED)
  set(bin_dest ${CMAKE_INSTALL_BINDIR})
  set(res_dest ${CMAKE_INSTALL_DATADIR}/velkor)
else()
  set(bin_dest .)
  set(res_dest .)
endif()

foreach(t ${velkor_programs})
  if(TARGET ${t})
    install(TARGETS ${t} RUNTIME DESTINATION ${bin_dest})
  endif()
endforeach()
if(TARGET velkor)
  # The window icon that the terminal looks for (see resource_dir()).
  install(FILES $<TARGET_FILE_DIR:velkor>/VELKOR.ico DESTINATION ${res_dest})
endif()

if(VELKOR_INSTALLED AND TARGET velkor)
  # Desktop entry, AppStream metadata and the icon theme's PNGs, drawn by the same code as the
  # window icon.
  configure_file(${PROJECT_SOURCE_DIR}/packaging/velkor.desktop.in ${pkg_out}/${VELKOR_APP_ID}.desktop @ONLY)
  configure_file(${PROJECT_SOURCE_DIR}/packaging/velkor.metainfo.xml.in
                 ${pkg_out}/${VELKOR_APP_ID}.metainfo.xml @ONLY)
  install(FILES ${pkg_out}/${VELKOR_APP_ID}.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
  install(FILES ${pkg_out}/${VELKOR_APP_ID}.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)

  set(generated)
  foreach(size 16 24 32 48 64 128 256)
    set(png ${pkg_out}/icons/${size}x${size}/${VELKOR_APP_ID}.png)
    add_custom_command(OUTPUT ${png}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${pkg_out}/icons/${size}x${size}
      COMMAND velkor_make_icon --png ${size} ${png}
      DEPENDS velkor_make_icon
      COMMENT "Drawing the ${size}px icon")
    list(APPEND generated ${png})
    install(FILES ${png} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps)
  endforeach()

  # Manual pages: the terminal's is written by hand (it has no command line); the tools' are
  # made from their --help, so that they never drift from it. Debian wants them gzipped.
  find_program(HELP2MAN help2man)
  find_program(GZIP gzip REQUIRED)
  set(man_pages)
  set(man_src_velkor ${PROJECT_SOURCE_DIR}/packaging/man/velkor.1)
  set(summary_velkor-wav "write text as Morse code audio to a WAV file")
  set(summary_velkor-radio-sim "simulated MeshCore companion radios on one simulated mesh")
  set(summary_velkor-sync-tool "developer command line of the VELKOR record-sync module")
  add_custom_command(OUTPUT ${pkg_out}/man/velkor.1.gz
    COMMAND ${CMAKE_COMMAND} -E make_directory ${pkg_out}/man
    COMMAND ${GZIP} -9n -c ${man_src_velkor} > ${pkg_out}/man/velkor.1.gz
    DEPENDS ${man_src_velkor}
    COMMENT "Compressing velkor.1")
  list(APPEND man_pages ${pkg_out}/man/velkor.1.gz)
  if(HELP2MAN)
    foreach(t ${velkor_tools})
      if(TARGET ${t})
        add_custom_command(OUTPUT ${pkg_out}/man/${t}.1.gz
          COMMAND ${CMAKE_COMMAND} -E make_directory ${pkg_out}/man
          COMMAND ${HELP2MAN} --no-info --no-discard-stderr --version-string=${PROJECT_VERSION}
                  --name=${summary_${t}} --output=${pkg_out}/man/${t}.1 $<TARGET_FILE:${t}>
          COMMAND ${GZIP} -9nf ${pkg_out}/man/${t}.1
          DEPENDS ${t}
          COMMENT "Manual page of ${t} from its --help")
        list(APPEND man_pages ${pkg_out}/man/${t}.1.gz)
      endif()
    endforeach()
  else()
    message(WARNING "help2man not found: the tools' manual pages are left out (their --help stays)")
  endif()
  install(FILES ${man_pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

  # Debian's documentation folder: copyright and the (native package's) changelog.
  configure_file(${PROJECT_SOURCE_DIR}/packaging/changelog.in ${pkg_out}/changelog @ONLY)
  add_custom_command(OUTPUT ${pkg_out}/changelog.gz
    COMMAND ${GZIP} -9n -c ${pkg_out}/changelog > ${pkg_out}/changelog.gz
    DEPENDS ${pkg_out}/changelog
    COMMENT "Compressing the changelog")
  list(APPEND generated ${pkg_out}/changelog.gz ${man_pages})
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/copyright ${pkg_out}/changelog.gz
          DESTINATION ${CMAKE_INSTALL_DOCDIR})

  add_custom_target(velkor_package_files ALL DEPENDS ${generated})
endif()

if(NOT VELKOR_INSTALLED)
  install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION .)
endif()

set(CPACK_PACKAGE_NAME velkor)
set(CPACK_PACKAGE_VENDOR "VELKOR developers")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Morse-code net terminal for MeshCore LoRa meshes")
set(CPACK_PACKAGE_HOMEPAGE_URL ${VELKOR_HOMEPAGE})
set(CPACK_STRIP_FILES ON)
if(VELKOR_INSTALLED)
  set(CPACK_GENERATOR DEB)
else()
  set(CPACK_GENERATOR ZIP)
endif()

# Debian package.
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION hamradio)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The window needs the X11/Wayland platform plugins, which the Qt libraries only recommend.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# CPack puts the summary on the first line itself.
set(CPACK_PACKAGE_DESCRIPTION
  "VELKOR is a desktop terminal for Morse-code (CW) nets carried over a
MeshCore LoRa mesh. Messages are typed or keyed in Morse (Vail adapter,
spacebar or mouse) and sent as text on one radio channel; every message
heard is shown in the Net log and played as Morse audio. Offline loopback
works without a radio.
.
The package also holds velkor-wav (text to a Morse WAV file),
velkor-radio-sim (simulated MeshCore companion radios) and
velkor-sync-tool (the record-sync module's developer command line).")

# Portable ZIP: one folder holding the programs, their icon and the README; the terminal keeps
# its settings and log in that folder.
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
set(CPACK_ARCHIVE_FILE_NAME "velkor-${PROJECT_VERSION}-portable")

include(CPack)
