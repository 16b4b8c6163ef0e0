# Third-party libraries, all from Debian 12 packages except FTXUI, which
# scripts/bootstrap builds into .deps/. Each is exposed as one target name.
find_package(PkgConfig REQUIRED)
pkg_check_modules(ZMQ REQUIRED IMPORTED_TARGET libzmq)
pkg_check_modules(SODIUM REQUIRED IMPORTED_TARGET libsodium)

# FindPkgConfig of CMake 3.25 files an "-isystem DIR" of a package's cflags
# (libzmq has "-isystem /usr/include/mit-krb5") as an include directory when
# it first runs pkg-config, but as a compile option when it reuses the cached
# answer on every later configure: every compile command changes once and the
# second configure rebuilds the whole tree. The targets get their include
# directories and options from the full cached cflags instead, the same way
# on every configure.
function(quorvex_stable_pkg_flags prefix target)
  set(includes "")
  set(options "")
  set(next_is_isystem FALSE)
  foreach(flag IN LISTS ${prefix}_CFLAGS)
    if(next_is_isystem)
      list(APPEND includes "${flag}")
      set(next_is_isystem FALSE)
    elseif(flag STREQUAL "-isystem")
      set(next_is_isystem TRUE)
    elseif(flag MATCHES "^-isystem(.+)$" OR flag MATCHES "^-I(.+)$")
      list(APPEND includes "${CMAKE_MATCH_1}")
    else()
      list(APPEND options "${flag}")
    endif()
  endforeach()
  set_target_properties(${target} PROPERTIES
    INTERFACE_INCLUDE_DIRECTORIES "${includes}"
    INTERFACE_COMPILE_OPTIONS "${options}")
endfunction()
quorvex_stable_pkg_flags(ZMQ PkgConfig::ZMQ)
quorvex_stable_pkg_flags(SODIUM PkgConfig::SODIUM)
find_package(PostgreSQL REQUIRED)
find_package(fmt REQUIRED)
find_package(spdlog REQUIRED)
find_package(nlohmann_json 3 REQUIRED)
find_package(msgpack REQUIRED CONFIG PATHS /usr/lib/x86_64-linux-gnu/cmake/msgpackc-cxx)
find_package(Threads REQUIRED)

add_library(quorvex::zmq ALIAS PkgConfig::ZMQ)
add_library(quorvex::sodium ALIAS PkgConfig::SODIUM)
add_library(quorvex::pq ALIAS PostgreSQL::PostgreSQL)
add_library(quorvex_msgpack INTERFACE)
target_link_libraries(quorvex_msgpack INTERFACE msgpackc-cxx)
target_compile_definitions(quorvex_msgpack INTERFACE MSGPACK_NO_BOOST)
add_library(quorvex::msgpack ALIAS quorvex_msgpack)

find_package(ftxui 5 QUIET)
if(QUORVEX_BUILD_TESTS)
  find_package(GTest REQUIRED)
  include(GoogleTest)
endif()
if(QUORVEX_BUILD_BENCH)
  find_package(benchmark QUIET)
endif()
