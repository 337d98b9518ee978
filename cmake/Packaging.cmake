# What `cmake --install` puts under the prefix, and, for the static build, the
# release packages made from it (`cmake --build --preset static --target
# package`): a .tar.gz that runs from wherever it is unpacked and a .deb. Both
# hold the same tree:
#
#   bin/PROGRAM                   each of QRV_INSTALLED_PROGRAMS
#   share/man/man1/PROGRAM.1.gz   its manual page, doc/PROGRAM.1, compressed
#   share/doc/qrv-abc-exporter/   README, the documents of doc/ (under doc/,
#                                 so that the README's links hold), the Slurm
#                                 job script, and (static build) NOTICE,
#                                 copyright, changelog.Debian.gz and the
#                                 licences of what is linked in
#   share/lintian/overrides/qrv-abc-exporter   (static build) the static link
#
# The static executables need nothing from a node but the Linux kernel. The
# packages hold them stripped; their debug symbols stay in the build folder,
# as PROGRAM.debug, which a debugger loads with the stripped executable
# (gdb: symbol-file); both carry the same build ID.

set(QRV_PACKAGE_NAME qrv-abc-exporter)
set(QRV_DOCDIR ${CMAKE_INSTALL_DATAROOTDIR}/doc/${QRV_PACKAGE_NAME})
# The programs a user runs, each with its manual page doc/PROGRAM.1.
set(QRV_INSTALLED_PROGRAMS qrv_abc_exporter qrv_cache_info)

find_program(QRV_GZIP gzip REQUIRED)
# qrv_gzip OUTPUT INPUT: OUTPUT made from INPUT at build time, compressed as
# Debian compresses documents (best, and without a name or time in it, so the
# same input gives the same bytes).
function(qrv_gzip output input)
    add_custom_command(OUTPUT "${output}"
        COMMAND ${QRV_GZIP} -9 -n -c "${input}" > "${output}"
        DEPENDS "${input}" VERBATIM)
    get_filename_component(name "${output}" NAME)
    add_custom_target(qrv_gzip_${name} ALL DEPENDS "${output}")
endfunction()

