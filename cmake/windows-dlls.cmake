# The DLLs of the Windows program folder, found by CMake's walk of the import tables
# (file(GET_RUNTIME_DEPENDENCIES) with objdump), so that the folder holds every DLL that a fresh Windows 10
# lacks and nothing is listed by hand. Windows' own DLLs (windows-system-dlls.txt, and the API sets
# api-ms-win-*, ext-ms-win-*) are the walk's exclusions; a DLL it cannot find is an error.
#
# Included: sonvire_deploy_dlls(FOLDER <dir> OBJDUMP <objdump> [STRIP <strip>] SEARCH <dirs...>) copies into
# FOLDER every DLL that a binary of FOLDER (or one copied) imports, is not a system DLL, and is not in FOLDER
# yet, from the first of SEARCH that has it; with STRIP, it strips their symbols and debugging data (the
# compiler's own DLLs carry them).
#
# As a script, cmake -DDEPLOY=<dir> -DOBJDUMP=<objdump> -DSEARCH=<dirs> -DPLUGIN_DIR=<dir> -DPLUGINS=<list>
# -P windows-dlls.cmake does the same for a folder of the build, with Qt's plugins PLUGINS first; and
# the check of the release ZIP:
#   cmake -DZIP=<zip> -DOBJDUMP=<objdump> -DVERSION=<version> -DLICENSES=<table> -P windows-dlls.cmake
# unpacks it and fails naming each DLL that a shipped binary imports and that is neither beside main.exe nor a
# system DLL, and each DLL whose licence is not in licenses/ (the table is cmake/licenses.txt, see
# licenses.cmake); also when the program folder lacks main.exe, its plugins, its icon or qt.conf, or main.exe
# lacks its version resource.
cmake_minimum_required(VERSION 3.21)

set(_sonvire_dlls_list ${CMAKE_CURRENT_LIST_DIR}/windows-system-dlls.txt)

# The DLLs that the binaries of `folder` import, recursively, but Windows' own: the found ones' real paths in
# `resolved_out` (a DLL beside main.exe is found there first, then in the folders ARGN, in order), the names
# of the others in `unresolved_out`.
function(_sonvire_runtime_dlls folder objdump resolved_out unresolved_out)
  set(CMAKE_GET_RUNTIME_DEPENDENCIES_PLATFORM windows+pe)
  set(CMAKE_GET_RUNTIME_DEPENDENCIES_TOOL objdump)
  set(CMAKE_GET_RUNTIME_DEPENDENCIES_COMMAND ${objdump})
  file(STRINGS ${_sonvire_dlls_list} system REGEX "^[^#]")
  set(excludes "^(api|ext)-ms-")
  foreach(name IN LISTS system)
    string(STRIP "${name}" name)
    string(TOLOWER "${name}" name)
    string(REPLACE "." "\\." name "${name}")
    list(APPEND excludes "^${name}$")
  endforeach()
  # The walk takes DLL names in lower case, as Windows matches them; on this machine's case-sensitive file
  # system it would not find Qt5Core.dll so. It searches an index of lower-case links instead, the first
  # folder that has a name winning.
  string(RANDOM LENGTH 8 tag)
  set(index ${CMAKE_CURRENT_BINARY_DIR}/dll-index-${tag})
  file(MAKE_DIRECTORY ${index})
  foreach(dir IN ITEMS ${folder} ${ARGN})
    file(GLOB dlls "${dir}/*.dll" "${dir}/*.DLL")
    foreach(dll IN LISTS dlls)
      get_filename_component(name ${dll} NAME)
      string(TOLOWER "${name}" name)
      if(NOT EXISTS ${index}/${name})
        file(CREATE_LINK ${dll} ${index}/${name} SYMBOLIC)
      endif()
    endforeach()
  endforeach()
  file(GLOB_RECURSE executables "${folder}/*.exe")
  file(GLOB_RECURSE modules "${folder}/*.dll")
  # A DLL reached both beside a binary and through its link in the index is a "conflict" to the walk: one
  # file under two paths, hence the prefix, whose lists are not needed.
  file(GET_RUNTIME_DEPENDENCIES
       EXECUTABLES ${executables} MODULES ${modules} DIRECTORIES ${index}
       PRE_EXCLUDE_REGEXES ${excludes}
       RESOLVED_DEPENDENCIES_VAR found UNRESOLVED_DEPENDENCIES_VAR unresolved
       CONFLICTING_DEPENDENCIES_PREFIX conflicting)
  set(resolved "")
  foreach(dll IN LISTS found)
    file(REAL_PATH ${dll} dll)
    list(APPEND resolved ${dll})
  endforeach()
  list(REMOVE_DUPLICATES resolved)
  file(REMOVE_RECURSE ${index})
  set(${resolved_out} ${resolved} PARENT_SCOPE)
  set(${unresolved_out} ${unresolved} PARENT_SCOPE)
endfunction()

