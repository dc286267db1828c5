# The cross build for 64-bit Windows (scripts/windows.sh): Debian's mingw-w64 with the posix thread model and
# the libraries and Qt that scripts/setup-windows.sh built into SONVIRE_WIN_PREFIX (its toolchain.cmake names
# the compilers and confines every search to that prefix).
if(NOT SONVIRE_WIN_PREFIX AND DEFINED ENV{SONVIRE_WIN_PREFIX})
  set(SONVIRE_WIN_PREFIX $ENV{SONVIRE_WIN_PREFIX})
endif()
if(NOT SONVIRE_WIN_PREFIX OR NOT EXISTS ${SONVIRE_WIN_PREFIX}/toolchain.cmake)
  message(FATAL_ERROR "SONVIRE_WIN_PREFIX must name the toolchain of scripts/setup-windows.sh")
endif()
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES SONVIRE_WIN_PREFIX)
include(${SONVIRE_WIN_PREFIX}/toolchain.cmake)

set(triplet x86_64-w64-mingw32)
foreach(tool AR RANLIB STRIP OBJDUMP OBJCOPY NM)
  string(TOLOWER ${tool} name)
  set(CMAKE_${tool} /usr/bin/${triplet}-${name} CACHE FILEPATH "")
endforeach()
# CTest runs the Windows test programs under Wine, with the environment of the Windows pass.
get_filename_component(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/../scripts/wine-run.sh ABSOLUTE)