install(TARGETS ${QRV_INSTALLED_PROGRAMS} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
foreach(program IN LISTS QRV_INSTALLED_PROGRAMS)
    qrv_gzip(${PROJECT_BINARY_DIR}/${program}.1.gz ${PROJECT_SOURCE_DIR}/doc/${program}.1)
    install(FILES ${PROJECT_BINARY_DIR}/${program}.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endforeach()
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

set(CPACK_PACKAGE_VENDOR "Quorvane pipeline")
# Who answers for the packages: their Maintainer, the contact of the copyright
# file and of NOTICE's offer of the source. By default whoever makes Debian
# packages here says so in DEBFULLNAME and DEBEMAIL, as for Debian's own
# tools.
if(DEFINED ENV{DEBEMAIL} AND NOT "$ENV{DEBEMAIL}" STREQUAL "")
    if(DEFINED ENV{DEBFULLNAME} AND NOT "$ENV{DEBFULLNAME}" STREQUAL "")
        set(maintainer "$ENV{DEBFULLNAME} <$ENV{DEBEMAIL}>")
    else()
        set(maintainer "${CPACK_PACKAGE_VENDOR} <$ENV{DEBEMAIL}>")
    endif()
else()
    set(maintainer "Quorvane pipeline <pipeline@quorvane.invalid>")
endif()
set(QRV_PACKAGE_MAINTAINER "${maintainer}" CACHE STRING
    "The packages' maintainer, \"Name <address>\" (by default from DEBFULLNAME and DEBEMAIL)")
if(NOT QRV_PACKAGE_MAINTAINER MATCHES "^[^<>]+ <[^<>@ ]+@[^<>@ ]+\\.[^<>@ ]+>$")
    message(FATAL_ERROR "QRV_PACKAGE_MAINTAINER must be \"Name <address>\", not "
        "\"${QRV_PACKAGE_MAINTAINER}\"")
endif()

# The debug symbols of each program, PROGRAM.debug in the build folder, apart
# from what the packages hold stripped.
foreach(program IN LISTS QRV_INSTALLED_PROGRAMS)
    add_custom_command(OUTPUT ${PROJECT_BINARY_DIR}/${program}.debug
        COMMAND ${CMAKE_OBJCOPY} --only-keep-debug $<TARGET_FILE:${program}>
            ${PROJECT_BINARY_DIR}/${program}.debug
        DEPENDS ${program} VERBATIM)
    add_custom_target(${program}_debug ALL DEPENDS ${PROJECT_BINARY_DIR}/${program}.debug)
endforeach()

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
# and jemalloc: their Debian packages' copyright files. QRV_<ROLE>_SOURCE and
# QRV_<ROLE>_COPYRIGHT are each one's source package and copyright file.
set(QRV_LINKED_LIBRARIES "")
get_target_property(jemalloc qrv_allocator QRV_LINKED_ARCHIVE)
set(linked GLIBC libc.a GCC libstdc++.a GCC libgcc_eh.a JEMALLOC "${jemalloc}")
set(QRV_LINKED_SOURCES "")
while(linked)
    list(POP_FRONT linked role archive)
    if(NOT IS_ABSOLUTE "${archive}")
        execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${archive}
            OUTPUT_VARIABLE archive OUTPUT_STRIP_TRAILING_WHITESPACE)
    endif()
    qrv_debian_package("${archive}" package source)
    string(REGEX REPLACE " .*" "" source_name "${source}")
    if(NOT source_name IN_LIST QRV_LINKED_SOURCES)
        list(APPEND QRV_LINKED_SOURCES "${source_name}")
        qrv_install_licence(${source_name} "/usr/share/doc/${package}/copyright")
        string(APPEND QRV_LINKED_LIBRARIES "  ${source} (Debian source package): licences/${source_name}/\n")
    endif()
    set(QRV_${role}_NAME "${source_name}")
    set(QRV_${role}_SOURCE "${source}")
    set(QRV_${role}_COPYRIGHT "/usr/share/doc/${package}/copyright")
endwhile()
if(NOT QRV_GLIBC_NAME STREQUAL "glibc")
    message(FATAL_ERROR "The C library linked in is not Debian's glibc: NOTICE cannot name it")
endif()

# Alembic and Imath, built from Debian's source packages by
# scripts/install-deps.sh --static, which installs their licence texts beside
# them.
foreach(library IN ITEMS Alembic Imath)
    string(TOLOWER ${library} name)
    get_filename_component(prefix "${${library}_DIR}/../../.." ABSOLUTE)
    file(GLOB licence "${prefix}/share/doc/${name}/LICENSE*")
    if(NOT licence)
        message(FATAL_ERROR "${library}'s licence text is not in ${prefix}/share/doc/${name} "
            "(scripts/install-deps.sh --static installs it)")
    endif()
    qrv_install_licence(${name} "${licence}")
    set(QRV_${library}_LICENCE "${licence}")
    set(patched "")
    if(library STREQUAL "Alembic")
        # changed, not only built: say so, and where the changes are
        set(patched " with the patches in patches/alembic of this program's source")
    endif()
    string(APPEND QRV_LINKED_LIBRARIES
        "  ${library} ${${library}_VERSION}${patched}: licences/${name}/\n")
endforeach()
configure_file(${PROJECT_SOURCE_DIR}/doc/NOTICE.in ${PROJECT_BINARY_DIR}/NOTICE @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/NOTICE DESTINATION ${QRV_DOCDIR})

# qrv_dep5_text OUT TEXT: TEXT as the body of a field of Debian's copyright
# format: every line indented by one space, an empty line as " .".
function(qrv_dep5_text out text)
    string(REGEX REPLACE "[ \t\r\n]+$" "" text "${text}")
    string(REGEX REPLACE "[ \t]+\n" "\n" text "${text}")
    string(REPLACE "\n\n" "\n.\n" text "${text}")
    # twice, for a run of empty lines: each replacement consumed the line
    # feed the next one needs
    string(REPLACE "\n\n" "\n.\n" text "${text}")
    string(REPLACE "\n" "\n " text "${text}")
    set(${out} " ${text}" PARENT_SCOPE)
endfunction()
# qrv_text_between OUT FILE FIRST LAST: the part of FILE from the line FIRST
# to the line LAST, both included.
function(qrv_text_between out file first last)
    file(READ "${file}" text)
    string(FIND "${text}" "${first}" begin)
    if(begin LESS 0)
        message(FATAL_ERROR "\"${first}\" is not in ${file}")
    endif()
    string(SUBSTRING "${text}" ${begin} -1 text)
    string(FIND "${text}" "${last}" end)
    if(end LESS 0)
        message(FATAL_ERROR "\"${last}\" does not follow \"${first}\" in ${file}")
    endif()
    string(LENGTH "${last}" length)
    math(EXPR end "${end} + ${length}")
    string(SUBSTRING "${text}" 0 ${end} text)
    set(${out} "${text}" PARENT_SCOPE)
endfunction()

# copyright, in Debian's machine-readable format: the program's own licence
# and those of every library linked in, with the texts that Debian's common
# licences do not hold
qrv_text_between(text "${QRV_GCC_COPYRIGHT}" "GCC RUNTIME LIBRARY EXCEPTION"
    "requirements of the license of GCC.")
qrv_dep5_text(QRV_GCC_EXCEPTION_TEXT "${text}")
qrv_text_between(text "${QRV_JEMALLOC_COPYRIGHT}" "Redistribution and use"
    "POSSIBILITY OF SUCH DAMAGE.")
string(REGEX REPLACE "\n ?\\.?\n" "\n\n" text "${text}")
string(REGEX REPLACE "\n +" "\n" text "${text}")
qrv_dep5_text(QRV_JEMALLOC_LICENSE_TEXT "${text}")
file(READ "${QRV_Alembic_LICENCE}" text)
qrv_dep5_text(QRV_ALEMBIC_LICENSE_TEXT "${text}")
file(READ "${QRV_Imath_LICENCE}" text)
qrv_dep5_text(QRV_IMATH_LICENSE_TEXT "${text}")
configure_file(${PROJECT_SOURCE_DIR}/doc/copyright.in ${PROJECT_BINARY_DIR}/copyright @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/copyright DESTINATION ${QRV_DOCDIR})

# changelog.Debian.gz: the changes of each release of the packages, newest
# first, whose newest entry must be this one
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
file(STRINGS ${PROJECT_SOURCE_DIR}/doc/changelog.Debian.in newest LIMIT_COUNT 1)
set(release "${PROJECT_VERSION}-${CPACK_DEBIAN_PACKAGE_RELEASE}")
if(NOT newest MATCHES "^${QRV_PACKAGE_NAME} \\(${release}\\) ")
    message(FATAL_ERROR "The newest entry of doc/changelog.Debian.in is not ${release}: ${newest}")
endif()
configure_file(${PROJECT_SOURCE_DIR}/doc/changelog.Debian.in ${PROJECT_BINARY_DIR}/changelog.Debian
    @ONLY)
qrv_gzip(${PROJECT_BINARY_DIR}/changelog.Debian.gz ${PROJECT_BINARY_DIR}/changelog.Debian)
install(FILES ${PROJECT_BINARY_DIR}/changelog.Debian.gz DESTINATION ${QRV_DOCDIR})

# The findings of Debian's lintian that are the design, each with its reason,
# as Debian packages ship theirs.
set(overrides
    "# The packages are made for a site's own nodes, not uploaded to Debian: no bug\n"
    "# asks for them, so the first release closes none.\n"
    "${QRV_PACKAGE_NAME}: initial-upload-closes-no-bugs\n")
string(CONCAT overrides ${overrides})
foreach(program IN LISTS QRV_INSTALLED_PROGRAMS)
    string(APPEND overrides
        "# ${program} is linked statically on purpose: it needs nothing from a node\n"
        "# but the Linux kernel, whatever its distribution and its C library.\n"
        "${QRV_PACKAGE_NAME}: statically-linked-binary [usr/bin/${program}]\n")
endforeach()
file(WRITE ${PROJECT_BINARY_DIR}/lintian-overrides "${overrides}")
install(FILES ${PROJECT_BINARY_DIR}/lintian-overrides
    DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides RENAME ${QRV_PACKAGE_NAME})

set(CPACK_PACKAGE_NAME qrv_abc_exporter)
set(CPACK_PACKAGE_CONTACT "${QRV_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "Exports Quorvane animation caches to Alembic (Ogawa) archives")
# Debian wants the lines of the description at most 80 characters long.
set(CPACK_PACKAGE_DESCRIPTION
    "qrv_abc_exporter turns an animation cache of rigidly animated polygon
meshes into an Alembic archive in the Ogawa layout, and prints a JSON summary
of an archive with --inspect. It is made to run unattended on farm nodes:
exit status 0 or 1 with one line. It is one statically linked executable that
needs nothing from a node but the Linux kernel.")
set(CPACK_GENERATOR TGZ DEB)
set(CPACK_PACKAGE_FILE_NAME
    "qrv_abc_exporter-${PROJECT_VERSION}-linux-${CMAKE_SYSTEM_PROCESSOR}")
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_SOURCE_IGNORE_FILES "/build/;/build-.*/;/\\\\.git")

set(CPACK_DEBIAN_PACKAGE_NAME ${QRV_PACKAGE_NAME})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# the dependencies as dpkg-shlibdeps computes them from the package's files:
# none for a statically linked executable
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)

include(CPack)
