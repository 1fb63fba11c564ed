# Read by cpack before it makes the Debian package. The package's Depends on the linked libraries
# come from dpkg-shlibdeps (Debian package dpkg-dev), and CPack's Debian generator needs the file
# command; without dpkg-shlibdeps CPack would only warn and make a package that depends on
# nothing, so packaging stops here instead. Only the PATH is searched.
if(CPACK_GENERATOR STREQUAL "DEB")
  foreach(tool dpkg-shlibdeps:dpkg-dev file:file)
    string(REPLACE ":" ";" tool "${tool}")
    list(GET tool 0 program)
    list(GET tool 1 package)
    find_program(KVX_TOOL_${program} ${program} NO_CACHE NO_DEFAULT_PATH PATHS ENV PATH)
    if(NOT KVX_TOOL_${program})
      message(FATAL_ERROR "packaging needs ${program} (Debian package ${package}), which is not on the PATH: "
                          "./scripts/install-deps.sh package installs it")
    endif()
  endforeach()
endif()
