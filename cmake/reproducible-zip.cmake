# ZIPs that are the same byte for byte whenever they hold the same files, whoever makes them, where, when and
# in what locale: the entries in byte order of their names, every entry with one time and fixed permissions
# (folders and programs 755, the rest 644), no owner ids nor extra times (Info-ZIP's zip -X), local times
# read in UTC. CPack's own ZIP takes its entries in the order the file system lists them and stores the
# builder's user and group ids, so the release ZIP is written anew here.
#
#   CPack's post-build script (CPACK_POST_BUILD_SCRIPTS): writes each ZIP that CPack made anew from CPack's
#       staging folder, under its top folder, all entries at the time sonvire_source_date_epoch() gives for
#       CPACK_SONVIRE_SOURCE_DIR.
#   cmake -DFOLDER=<dir> -DZIP=<out> -DMTIME=<seconds since 1970> [-DTOP=ON] -P reproducible-zip.cmake
#       the ZIP of what FOLDER holds (under FOLDER's own name when TOP), its entries at time MTIME.
#   Included: sonvire_source_date_epoch(<out> <source folder>) and sonvire_write_zip(...) below.
cmake_minimum_required(VERSION 3.21)

# The time of every time stamp of a release: SOURCE_DATE_EPOCH when the environment sets it, else the time of
# the commit checked out in `source`; outside a git checkout, now (with a warning: that build is not
# reproducible). Sets the environment's SOURCE_DATE_EPOCH too, for the tools run after it (strip).
function(sonvire_source_date_epoch out source)
  set(epoch "$ENV{SOURCE_DATE_EPOCH}")
  if(epoch STREQUAL "")
    execute_process(COMMAND git -C ${source} log -1 --format=%ct OUTPUT_VARIABLE epoch RESULT_VARIABLE rc
                    OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    if(NOT rc EQUAL 0 OR NOT epoch MATCHES "^[0-9]+$")
      string(TIMESTAMP epoch "%s" UTC)
      message(WARNING "${source} is no git checkout and SOURCE_DATE_EPOCH is not set: the release carries "
                      "the time of its build and is not reproducible")
    endif()
  endif()
  if(NOT epoch MATCHES "^[0-9]+$")
    message(FATAL_ERROR "SOURCE_DATE_EPOCH is not a number of seconds: ${epoch}")
  endif()
  set(ENV{SOURCE_DATE_EPOCH} ${epoch})
  set(${out} ${epoch} PARENT_SCOPE)
endfunction()

# sonvire_write_zip(ZIP <out> FOLDER <dir> MTIME <seconds> [TOP]): the ZIP <out> (replaced) of FOLDER's
# files and folders, named relative to FOLDER, or to its parent with TOP (but FOLDER's own entry). Sets their
# times and permissions in FOLDER first. <out> must lie outside FOLDER.
function(sonvire_write_zip)
  cmake_parse_arguments(arg "TOP" "ZIP;FOLDER;MTIME" "" ${ARGN})
  if(NOT arg_MTIME MATCHES "^[0-9]+$")
    message(FATAL_ERROR "sonvire_write_zip: MTIME is not a number of seconds: ${arg_MTIME}")
  endif()
  if(arg_MTIME LESS 315532800 OR arg_MTIME GREATER 4354819198)
    message(FATAL_ERROR "sonvire_write_zip: a ZIP holds times from 1980 to 2107 only (MTIME ${arg_MTIME})")
  endif()
  get_filename_component(folder "${arg_FOLDER}" ABSOLUTE)
  get_filename_component(zip "${arg_ZIP}" ABSOLUTE)
  if(NOT IS_DIRECTORY "${folder}")
    message(FATAL_ERROR "sonvire_write_zip: no folder ${folder}")
  endif()
  string(FIND "${zip}" "${folder}/" inside)
  if(inside EQUAL 0)
    message(FATAL_ERROR "sonvire_write_zip: ${zip} lies inside the folder it zips")
  endif()
  find_program(SONVIRE_ZIP zip REQUIRED)
  find_program(SONVIRE_TOUCH touch REQUIRED)

  file(GLOB_RECURSE entries LIST_DIRECTORIES true RELATIVE "${folder}" "${folder}/*")
  list(SORT entries COMPARE STRING)
  if(arg_TOP)
    get_filename_component(base "${folder}" DIRECTORY)
    get_filename_component(top "${folder}" NAME)
    set(prefix "${top}/")
  else()
    set(base "${folder}")
    set(prefix "")
  endif()
  set(list "")
  set(paths "")
  foreach(entry IN LISTS entries)
    set(path "${folder}/${entry}")
    if(IS_SYMLINK "${path}")
      message(FATAL_ERROR "sonvire_write_zip: ${path} is a symbolic link, which a ZIP for Windows cannot hold")
    elseif(IS_DIRECTORY "${path}")
      file(CHMOD "${path}" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                                       WORLD_READ WORLD_EXECUTE)
    elseif(entry MATCHES "\\.([eE][xX][eE]|[dD][lL][lL])$")
      file(CHMOD "${path}" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                                       WORLD_READ WORLD_EXECUTE)
    else()
      file(CHMOD "${path}" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
    endif()
    string(APPEND list "${prefix}${entry}\n")
    list(APPEND paths "${path}")
  endforeach()
  if(NOT paths)
    message(FATAL_ERROR "sonvire_write_zip: ${folder} is empty")
  endif()
  # The times last: setting them changes no folder's time, but a change of a folder's entries would.
  execute_process(COMMAND ${SONVIRE_TOUCH} -h -d @${arg_MTIME} ${paths} RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "sonvire_write_zip: touch failed")
  endif()

  string(RANDOM LENGTH 8 tag)
  set(names "${zip}.names-${tag}")
  file(WRITE "${names}" "${list}")
  file(REMOVE "${zip}")
  # -X: no owner ids and no extra times; TZ: the ZIP's times are local ones.
  execute_process(COMMAND ${CMAKE_COMMAND} -E env TZ=UTC0 LC_ALL=C ${SONVIRE_ZIP} -q -X -@ "${zip}"
                  WORKING_DIRECTORY "${base}" INPUT_FILE "${names}" RESULT_VARIABLE rc)
  file(REMOVE "${names}")
  if(NOT rc EQUAL 0)
    file(REMOVE "${zip}")
    message(FATAL_ERROR "sonvire_write_zip: zip ${zip} failed (${rc})")
  endif()
endfunction()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  if(NOT FOLDER OR NOT ZIP OR NOT MTIME)
    message(FATAL_ERROR "usage: cmake -DFOLDER=<dir> -DZIP=<out> -DMTIME=<seconds> [-DTOP=ON] -P ${CMAKE_CURRENT_LIST_FILE}")
  endif()
  if(TOP)
    sonvire_write_zip(ZIP "${ZIP}" FOLDER "${FOLDER}" MTIME "${MTIME}" TOP)
  else()
    sonvire_write_zip(ZIP "${ZIP}" FOLDER "${FOLDER}" MTIME "${MTIME}")
  endif()
elseif(DEFINED CPACK_PACKAGE_FILES)
  foreach(package IN LISTS CPACK_PACKAGE_FILES)
    if(package MATCHES "\\.zip$")
      if(NOT CPACK_INCLUDE_TOPLEVEL_DIRECTORY OR NOT IS_DIRECTORY "${CPACK_TEMPORARY_DIRECTORY}")
        message(FATAL_ERROR "reproducible-zip.cmake expects CPack's staging folder with its top folder")
      endif()
      sonvire_source_date_epoch(epoch "${CPACK_SONVIRE_SOURCE_DIR}")
      sonvire_write_zip(ZIP "${package}" FOLDER "${CPACK_TEMPORARY_DIRECTORY}" MTIME ${epoch} TOP)
    endif()
  endforeach()
endif()
