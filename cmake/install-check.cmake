# The program folder that `cmake --install` lays out natively: installs the program of the build BUILD into a
# fresh folder and fails when a program or the icon is missing, or when licenses/ lacks the licence of a
# library inside the programs (the table TABLE, cmake/licenses.txt).
#
#   cmake -DBUILD=<build folder> -DTABLE=<licenses.txt> -P install-check.cmake
cmake_minimum_required(VERSION 3.21)
include(${CMAKE_CURRENT_LIST_DIR}/licenses.cmake)
string(RANDOM LENGTH 8 tag)
set(folder ${BUILD}/install-check-${tag})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD} --prefix ${folder} --component program
                RESULT_VARIABLE rc OUTPUT_QUIET)
if(NOT rc EQUAL 0)
  file(REMOVE_RECURSE ${folder})
  message(FATAL_ERROR "cmake --install ${BUILD} failed")
endif()
set(problems "")
foreach(file main.exe checkupdate playlist-ids sonvire-cmd material/logo.ico)
  if(NOT EXISTS ${folder}/${file})
    list(APPEND problems "${file} is missing")
  endif()
endforeach()
sonvire_check_licenses(${folder} ${TABLE} missing)
list(APPEND problems ${missing})
file(REMOVE_RECURSE ${folder})
if(problems)
  string(REPLACE ";" "\n  " problems "${problems}")
  message(FATAL_ERROR "the installed program folder:\n  ${problems}")
endif()
message(STATUS "the installed program folder holds its programs and the licences of what is inside them")
