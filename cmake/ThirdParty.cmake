# CLI11 and nlohmann-json are header-only Debian packages (libcli11-dev, nlohmann-json3-dev).
# Their headers are copied into the build tree so that a cross build (MinGW) can use them
# without putting the host's /usr/include on its include path.
find_path(ORVAN_CLI11_DIR CLI/CLI.hpp PATHS /usr/include /usr/local/include NO_CMAKE_FIND_ROOT_PATH)
find_path(ORVAN_JSON_DIR nlohmann/json.hpp PATHS /usr/include /usr/local/include NO_CMAKE_FIND_ROOT_PATH)
if(NOT ORVAN_CLI11_DIR)
  message(FATAL_ERROR "CLI11 headers not found: install libcli11-dev")
endif()
if(NOT ORVAN_JSON_DIR)
  message(FATAL_ERROR "nlohmann-json headers not found: install nlohmann-json3-dev")
endif()
set(ORVAN_THIRD_PARTY_INCLUDE ${CMAKE_BINARY_DIR}/third_party/include)
file(COPY ${ORVAN_CLI11_DIR}/CLI DESTINATION ${ORVAN_THIRD_PARTY_INCLUDE})
file(COPY ${ORVAN_JSON_DIR}/nlohmann DESTINATION ${ORVAN_THIRD_PARTY_INCLUDE})
add_library(orvan_third_party INTERFACE)
target_include_directories(orvan_third_party SYSTEM INTERFACE ${ORVAN_THIRD_PARTY_INCLUDE})
