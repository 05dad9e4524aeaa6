#!/bin/sh
# Installs with apt-get whatever building and testing the door needs and the
# machine lacks. One package a line in the list below.
set -e
PACKAGES="
cmake
g++
make
pkg-config
libncurses-dev
libgtest-dev
googletest
libvterm-dev
lrzsz
faketime
tmux
python3
python3-pyte
clang
libclang-rt-14-dev
"
missing=""
for p in $PACKAGES; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
done
if [ -n "$missing" ]; then
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO=sudo
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq $missing
fi
