# Release builds take the hardening every Debian package gets: the program
# reads hostile files with decoders and readers of its own. The flags are
# dpkg-buildflags' where it is installed (its hardening, not its -g -O2:
# the build type keeps its own), the same flags otherwise. Position
# independent code and executables are asked for in so many words, though
# Debian's compiler makes them anyway (so dpkg-buildflags leaves them out).
#
# Debug builds take none, and neither does a build with a sanitizer:
# _FORTIFY_SOURCE's checked calls and AddressSanitizer's interceptors get
# in each other's way.
option(ORDALIS_HARDENING "Release builds with Debian's hardening flags" ON)

set(ORDALIS_HARDENING_COMPILE_OPTIONS)
if(NOT ORDALIS_HARDENING)
  return()
endif()
if("${CMAKE_C_FLAGS} ${CMAKE_CXX_FLAGS}" MATCHES "-fsanitize=")
  message(STATUS "Hardening: off (a sanitizer build)")
  return()
endif()

set(_cppflags -D_FORTIFY_SOURCE=2)
set(_cflags -fstack-protector-strong -Wformat -Werror=format-security)
set(_cxxflags ${_cflags})
set(_ldflags -Wl,-z,relro -Wl,-z,now)
find_program(ORDALIS_DPKG_BUILDFLAGS dpkg-buildflags)
if(ORDALIS_DPKG_BUILDFLAGS)
  # CFLAGS and CXXFLAGS apart: a release's CFLAGS may hold flags for C
  # alone (Debian 13's -Werror=implicit-function-declaration), which the
  # C++ compiler warns of on every file.
  foreach(_kind CPPFLAGS CFLAGS CXXFLAGS LDFLAGS)
    # hardening=+all adds bindnow to the defaults; reproducible=-all drops
    # the path map and -Wdate-time, which are not hardening.
    execute_process(
      COMMAND ${CMAKE_COMMAND} -E env "DEB_BUILD_MAINT_OPTIONS=hardening=+all reproducible=-all"
              ${ORDALIS_DPKG_BUILDFLAGS} --get ${_kind}
      OUTPUT_VARIABLE _got OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
    separate_arguments(_got UNIX_COMMAND "${_got}")
    list(FILTER _got EXCLUDE REGEX "^-(g|O)")
    string(TOLOWER ${_kind} _var)
    set(_${_var} ${_got})
  endforeach()
endif()
string(REPLACE ";" " " _shown "C: ${_cppflags};${_cflags}, C++: ${_cppflags};${_cxxflags}, link: ${_ldflags}")
message(STATUS "Hardening (release builds): ${_shown} -fPIE -pie")

set(_release $<CONFIG:Release,RelWithDebInfo,MinSizeRel>)
# One list item: blake3.cmake puts it in front of that target's own options.
set(ORDALIS_HARDENING_COMPILE_OPTIONS
  "$<${_release}:$<$<COMPILE_LANGUAGE:C>:${_cppflags};${_cflags};-fPIE>$<$<COMPILE_LANGUAGE:CXX>:${_cppflags};${_cxxflags};-fPIE>>")
add_compile_options("${ORDALIS_HARDENING_COMPILE_OPTIONS}")
add_link_options("$<${_release}:${_ldflags};-pie>")
