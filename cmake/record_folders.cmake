# Run by `cmake --install` before it installs anything (install.cmake sets
# ORDALIS_INSTALL_DIRS and ORDALIS_FOLDER_RECORD): adds to the record the
# folders among ORDALIS_INSTALL_DIRS, and their parents, that do not exist
# yet, which the install is about to make. What an earlier install
# recorded stays recorded while it exists, so installing twice loses
# nothing. Children come before their parents, the order of removal.
if(NOT "$ENV{DESTDIR}" STREQUAL "")
  return()
endif()

set(_record)
if(EXISTS "${ORDALIS_FOLDER_RECORD}")
  file(STRINGS "${ORDALIS_FOLDER_RECORD}" _earlier)
  foreach(_dir IN LISTS _earlier)
    if(IS_DIRECTORY "${_dir}")
      list(APPEND _record "${_dir}")
    endif()
  endforeach()
endif()
foreach(_dir IN LISTS ORDALIS_INSTALL_DIRS)
  if(IS_ABSOLUTE "${_dir}")
    set(_path "${_dir}")
  else()
    set(_path "${CMAKE_INSTALL_PREFIX}/${_dir}")
  endif()
  while(NOT EXISTS "${_path}")
    list(APPEND _record "${_path}")
    get_filename_component(_path "${_path}" DIRECTORY)
  endwhile()
endforeach()
list(REMOVE_DUPLICATES _record)
# A path sorts after every path it lies in.
list(SORT _record ORDER DESCENDING)
list(JOIN _record "\n" _text)
file(WRITE "${ORDALIS_FOLDER_RECORD}" "${_text}\n")
