# Sourced by the build scripts: `launcher` holds the CMake argument that puts
# ccache in front of the compiler when ccache is installed, so several build
# trees of the same sources share their compiled objects.
launcher=()
if command -v ccache >/dev/null; then
  launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
  # What ccache needs to cache files compiled with a precompiled header.
  export CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime
fi
