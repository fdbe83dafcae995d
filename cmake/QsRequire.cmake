# Lookups of required dependencies. Each one either finds what the build
# needs or fails the configure step with the Debian package that provides it
# (scripts/install-deps.sh installs them all), so that a missing library
# never leaves a target or a test out silently.
#
# The failures are reported with SEND_ERROR: configuring goes on to the end,
# so one run names every missing package, and then stops before generating.

# qs_missing_dependency(<what> <debian-package>)
function(qs_missing_dependency what package)
  message(SEND_ERROR "${what} not found: install the Debian package ${package}"
                     " (scripts/install-deps.sh installs every package the build needs)")
endfunction()

# qs_require_package(<name> DEBIAN <package> [TARGETS <target>...] [ARGS <arg>...])
# find_package(<name> <arg>...) must succeed and define every target in
# TARGETS. A macro, so that the package's variables stay visible to the
# caller as with find_package itself.
macro(qs_require_package _qs_name)
  cmake_parse_arguments(_qs_rp "" "DEBIAN" "TARGETS;ARGS" ${ARGN})
  find_package(${_qs_name} ${_qs_rp_ARGS} QUIET)
  set(_qs_rp_ok ${${_qs_name}_FOUND})
  foreach(_qs_rp_target IN LISTS _qs_rp_TARGETS)
    if(NOT TARGET ${_qs_rp_target})
      set(_qs_rp_ok FALSE)
    endif()
  endforeach()
  if(NOT _qs_rp_ok)
    qs_missing_dependency(${_qs_name} ${_qs_rp_DEBIAN})
  endif()
endmacro()

# qs_require_pkgconfig(<prefix> MODULE <module> [NAME <shown name>] DEBIAN <package>)
# The pkg-config module as the imported target PkgConfig::<prefix>.
macro(qs_require_pkgconfig _qs_prefix)
  cmake_parse_arguments(_qs_rpc "" "MODULE;NAME;DEBIAN" "" ${ARGN})
  if(NOT _qs_rpc_NAME)
    set(_qs_rpc_NAME ${_qs_rpc_MODULE})
  endif()
  if(NOT COMMAND pkg_check_modules OR NOT PKG_CONFIG_FOUND)
    qs_require_package(PkgConfig DEBIAN pkg-config)
  endif()
  if(PKG_CONFIG_FOUND)
    pkg_check_modules(${_qs_prefix} QUIET IMPORTED_TARGET ${_qs_rpc_MODULE})
  endif()
  if(NOT ${_qs_prefix}_FOUND OR NOT TARGET PkgConfig::${_qs_prefix})
    qs_missing_dependency(${_qs_rpc_NAME} ${_qs_rpc_DEBIAN})
  endif()
endmacro()

# qs_require_header(<var> <header> [NAME <shown name>] DEBIAN <package>)
# The include directory that holds <header> (of a header-only library), in
# the cache variable <var>.
function(qs_require_header var header)
  cmake_parse_arguments(_qs_rh "" "NAME;DEBIAN" "" ${ARGN})
  if(NOT _qs_rh_NAME)
    set(_qs_rh_NAME ${header})
  endif()
  find_path(${var} ${header})
  if(NOT ${var})
    qs_missing_dependency(${_qs_rh_NAME} ${_qs_rh_DEBIAN})
  endif()
endfunction()

# qs_require_program(<var> <program> DEBIAN <package> [PATHS <dir>...])
# The program's path in the cache variable <var>; with PATHS only those
# directories are searched.
function(qs_require_program var program)
  cmake_parse_arguments(_qs_rpg "" "DEBIAN" "PATHS" ${ARGN})
  if(_qs_rpg_PATHS)
    find_program(${var} ${program} PATHS ${_qs_rpg_PATHS} NO_DEFAULT_PATH)
  else()
    find_program(${var} ${program})
  endif()
  if(NOT ${var})
    qs_missing_dependency(${program} ${_qs_rpg_DEBIAN})
  endif()
endfunction()

# qs_require_python_module(<python> <module> DEBIAN <package>)
# <python> can import <module>.
function(qs_require_python_module python module)
  cmake_parse_arguments(_qs_rpm "" "DEBIAN" "" ${ARGN})
  if(NOT python)
    return()  # the interpreter itself was reported missing
  endif()
  execute_process(COMMAND ${python} -c "import ${module}"
    RESULT_VARIABLE rc OUTPUT_QUIET ERROR_QUIET TIMEOUT 30)
  if(NOT rc EQUAL 0)
    qs_missing_dependency("Python module ${module}" ${_qs_rpm_DEBIAN})
  endif()
endfunction()
