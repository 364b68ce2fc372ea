# What `cmake --install` puts where, and the Debian package made of it
# (`cmake --build build --target package`).
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(PACKAGE_NAME varnholt-tcp-socket)
set(PACKAGE_DOC_DIR ${CMAKE_INSTALL_DATAROOTDIR}/doc/${PACKAGE_NAME})
set(PACKAGING_DIR ${CMAKE_CURRENT_LIST_DIR})
set(PACKAGING_OUT ${CMAKE_CURRENT_BINARY_DIR}/packaging)
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

# The engine as a CMake package: find_package(VarnholtTcpSocket) gives VarnholtTcpSocket::engine.
# Only the headers that TcpSocket.h brings in, and HostName.h, which reads the server texts
# ConnectToHost takes, are installed; the table, the lock, the fair wait and the platform
# stay private.
set(ENGINE_PUBLIC_HEADERS
    engine/TcpSocket.h engine/EngineTypes.h engine/ErrorTable.h engine/MemoryBuffer.h engine/NetAddress.h engine/HostName.h
    engine/SocketIpList.h engine/TlsSettings.h)
set(ENGINE_INCLUDE_DIR ${CMAKE_INSTALL_INCLUDEDIR}/${PACKAGE_NAME})
set(ENGINE_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/VarnholtTcpSocket)
target_include_directories(engine PUBLIC $<INSTALL_INTERFACE:${ENGINE_INCLUDE_DIR}>)
install(TARGETS engine EXPORT VarnholtTcpSocketTargets ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(FILES ${ENGINE_PUBLIC_HEADERS} DESTINATION ${ENGINE_INCLUDE_DIR}/engine)
install(EXPORT VarnholtTcpSocketTargets NAMESPACE VarnholtTcpSocket:: DESTINATION ${ENGINE_CMAKE_DIR})
configure_package_config_file(${PACKAGING_DIR}/VarnholtTcpSocketConfig.cmake.in
                              ${PACKAGING_OUT}/VarnholtTcpSocketConfig.cmake INSTALL_DESTINATION ${ENGINE_CMAKE_DIR})
write_basic_package_version_file(${PACKAGING_OUT}/VarnholtTcpSocketConfigVersion.cmake
                                 COMPATIBILITY SameMajorVersion)
install(FILES ${PACKAGING_OUT}/VarnholtTcpSocketConfig.cmake ${PACKAGING_OUT}/VarnholtTcpSocketConfigVersion.cmake
        DESTINATION ${ENGINE_CMAKE_DIR})

if(BUILD_DEMO)
  install(TARGETS varnholt-tcp-socket RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

  # The icon: drawn once as SVG, rendered for the sizes desktops look up.
  find_program(RSVG_CONVERT rsvg-convert REQUIRED)
  set(ICON_SVG ${PACKAGING_DIR}/${PACKAGE_NAME}.svg)
  set(ICON_PNGS)
  foreach(size 16 24 32 48 64 128 256)
    set(png ${PACKAGING_OUT}/icons/${size}x${size}/${PACKAGE_NAME}.png)
    add_custom_command(OUTPUT ${png}
                       COMMAND ${RSVG_CONVERT} -w ${size} -h ${size} -o ${png} ${ICON_SVG}
                       DEPENDS ${ICON_SVG} VERBATIM)
    install(FILES ${png} DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/icons/hicolor/${size}x${size}/apps)
    list(APPEND ICON_PNGS ${png})
  endforeach()
  install(FILES ${ICON_SVG} DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/icons/hicolor/scalable/apps)
  # The window's own icon where the theme has none (Qt here reads no SVG).
  qt_add_resources(varnholt-tcp-socket program_icon PREFIX /icons BASE ${PACKAGING_OUT}/icons/256x256
                   FILES ${PACKAGING_OUT}/icons/256x256/${PACKAGE_NAME}.png)
  set_property(SOURCE ${CMAKE_SOURCE_DIR}/window/WindowApp.cpp TARGET_DIRECTORY window APPEND PROPERTY
               COMPILE_DEFINITIONS DESKTOP_FILE_NAME="${APP_ID}" ICON_NAME="${PACKAGE_NAME}")

  # Debian wants the manual page and the changelog compressed, reproducibly.
  set(MAN_PAGE_GZ ${PACKAGING_OUT}/${PACKAGE_NAME}.1.gz)
  set(CHANGELOG_GZ ${PACKAGING_OUT}/changelog.gz)
  add_custom_command(OUTPUT ${MAN_PAGE_GZ}
                     COMMAND gzip -9n -c ${CMAKE_SOURCE_DIR}/man/${PACKAGE_NAME}.1 > ${MAN_PAGE_GZ}
                     DEPENDS ${CMAKE_SOURCE_DIR}/man/${PACKAGE_NAME}.1)
  add_custom_command(OUTPUT ${CHANGELOG_GZ}
                     COMMAND gzip -9n -c ${PACKAGING_DIR}/changelog > ${CHANGELOG_GZ}
                     DEPENDS ${PACKAGING_DIR}/changelog)
  add_custom_target(packaging_data ALL DEPENDS ${ICON_PNGS} ${MAN_PAGE_GZ} ${CHANGELOG_GZ})

  configure_file(${PACKAGING_DIR}/${PACKAGE_NAME}.metainfo.xml.in ${PACKAGING_OUT}/${APP_ID}.metainfo.xml @ONLY)
  install(FILES ${PACKAGING_DIR}/${PACKAGE_NAME}.desktop DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/applications
          RENAME ${APP_ID}.desktop)
  install(FILES ${PACKAGING_OUT}/${APP_ID}.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/metainfo)
  install(FILES ${MAN_PAGE_GZ} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  # Where bash-completion and Debian's zsh look them up by the command's name.
  install(FILES ${PACKAGING_DIR}/completion/${PACKAGE_NAME}.bash
          DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/bash-completion/completions RENAME ${PACKAGE_NAME})
  install(FILES ${PACKAGING_DIR}/completion/_${PACKAGE_NAME} DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/zsh/vendor-completions)
  install(FILES ${PACKAGING_DIR}/copyright ${CHANGELOG_GZ} DESTINATION ${PACKAGE_DOC_DIR})
endif()

# One Debian package holds the program, the engine library, its headers and its CMake files.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${PACKAGE_NAME})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "Varnholt TCP Socket maintainers <maintainers@users.noreply.c-seed-da4338d9.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "TCP server and client that logs every network event")
set(CPACK_PACKAGE_DESCRIPTION
    "One dialog window drives an event-driven TCP socket engine: a server for\n"
    "up to 62 clients, or a client of an IPv4 address. It sends typed text and\n"
    "logs every network event, byte count and message, in three demo modes:\n"
    "Normal, Prefixed (length-prefixed blocks) and Telnet (lines). It also runs\n"
    "on the terminal. The engine comes as a static library with its headers\n"
    "and CMake package.")
string(JOIN "" CPACK_PACKAGE_DESCRIPTION ${CPACK_PACKAGE_DESCRIPTION})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE ${PROJECT_HOMEPAGE_URL})
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
include(CPack)
