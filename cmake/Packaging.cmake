# What `cmake --install` puts under the prefix, and, for the static build, the
# release packages made from it (`cmake --build --preset static --target
# package`): a .tar.gz that runs from wherever it is unpacked and a .deb. Both
# hold the same tree:
#
#   bin/qrv_abc_exporter
#   share/man/man1/qrv_abc_exporter.1
#   share/doc/qrv-abc-exporter/   README, the documents of doc/ (under doc/,
#                                 so that the README's links hold), the Slurm
#                                 job script, and (static build) NOTICE and
#                                 the licences of what is linked in
#
# The static executable needs nothing from a node but the Linux kernel. The
# executable is the build's own file, not rebuilt or stripped, so the packaged
# program writes the same bytes as the build.

set(QRV_PACKAGE_NAME qrv-abc-exporter)
set(QRV_DOCDIR ${CMAKE_INSTALL_DATAROOTDIR}/doc/${QRV_PACKAGE_NAME})

install(FILES ${PROJECT_SOURCE_DIR}/doc/qrv_abc_exporter.1
    DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION ${QRV_DOCDIR})
install(DIRECTORY ${PROJECT_SOURCE_DIR}/doc/ DESTINATION ${QRV_DOCDIR}/doc
    FILES_MATCHING PATTERN "*.md")
install(PROGRAMS ${PROJECT_SOURCE_DIR}/deploy/slurm/qrv_export_array.sbatch
    DESTINATION ${QRV_DOCDIR}/examples)

# A dynamic build uses the Alembic, Imath and C library of the machine it runs
# on; packages are made from the static one alone.
if(NOT QRV_STATIC)
    return()
endif()

find_program(QRV_DPKG_QUERY dpkg-query REQUIRED)

# The Debian package that holds `file`, and its source package and version.
function(qrv_debian_package file out_package out_source)
    get_filename_component(real "${file}" REALPATH)
    execute_process(COMMAND ${QRV_DPKG_QUERY} -S "${real}"
        OUTPUT_VARIABLE owner RESULT_VARIABLE status ERROR_QUIET OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(NOT status EQUAL 0 OR NOT owner MATCHES "^([^:,]+)")
        message(FATAL_ERROR "No Debian package holds ${real}: its licence cannot be found")
    endif()
    set(package "${CMAKE_MATCH_1}")
    execute_process(COMMAND ${QRV_DPKG_QUERY} -W "-f=\${source:Package} \${source:Version}" ${package}
        OUTPUT_VARIABLE source OUTPUT_STRIP_TRAILING_WHITESPACE)
    set(${out_package} "${package}" PARENT_SCOPE)
    set(${out_source} "${source}" PARENT_SCOPE)
endfunction()

# Installs a licence file under licences/NAME/, with the texts of Debian's
# common licences that it points to, which a node need not have.
function(qrv_install_licence name file)
    get_filename_component(real "${file}" REALPATH)
    get_filename_component(base "${file}" NAME)
    install(FILES "${real}" DESTINATION ${QRV_DOCDIR}/licences/${name} RENAME "${base}")
    file(STRINGS "${real}" lines REGEX "/usr/share/common-licenses/")
    string(REGEX MATCHALL "/usr/share/common-licenses/[A-Za-z0-9.+-]*[A-Za-z0-9+]" texts "${lines}")
    list(REMOVE_DUPLICATES texts)
    foreach(text IN LISTS texts)
        if(EXISTS "${text}")
            get_filename_component(text_name "${text}" NAME)
            get_filename_component(text_real "${text}" REALPATH)
            install(FILES "${text_real}" DESTINATION ${QRV_DOCDIR}/licences/${name}
                RENAME "${text_name}")
        endif()
    endforeach()
endfunction()

# The C library and the GCC runtime, as the compiler links them statically,
# and jemalloc: their Debian packages' copyright files.
set(QRV_LINKED_LIBRARIES "")
foreach(archive IN ITEMS libc.a libstdc++.a libgcc_eh.a)
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${archive}
        OUTPUT_VARIABLE path OUTPUT_STRIP_TRAILING_WHITESPACE)
    list(APPEND QRV_LINKED_ARCHIVES "${path}")
endforeach()
get_target_property(jemalloc qrv_allocator QRV_LINKED_ARCHIVE)
list(APPEND QRV_LINKED_ARCHIVES "${jemalloc}")
set(QRV_LINKED_SOURCES "")
foreach(archive IN LISTS QRV_LINKED_ARCHIVES)
    qrv_debian_package("${archive}" package source)
    string(REGEX REPLACE " .*" "" source_name "${source}")
    if(NOT source_name IN_LIST QRV_LINKED_SOURCES)
        list(APPEND QRV_LINKED_SOURCES "${source_name}")
        qrv_install_licence(${source_name} "/usr/share/doc/${package}/copyright")
        string(APPEND QRV_LINKED_LIBRARIES "  ${source} (Debian source package): licences/${source_name}/\n")
    endif()
    if(source_name STREQUAL "glibc")
        set(QRV_GLIBC_SOURCE "${source}")
    endif()
endforeach()

# Alembic and Imath, built from Debian's source packages by
# scripts/install-deps.sh, which installs their licence texts beside them.
foreach(library IN ITEMS Alembic Imath)
    string(TOLOWER ${library} name)
    get_filename_component(prefix "${${library}_DIR}/../../.." ABSOLUTE)
    file(GLOB licence "${prefix}/share/doc/${name}/LICENSE*")
    if(NOT licence)
        message(FATAL_ERROR "${library}'s licence text is not in ${prefix}/share/doc/${name} "
            "(scripts/install-deps.sh installs it)")
    endif()
    qrv_install_licence(${name} "${licence}")
    set(patched "")
    if(library STREQUAL "Alembic")
        # changed, not only built: say so, and where the changes are
        set(patched " with the patches in patches/alembic of this program's source")
    endif()
    string(APPEND QRV_LINKED_LIBRARIES
        "  ${library} ${${library}_VERSION}${patched}: licences/${name}/\n")
endforeach()
if(NOT QRV_GLIBC_SOURCE)
    message(FATAL_ERROR "The C library linked in is not Debian's glibc: NOTICE cannot name it")
endif()

configure_file(${PROJECT_SOURCE_DIR}/doc/NOTICE.in ${PROJECT_BINARY_DIR}/NOTICE @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/NOTICE DESTINATION ${QRV_DOCDIR})

set(CPACK_PACKAGE_NAME qrv_abc_exporter)
set(CPACK_PACKAGE_VENDOR "Quorvane pipeline")
set(CPACK_PACKAGE_CONTACT "qrv_abc_exporter maintainers <qrv-abc-exporter@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "Exports Quorvane animation caches to Alembic (Ogawa) archives")
set(CPACK_PACKAGE_DESCRIPTION
    "qrv_abc_exporter turns an animation cache of rigidly animated polygon meshes into an
Alembic archive in the Ogawa layout, and prints a JSON summary of an archive
with --inspect. It is made to run unattended on farm nodes: exit status 0 or
1 with one line. It is one statically linked executable that needs nothing
from a node but the Linux kernel.")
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
# the dependencies as dpkg-shlibdeps computes them from the package's files:
# none for a statically linked executable
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)

include(CPack)
