# The project's version for the programs' --version: a header generated from project(VERSION),
# reached through the interface library orvan_version.
set(ORVAN_GENERATED_INCLUDE ${CMAKE_BINARY_DIR}/generated/include)
configure_file(${CMAKE_CURRENT_LIST_DIR}/version.h.in ${ORVAN_GENERATED_INCLUDE}/orvan/version.h
  @ONLY)
add_library(orvan_version INTERFACE)
target_include_directories(orvan_version INTERFACE ${ORVAN_GENERATED_INCLUDE})
