#!/bin/sh
# Installs with apt-get what the machine lacks: with --run only what building
# and running the door needs, otherwise also what its tests, sanitizer runs
# and fuzz targets need. One package a line in the lists below.
set -e
RUN_PACKAGES="
cmake
g++
make
libncurses-dev
"
TEST_PACKAGES="
pkg-config
libgtest-dev
googletest
libvterm-dev
lrzsz
faketime
lintian
tmux
python3
strace
clang
"
installed() {
  dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"
}
need() {
  missing=""
  for p in "$@"; do
    installed "$p" || missing="$missing $p"
  done
  [ -n "$missing" ] || return 0
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO=sudo
  if [ -z "$updated" ]; then
    $SUDO apt-get update -qq
    updated=1
  fi
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq $missing
}
updated=""
if [ "$1" = --run ]; then
  need $RUN_PACKAGES
  exit 0
fi
need $RUN_PACKAGES $TEST_PACKAGES
# The fuzzers link clang's own runtime, packaged per clang version: take the
# one of the clang just installed, so a newer Debian works as well.
major=$(clang --version | sed -n 's/.*clang version \([0-9][0-9]*\).*/\1/p' | head -1)
if [ -n "$major" ] && apt-cache show "libclang-rt-$major-dev" >/dev/null 2>&1; then
  need "libclang-rt-$major-dev"
else
  need libclang-rt-dev
fi
