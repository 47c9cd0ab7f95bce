# Shared settings of the build scripts (sourced).
export CCACHE_BASEDIR="$PWD"
export CCACHE_NOHASHDIR=1
export CCACHE_DIR="${CCACHE_DIR:-$HOME/.cache/ccache}"
# The test sources share a precompiled header, which ccache caches only when told that its defines
# and time macros may be ignored; the depend mode spares each miss a run of the preprocessor.
export CCACHE_SLOPPINESS="${CCACHE_SLOPPINESS:-pch_defines,time_macros}"
export CCACHE_DEPEND="${CCACHE_DEPEND:-1}"
QUVANE_JOBS="${QUVANE_JOBS:-$(nproc)}"
# Tests must not ask for real-time priority; a refusal would only warn, but keep runs quiet.
export QUVANE_NO_THREAD_PRIORITY=1
