# Runs at install time (from cmake/Packaging.cmake): copies the shared
# libraries the exporter needs, beyond the C library's own files, into the
# private library folder beside it, each under its soname and looking for its
# own dependencies in that folder ($ORIGIN), and installs the licence text of
# everything bundled or linked in.
#
# Set by the install code before this script: QRV_EXECUTABLE (the built
# executable), QRV_PRIVATE_LIBDIR and QRV_DOCDIR (relative to the prefix),
# QRV_PATCHELF, QRV_DPKG_QUERY, QRV_ALEMBIC_PREFIX, QRV_ALEMBIC_LICENSE and
# QRV_STATIC_LIBRARIES (static libraries linked in, whose licences travel too).

# file(INSTALL) puts DESTDIR in front by itself; patchelf needs the full path
set(_libdir "${CMAKE_INSTALL_PREFIX}/${QRV_PRIVATE_LIBDIR}")
set(_licences "${CMAKE_INSTALL_PREFIX}/${QRV_DOCDIR}/licences")

if(NOT QRV_PATCHELF)
    message(FATAL_ERROR "patchelf is needed to install the bundled libraries "
        "(Debian package patchelf, installed by scripts/install-deps.sh)")
endif()

# The C library's own files stay on the machine that runs the program: they
# come with the kernel's C library and must match each other.
set(_glibc_names
    "^(ld-linux.*|libc|libm|libmvec|libdl|libpthread|librt|libresolv|libutil|libanl|libnsl)\\.so")
file(GET_RUNTIME_DEPENDENCIES
    EXECUTABLES "${QRV_EXECUTABLE}"
    RESOLVED_DEPENDENCIES_VAR _resolved
    UNRESOLVED_DEPENDENCIES_VAR _unresolved
    PRE_EXCLUDE_REGEXES "${_glibc_names}"
    POST_EXCLUDE_REGEXES "/(ld-linux[^/]*|lib(c|m|mvec|dl|pthread|rt|resolv|util|anl|nsl))\\.so[^/]*$")
if(_unresolved)
    message(FATAL_ERROR "Libraries of ${QRV_EXECUTABLE} not found: ${_unresolved}")
endif()

# The Debian package that holds a file, for its copyright file; Debian 12
# registers some libraries under /lib and some under /usr/lib.
function(qrv_owning_package path out)
    set(${out} "" PARENT_SCOPE)
    if(NOT QRV_DPKG_QUERY)
        return()
    endif()
    get_filename_component(_real "${path}" REALPATH)
    set(_candidates "${path}" "${_real}")
    foreach(_p IN ITEMS "${path}" "${_real}")
        if(_p MATCHES "^/usr(/.*)$")
            list(APPEND _candidates "${CMAKE_MATCH_1}")
        else()
            list(APPEND _candidates "/usr${_p}")
        endif()
    endforeach()
    foreach(_candidate IN LISTS _candidates)
        execute_process(COMMAND "${QRV_DPKG_QUERY}" -S "${_candidate}"
            OUTPUT_VARIABLE _owner ERROR_QUIET RESULT_VARIABLE _status
            OUTPUT_STRIP_TRAILING_WHITESPACE)
        if(_status EQUAL 0 AND _owner MATCHES "^([^:,]+)")
            set(${out} "${CMAKE_MATCH_1}" PARENT_SCOPE)
            return()
        endif()
    endforeach()
endfunction()

function(qrv_install_licence source name)
    get_filename_component(_real "${source}" REALPATH)
    file(INSTALL DESTINATION "${_licences}/${name}" TYPE FILE FILES "${_real}")
endfunction()

foreach(_library IN LISTS _resolved)
    get_filename_component(_real "${_library}" REALPATH)
    get_filename_component(_soname "${_library}" NAME)
    file(INSTALL DESTINATION "${_libdir}" TYPE FILE FILES "${_real}" RENAME "${_soname}")
    execute_process(COMMAND "${QRV_PATCHELF}" --set-rpath "\$ORIGIN" "$ENV{DESTDIR}${_libdir}/${_soname}"
        RESULT_VARIABLE _status)
    if(NOT _status EQUAL 0)
        message(FATAL_ERROR "patchelf failed on $ENV{DESTDIR}${_libdir}/${_soname}")
    endif()

    if(QRV_ALEMBIC_PREFIX AND _real MATCHES "^${QRV_ALEMBIC_PREFIX}/")
        if(NOT QRV_ALEMBIC_LICENSE)
            message(FATAL_ERROR "Alembic's licence text was not found under ${QRV_ALEMBIC_PREFIX}/share/doc "
                "(scripts/install-deps.sh installs it)")
        endif()
        qrv_install_licence("${QRV_ALEMBIC_LICENSE}" alembic)
    else()
        qrv_owning_package("${_library}" _package)
        if(NOT _package OR NOT EXISTS "/usr/share/doc/${_package}/copyright")
            message(FATAL_ERROR "No licence text found for ${_library}")
        endif()
        qrv_install_licence("/usr/share/doc/${_package}/copyright" "${_package}")
    endif()
endforeach()

foreach(_library IN LISTS QRV_STATIC_LIBRARIES)
    qrv_owning_package("${_library}" _package)
    if(NOT _package OR NOT EXISTS "/usr/share/doc/${_package}/copyright")
        message(FATAL_ERROR "No licence text found for ${_library}")
    endif()
    qrv_install_licence("/usr/share/doc/${_package}/copyright" "${_package}")
endforeach()
