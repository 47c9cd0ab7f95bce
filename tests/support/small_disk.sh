#!/bin/sh
# Runs a command with a small file system of its own, so that a test can fill the disk: a tmpfs of
# the given size, mounted in a user and mount namespace that only the command sees, its path in
# QUVANE_SMALL_DISK. The folder it is mounted on is removed afterwards.
#
# usage: small_disk.sh SIZE COMMAND [ARGUMENT...]    (SIZE as mount takes it, such as 1m)
set -eu
size=$1
shift
folder=$(mktemp -d "${TMPDIR:-/tmp}/quvane_small_disk_XXXXXX")
trap 'rmdir "$folder"' EXIT
unshare -rm sh -c 'mount -t tmpfs -o "size=$1" tmpfs "$2" && QUVANE_SMALL_DISK=$2 && export QUVANE_SMALL_DISK &&
  shift 2 && exec "$@"' small_disk "$size" "$folder" "$@"