function(sonvire_deploy_dlls)
  cmake_parse_arguments(arg "" "FOLDER;OBJDUMP;STRIP" "SEARCH" ${ARGN})
  # The walk follows the imports of the DLLs it finds in SEARCH too, so one walk finds them all.
  _sonvire_runtime_dlls(${arg_FOLDER} ${arg_OBJDUMP} resolved unresolved ${arg_SEARCH})
  if(unresolved)
    string(REPLACE ";" "\n  " unresolved "${unresolved}")
    message(FATAL_ERROR "DLLs the program imports that no search folder holds:\n  ${unresolved}")
  endif()
  foreach(dll IN LISTS resolved)
    get_filename_component(name ${dll} NAME)
    if(EXISTS ${arg_FOLDER}/${name})
      continue()
    endif()
    file(COPY ${dll} DESTINATION ${arg_FOLDER})
    if(arg_STRIP)
      execute_process(COMMAND ${arg_STRIP} --strip-unneeded ${arg_FOLDER}/${name} RESULT_VARIABLE rc)
      if(NOT rc EQUAL 0)
        message(FATAL_ERROR "${arg_STRIP} ${arg_FOLDER}/${name} failed")
      endif()
    endif()
    message(VERBOSE "DLL ${name} from ${dll}")
  endforeach()
endfunction()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE AND DEPLOY)
  # The build's own folders, made runnable like the program folder: Qt's plugins PLUGINS (relative to
  # PLUGIN_DIR), then the DLLs that the binaries import, from SEARCH.
  foreach(plugin IN LISTS PLUGINS)
    get_filename_component(folder ${plugin} DIRECTORY)
    file(COPY ${PLUGIN_DIR}/${plugin} DESTINATION ${DEPLOY}/${folder})
  endforeach()
  sonvire_deploy_dlls(FOLDER ${DEPLOY} OBJDUMP ${OBJDUMP} SEARCH ${SEARCH})
elseif(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  if(NOT ZIP OR NOT OBJDUMP OR NOT VERSION OR NOT LICENSES)
    message(FATAL_ERROR "usage: cmake -DZIP=<zip> -DOBJDUMP=<objdump> -DVERSION=<version> -DLICENSES=<table> -P ${CMAKE_CURRENT_LIST_FILE}")
  endif()
  if(NOT EXISTS ${ZIP})
    message(FATAL_ERROR "${ZIP} does not exist (cpack makes it)")
  endif()
  include(${CMAKE_CURRENT_LIST_DIR}/licenses.cmake)
  string(RANDOM LENGTH 8 tag)
  set(unpacked ${CMAKE_CURRENT_BINARY_DIR}/zip-check-${tag})
  file(MAKE_DIRECTORY ${unpacked})
  # In a UTF-8 locale: under the POSIX one, the unpacking writes nothing, and says nothing, in a folder whose
  # path is not ASCII (a user's Chinese name).
  execute_process(COMMAND ${CMAKE_COMMAND} -E env LC_ALL=C.UTF-8 ${CMAKE_COMMAND} -E tar xf ${ZIP}
                  WORKING_DIRECTORY ${unpacked} RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "cannot unpack ${ZIP}")
  endif()
  file(GLOB_RECURSE mains "${unpacked}/*main.exe")
  list(LENGTH mains count)
  if(NOT count EQUAL 1)
    file(REMOVE_RECURSE ${unpacked})
    message(FATAL_ERROR "the ZIP holds ${count} main.exe instead of one")
  endif()
  get_filename_component(folder ${mains} DIRECTORY)
  set(problems "")
  foreach(required platforms/qwindows.dll imageformats/qico.dll imageformats/qjpeg.dll material/logo.ico qt.conf)
    if(NOT EXISTS ${folder}/${required})
      list(APPEND problems "${required} is missing")
    endif()
  endforeach()
  file(STRINGS ${folder}/main.exe wide ENCODING UTF-16LE REGEX "^(FileVersion|ProductVersion|[0-9.]+)$")
  if(NOT "FileVersion" IN_LIST wide OR NOT "${VERSION}" IN_LIST wide)
    list(APPEND problems "main.exe has no version resource of ${VERSION}")
  endif()
  # Only the program folder is searched: Windows looks for a program's DLLs beside it (the plugins' imports
  # too), so a DLL found in a sub-folder does not count.
  _sonvire_runtime_dlls(${folder} ${OBJDUMP} resolved unresolved)
  foreach(dll IN LISTS unresolved)
    list(APPEND problems "${dll} is neither in the ZIP beside main.exe nor a system DLL")
  endforeach()
  file(REAL_PATH ${folder} real_folder)
  foreach(dll IN LISTS resolved)
    get_filename_component(dir ${dll} DIRECTORY)
    if(NOT dir STREQUAL real_folder)
      file(RELATIVE_PATH where ${real_folder} ${dll})
      list(APPEND problems "${where} is imported, but Windows looks for it beside main.exe")
    endif()
  endforeach()
  sonvire_check_licenses(${folder} ${LICENSES} missing)
  list(APPEND problems ${missing})
  file(REMOVE_RECURSE ${unpacked})
  if(problems)
    string(REPLACE ";" "\n  " problems "${problems}")
    message(FATAL_ERROR "${ZIP}:\n  ${problems}")
  endif()
  message(STATUS "${ZIP}: every DLL that its binaries import is in it or in the system, with its licence")
endif()
