# Linux installation and the Debian package: the programs, the client library, its assets, the desktop
# entry and the icon. `cmake --install` puts them under the prefix; `cpack -G DEB` makes
# velmo-vpn_<version>+<build>_<arch>.deb, whose maintainer scripts install and remove the tunnel service.
if(NOT LINUX)
  return()
endif()
include(GNUInstallDirs)

# The client library keeps a folder of its own: "libapp.so" is no name for the system's library path.
set(velmo_private_libdir ${CMAKE_INSTALL_LIBDIR}/velmo-vpn)
set_target_properties(velmo-vpn PROPERTIES INSTALL_RPATH "$ORIGIN/../${velmo_private_libdir}")
install(TARGETS velmo-vpn RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(TARGETS velmovpn-service RUNTIME DESTINATION ${CMAKE_INSTALL_SBINDIR})
install(TARGETS app LIBRARY DESTINATION ${velmo_private_libdir})
install(DIRECTORY ${PROJECT_SOURCE_DIR}/client/assets/ DESTINATION ${CMAKE_INSTALL_DATADIR}/velmo-vpn/assets)
install(FILES ${CMAKE_CURRENT_LIST_DIR}/velmo-vpn.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${CMAKE_CURRENT_LIST_DIR}/velmo-vpn.svg DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)

set(velmo_package_prefix /usr)
set(velmo_service_program ${velmo_package_prefix}/${CMAKE_INSTALL_SBINDIR}/velmovpn-service)
set(velmo_maintainer_scripts ${CMAKE_CURRENT_BINARY_DIR}/debian)
configure_file(${CMAKE_CURRENT_LIST_DIR}/postinst.in ${velmo_maintainer_scripts}/postinst @ONLY)
configure_file(${CMAKE_CURRENT_LIST_DIR}/prerm.in ${velmo_maintainer_scripts}/prerm @ONLY)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME velmo-vpn)
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}+${VELMO_BUILD_NUMBER}")
set(CPACK_PACKAGE_VENDOR "velmo VPN")
set(CPACK_PACKAGE_CONTACT "velmo VPN <${VELMO_SUPPORT_EMAIL}>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "VPN client with WireGuard, AmneziaWG and VLESS over REALITY")
set(CPACK_PACKAGE_DESCRIPTION "velmo VPN signs in with an access code, lists the account's locations and \
brings up an encrypted tunnel through one of them. The tunnel service velmovpn-service runs as a systemd \
unit; the window velmo-vpn runs as the user.")
set(CPACK_PACKAGING_INSTALL_PREFIX ${velmo_package_prefix})
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${velmo_package_prefix}/${velmo_private_libdir})
# What the libraries' dependencies do not tell: the QML modules and the window system plugins Qt loads at
# run time, and systemd for the service.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qml6-module-qtquick, qml6-module-qtquick-controls, \
qml6-module-qtquick-layouts, qml6-module-qtquick-templates, qml6-module-qtquick-window, \
qml6-module-qtqml-workerscript, qt6-qpa-plugins, systemd")
# A secret service keeps the sign-in tokens; the flag emoji of the locations need a colour emoji font.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "gnome-keyring | kwalletmanager, fonts-noto-color-emoji")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA "${velmo_maintainer_scripts}/postinst;${velmo_maintainer_scripts}/prerm")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
