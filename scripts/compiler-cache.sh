# Sourced by the build scripts: compiles through ccache where it is installed (scripts/setup
# installs it), so a second build of the same sources, in this checkout or a fresh clone of it
# elsewhere, takes the cached objects. Paths are kept relative to the checkout for that.
if command -v ccache >/dev/null 2>&1; then
  export CMAKE_C_COMPILER_LAUNCHER=${CMAKE_C_COMPILER_LAUNCHER:-ccache}
  export CMAKE_CXX_COMPILER_LAUNCHER=${CMAKE_CXX_COMPILER_LAUNCHER:-ccache}
  export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$top}
  export CCACHE_NOHASHDIR=${CCACHE_NOHASHDIR:-true}
fi
