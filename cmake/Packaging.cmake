# What `cmake --install` puts under the prefix, and the release packages made
# from it (`cmake --build build --target package`): a .tar.gz that runs from
# wherever it is unpacked and a .deb for Debian 12. Both hold the same tree:
#
#   bin/qrv_abc_exporter
#   lib/x86_64-linux-gnu/qrv-abc-exporter/   Alembic, Imath and the C++ runtime
#   share/man/man1/qrv_abc_exporter.1
#   share/doc/qrv-abc-exporter/       README, licences, the Slurm job script
#
# The executable finds its libraries through its RUNPATH, $ORIGIN/../lib/...,
# so nothing beyond the C library has to be installed on a farm node. The
# executable and the libraries are the build's own files, not rebuilt or
# stripped, so the packaged program writes the same bytes as the build.

option(QRV_BUNDLE_RUNTIME
    "Install the shared libraries the exporter needs (but the C library) beside it" ON)

set(QRV_PACKAGE_NAME qrv-abc-exporter)
# Debian's place for a package's private libraries, a folder per architecture.
# Neither the loader's search nor ldconfig looks there, so the .deb needs no
# ldconfig call (CPack adds one, and with it a postrm script that keeps the
# removed package listed, for folders right under /usr/lib).
if(CMAKE_LIBRARY_ARCHITECTURE)
    set(QRV_PRIVATE_LIBDIR lib/${CMAKE_LIBRARY_ARCHITECTURE}/${QRV_PACKAGE_NAME})
else()
    set(QRV_PRIVATE_LIBDIR lib/${QRV_PACKAGE_NAME})
endif()
set(QRV_DOCDIR ${CMAKE_INSTALL_DATAROOTDIR}/doc/${QRV_PACKAGE_NAME})

install(FILES ${PROJECT_SOURCE_DIR}/doc/qrv_abc_exporter.1
    DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION ${QRV_DOCDIR})
install(PROGRAMS ${PROJECT_SOURCE_DIR}/deploy/slurm/qrv_export_array.sbatch
    DESTINATION ${QRV_DOCDIR}/examples)

if(QRV_BUNDLE_RUNTIME)
    set_target_properties(qrv_abc_exporter PROPERTIES
        INSTALL_RPATH "\$ORIGIN/../${QRV_PRIVATE_LIBDIR}")
    find_program(QRV_PATCHELF patchelf)
    find_program(QRV_DPKG_QUERY dpkg-query)
    # Alembic's licence text, installed beside the library by
    # scripts/install-deps.sh
    get_filename_component(QRV_ALEMBIC_PREFIX "${Alembic_DIR}/../../.." ABSOLUTE)
    find_file(QRV_ALEMBIC_LICENSE LICENSE.txt
        PATHS ${QRV_ALEMBIC_PREFIX}/share/doc/alembic NO_DEFAULT_PATH)
    # jemalloc is linked in statically when it is found (src/memory)
    set(QRV_STATIC_LIBRARIES "")
    if(QRV_JEMALLOC AND QRV_JEMALLOC_LIBRARY AND NOT QRV_SANITIZE AND NOT QRV_SANITIZE_THREAD)
        set(QRV_STATIC_LIBRARIES "${QRV_JEMALLOC_LIBRARY}")
    endif()
    install(CODE "
        set(QRV_EXECUTABLE \"$<TARGET_FILE:qrv_abc_exporter>\")
        set(QRV_PRIVATE_LIBDIR \"${QRV_PRIVATE_LIBDIR}\")
        set(QRV_DOCDIR \"${QRV_DOCDIR}\")
        set(QRV_PATCHELF \"${QRV_PATCHELF}\")
        set(QRV_DPKG_QUERY \"${QRV_DPKG_QUERY}\")
        set(QRV_ALEMBIC_PREFIX \"${QRV_ALEMBIC_PREFIX}\")
        set(QRV_ALEMBIC_LICENSE \"${QRV_ALEMBIC_LICENSE}\")
        set(QRV_STATIC_LIBRARIES \"${QRV_STATIC_LIBRARIES}\")")
    install(SCRIPT ${CMAKE_CURRENT_LIST_DIR}/BundleRuntime.cmake)
endif()

set(CPACK_PACKAGE_NAME qrv_abc_exporter)
set(CPACK_PACKAGE_VENDOR "Quorvane pipeline")
set(CPACK_PACKAGE_CONTACT "qrv_abc_exporter maintainers <qrv-abc-exporter@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "Exports Quorvane animation caches to Alembic (Ogawa) archives")
set(CPACK_PACKAGE_DESCRIPTION
    "qrv_abc_exporter turns an animation cache of rigidly animated polygon meshes into an
Alembic archive in the Ogawa layout, and prints a JSON summary of an archive
with --inspect. It is made to run unattended on farm nodes: exit status 0 or
1 with one line. Alembic, Imath and the C++ runtime travel in
/usr/lib/${CMAKE_LIBRARY_ARCHITECTURE}/qrv-abc-exporter; jemalloc is linked in.")
set(CPACK_GENERATOR TGZ DEB)
set(CPACK_PACKAGE_FILE_NAME
    "qrv_abc_exporter-${PROJECT_VERSION}-linux-${CMAKE_SYSTEM_PROCESSOR}")
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
set(CPACK_STRIP_FILES OFF)
set(CPACK_SOURCE_IGNORE_FILES "/build/;/build-.*/;/\\\\.git")

set(CPACK_DEBIAN_PACKAGE_NAME ${QRV_PACKAGE_NAME})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# the dependencies as dpkg-shlibdeps computes them from every ELF file in the
# package; the bundled libraries are found in the package itself
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS usr/${QRV_PRIVATE_LIBDIR})

include(CPack)
