# Compiles through ccache when it is installed; it is never required. CCACHE_DISABLE=1 in the
# environment turns it off for one build.
option(QB_CCACHE "Compile through ccache when it is installed" ON)
if(QB_CCACHE AND NOT CMAKE_CXX_COMPILER_LAUNCHER)
  find_program(QB_CCACHE_PROGRAM ccache)
  if(QB_CCACHE_PROGRAM)
    set(CMAKE_C_COMPILER_LAUNCHER ${QB_CCACHE_PROGRAM})
    set(CMAKE_CXX_COMPILER_LAUNCHER ${QB_CCACHE_PROGRAM})
  endif()
endif()
