# zelk_add_subdirectories([FIRST dir...]): adds every direct subfolder that has a
# CMakeLists.txt, the FIRST ones before the rest, so that a new module folder needs no
# edit of its parent.
function(zelk_add_subdirectories)
  cmake_parse_arguments(S "" "" "FIRST" ${ARGN})
  foreach(dir IN LISTS S_FIRST)
    add_subdirectory(${dir})
  endforeach()
  file(GLOB entries LIST_DIRECTORIES true RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/*)
  list(SORT entries)
  foreach(entry IN LISTS entries)
    if(IS_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/${entry}
       AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${entry}/CMakeLists.txt
       AND NOT entry IN_LIST S_FIRST)
      add_subdirectory(${entry})
    endif()
  endforeach()
endfunction()
