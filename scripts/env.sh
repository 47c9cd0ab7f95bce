# Shared settings of the build scripts (sourced).
export CCACHE_BASEDIR="$PWD"
export CCACHE_NOHASHDIR=1
export CCACHE_DIR="${CCACHE_DIR:-$HOME/.cache/ccache}"
QUVANE_JOBS="${QUVANE_JOBS:-$(nproc)}"
# Tests must not ask for real-time priority; a refusal would only warn, but keep runs quiet.
export QUVANE_NO_THREAD_PRIORITY=1
