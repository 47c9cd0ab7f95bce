#!/usr/bin/env bash
# Installs every Debian package that the build, the tests, the benchmarks and the demo need.
# Idempotent: prints nothing and touches nothing when all packages are present.
set -euo pipefail

packages=(
  build-essential cmake ninja-build ccache lld git pkg-config
  libboost1.81-dev libboost-log1.81-dev libboost-json1.81-dev libboost-filesystem1.81-dev
  libboost-thread1.81-dev libboost-regex1.81-dev libboost-iostreams1.81-dev
  libboost-serialization1.81-dev libboost-date-time1.81-dev libboost-program-options1.81-dev
  capnproto libcapnp-dev
  libhdf5-dev hdf5-tools
  libfftw3-dev zlib1g-dev libfmt-dev libmuparserx-dev libelf-dev
  bison flex lua5.4
  libgtest-dev libgmock-dev libbenchmark-dev
  python3 python3-numpy python3-h5py python3-pyelftools python3-mpmath
  libxml2-utils iproute2 util-linux locales
  octave liboctave-dev octave-control
  gnuplot-nox fonts-freefont-otf
  clang-14 libclang-rt-14-dev
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
# The CSV tests write numbers under a locale with a decimal comma and digit groups.
ensure_test_locale() {
  locale -a 2>/dev/null | grep -qix 'de_DE.utf8' && return 0
  local sudo_cmd=()
  [ "$(id -u)" -ne 0 ] && sudo_cmd=(sudo)
  "${sudo_cmd[@]}" localedef -i de_DE -f UTF-8 de_DE.UTF-8
}

if [ ${#missing[@]} -eq 0 ]; then
  ensure_test_locale
  exit 0
fi

echo "Installing: ${missing[*]}"
sudo_cmd=()
[ "$(id -u)" -ne 0 ] && sudo_cmd=(sudo)
export DEBIAN_FRONTEND=noninteractive
# Another apt (a freshly booted machine's daily update, a second install started beside this one)
# holds the package locks for a while: wait for it, ten minutes at most, rather than fail at once.
# apt-get install waits by itself; apt-get update knows no such wait and is tried again.
lock_wait=600
update_lists() {
  local deadline=$((SECONDS + lock_wait)) out
  until out=$("${sudo_cmd[@]}" apt-get update -qq 2>&1); do
    if [[ $out != *"Could not get lock"* ]] || ((SECONDS >= deadline)); then
      printf '%s\n' "$out" >&2
      return 1
    fi
    sleep 5
  done
  [ -z "$out" ] || printf '%s\n' "$out"
}
update_lists
"${sudo_cmd[@]}" apt-get -o DPkg::Lock::Timeout="$lock_wait" install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
ensure_test_locale
