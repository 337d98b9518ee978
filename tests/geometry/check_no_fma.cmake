# cmake -DOBJDUMP=<objdump> -DLIBRARY=<qrv_geometry archive> -P check_no_fma.cmake
# Fails when the disassembly of the pose transform holds a fused multiply-add
# (x86 vfmadd/vfmsub/vfnmadd/vfnmsub, AArch64 fmadd/fmsub/fnmadd/fnmsub).
if(NOT OBJDUMP OR NOT EXISTS "${OBJDUMP}")
    message("objdump not found: cannot inspect ${LIBRARY}")
    return()
endif()
execute_process(COMMAND "${OBJDUMP}" -d --no-show-raw-insn "${LIBRARY}"
                OUTPUT_VARIABLE disassembly RESULT_VARIABLE status ERROR_VARIABLE errors)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "objdump failed on ${LIBRARY}: ${errors}")
endif()
# an empty or foreign disassembly must not pass for a clean one
foreach(symbol posePoints poseNormals toExportPoint)
    if(NOT disassembly MATCHES "<_ZN3qrv[0-9]+${symbol}")
        message(FATAL_ERROR "no ${symbol} in the disassembly of ${LIBRARY}")
    endif()
endforeach()
string(REGEX MATCHALL "[ \t]v?fn?m(add|sub)[a-z0-9]*[ \t][^\n]*" fused "${disassembly}")
if(fused)
    list(JOIN fused "\n" lines)
    message(FATAL_ERROR "fused multiply-add in ${LIBRARY}:\n${lines}")
endif()
message(STATUS "no fused multiply-add in ${LIBRARY}")
