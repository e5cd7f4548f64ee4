# Included after the top-level project() by fuzz/run.sh while the top-level
# CMakeLists does not list fuzz/ itself: adds it once all targets exist.
if(CMAKE_CURRENT_SOURCE_DIR STREQUAL CMAKE_SOURCE_DIR AND SIDECAR_FUZZ)
  cmake_language(DEFER DIRECTORY "${CMAKE_SOURCE_DIR}"
                 CALL add_subdirectory "${CMAKE_CURRENT_LIST_DIR}" "${CMAKE_BINARY_DIR}/fuzz")
endif()
