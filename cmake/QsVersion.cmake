# The version string of the service and queue-cli: the project's version,
# followed by what `git describe` says of the checkout when it is one (a
# source tree without git has the project version alone). Written at
# configure time into QsVersion.h of the build tree; the target qs_version
# gives its include directory.
set(QS_VERSION "${PROJECT_VERSION}")
find_package(Git QUIET)
if(GIT_FOUND AND EXISTS ${CMAKE_SOURCE_DIR}/.git)
  execute_process(COMMAND ${GIT_EXECUTABLE} describe --always --tags
    WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}
    OUTPUT_VARIABLE _qs_describe OUTPUT_STRIP_TRAILING_WHITESPACE
    ERROR_QUIET RESULT_VARIABLE _qs_describe_rc TIMEOUT 10)
  if(_qs_describe_rc EQUAL 0 AND _qs_describe)
    set(QS_VERSION "${QS_VERSION} (${_qs_describe})")
  endif()
endif()
configure_file(${CMAKE_CURRENT_LIST_DIR}/QsVersion.h.in ${CMAKE_BINARY_DIR}/generated/QsVersion.h
  @ONLY)
add_library(qs_version INTERFACE)
target_include_directories(qs_version INTERFACE ${CMAKE_BINARY_DIR}/generated)
message(STATUS "QueueServer version ${QS_VERSION}")
