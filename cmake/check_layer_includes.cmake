# Build step of every layer library (see rz_layer): fails when a file of the layer includes a header
# of a layer it does not link, i.e. one above it or beside it. Run as
#   cmake -DCONFIG=<layer config written by rz_layer> -P check_layer_includes.cmake
# The config sets LAYER (the folder), SEES (the folders it may include), ALSO (single headers it may
# include from elsewhere), SRC_ROOT (the folder holding the layer folders), FILES and STAMP.
cmake_minimum_required(VERSION 3.25)
include("${CONFIG}")

set(problems "")
foreach(file IN LISTS FILES)
  file(STRINGS "${file}" lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"[^\"]+\"")
  foreach(line IN LISTS lines)
    string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]+)\".*$" "\\1" header "${line}")
    string(REGEX REPLACE "/.*$" "" folder "${header}")
    # Only names under another layer's folder count; a header of the same folder, a generated file
    # or a test helper is not a layer's.
    if(folder STREQUAL header OR NOT IS_DIRECTORY "${SRC_ROOT}/${folder}")
      continue()
    endif()
    if(folder IN_LIST SEES OR header IN_LIST ALSO)
      continue()
    endif()
    file(RELATIVE_PATH shown "${SRC_ROOT}/.." "${file}")
    string(APPEND problems "  ${shown}: #include \"${header}\" is not below the ${LAYER} layer\n")
  endforeach()
endforeach()

if(problems)
  string(REPLACE ";" " " seen "${SEES}")
  message(FATAL_ERROR "layer check failed: the ${LAYER} layer sees only ${seen}\n${problems}")
endif()
file(TOUCH "${STAMP}")
