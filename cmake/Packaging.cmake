# Installation and packages. `cmake --install` puts the programs in bin, the library in the
# library folder (bin for the DLL on Windows), the report and GeoPackage modules in its pelto
# folder and the header in include. CPack makes, on Linux, Debian packages per component:
# pelto-export (the command line, pelto-simulate and the library), pelto-export-report (the
# report module that pelto-export --report loads, with the Qt libraries it draws with),
# pelto-export-gis (the GeoPackage module that pelto-export --gpkg loads, with GDAL's library),
# pelto-exporter (the window) and libnlinversion-dev (the header), so that a server installs
# the command line without any Qt or GDAL library; for the Windows build a ZIP of the programs
# beside NLinversion.dll, which with the runtime linked in is the only DLL they need.
include(GNUInstallDirs)

install(TARGETS pelto-export pelto-simulate RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT cli)
if(TARGET pelto-exporter)
  install(TARGETS pelto-exporter RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT window)
endif()
# Where pelto-export looks for it: lib/pelto beside its bin folder (apps/CMakeLists.txt).
if(TARGET pelto_report_module)
  install(TARGETS pelto_report_module LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}/pelto COMPONENT report)
endif()
if(TARGET pelto_gis_module)
  install(TARGETS pelto_gis_module LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}/pelto COMPONENT gis)
endif()

set(CPACK_PACKAGE_NAME PeltoExporter)
set(CPACK_PACKAGE_VENDOR "PeltoExporter")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Exporter of PELTO2 700 Series recordings to CSV")
set(CPACK_PACKAGE_CONTACT "PeltoExporter maintainers <pelto-exporter@localhost>")
set(CPACK_STRIP_FILES ON)

if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME "pelto-export-${PROJECT_VERSION}-windows-x86_64")
  # One folder with everything: the programs and NLinversion.dll side by side in bin.
  set(CPACK_ARCHIVE_COMPONENT_INSTALL OFF)
else()
  set(CPACK_GENERATOR DEB)
  set(CPACK_DEB_COMPONENT_INSTALL ON)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION science)
  # The dependencies on Debian's libraries come from dpkg-shlibdeps; the project's own
  # library is found in the build tree and given by package name below.
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${PROJECT_BINARY_DIR}/libs/nlinversion)
  set(CPACK_COMPONENTS_ALL cli window dev)
  if(TARGET pelto_report_module)
    list(APPEND CPACK_COMPONENTS_ALL report)
  endif()
  if(TARGET pelto_gis_module)
    list(APPEND CPACK_COMPONENTS_ALL gis)
  endif()

  set(CPACK_DEBIAN_CLI_PACKAGE_NAME pelto-export)
  set(CPACK_COMPONENT_CLI_DESCRIPTION
    "Command-line exporter of PELTO2 700 Series recordings\n pelto-export writes the sample, GPS and debug files of a recording; pelto-simulate\n writes demo recordings. With the layered-earth inversion library NLinversion.")

  set(CPACK_DEBIAN_WINDOW_PACKAGE_NAME pelto-exporter)
  set(CPACK_DEBIAN_WINDOW_PACKAGE_DEPENDS "pelto-export (= ${PROJECT_VERSION})")
  set(CPACK_COMPONENT_WINDOW_DESCRIPTION
    "Desktop window of the PELTO2 700 Series exporter\n The operator's program (Qt 6), with every export option in one window.")

  # The Qt Gui and Svg libraries come from dpkg-shlibdeps; the offscreen platform it draws on
  # is a plugin, which no library names, and the text wants a font.
  set(CPACK_DEBIAN_REPORT_PACKAGE_NAME pelto-export-report)
  set(CPACK_DEBIAN_REPORT_PACKAGE_DEPENDS "pelto-export (= ${PROJECT_VERSION}), qt6-qpa-plugins")
  set(CPACK_DEBIAN_REPORT_PACKAGE_RECOMMENDS "fonts-dejavu-core")
  set(CPACK_COMPONENT_REPORT_DESCRIPTION
    "Survey report module of the PELTO2 700 Series exporter\n pelto-export --report writes a one-page HTML report of each survey: maps, profiles,\n inversion sections and the quality table, drawn with Qt 6 on its offscreen platform.")

  # GDAL's library comes from dpkg-shlibdeps, and with it what GDAL needs.
  set(CPACK_DEBIAN_GIS_PACKAGE_NAME pelto-export-gis)
  set(CPACK_DEBIAN_GIS_PACKAGE_DEPENDS "pelto-export (= ${PROJECT_VERSION})")
  set(CPACK_COMPONENT_GIS_DESCRIPTION
    "GeoPackage module of the PELTO2 700 Series exporter\n pelto-export --gpkg writes each survey as a GeoPackage for GIS: the samples as points\n with typed fields and quality flags, the GPS fixes, a track and a summary per line, in\n the survey's coordinate system, through GDAL.")

  set(CPACK_DEBIAN_DEV_PACKAGE_NAME libnlinversion-dev)
  set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS "pelto-export (= ${PROJECT_VERSION})")
  set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
  set(CPACK_COMPONENT_DEV_DESCRIPTION
    "Header of the NLinversion layered-earth inversion library\n The C entry point INV_NLAYER and the C++ interface, for programs that link the library.")
endif()
include(CPack)
