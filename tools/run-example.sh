#!/bin/sh
# Installs what is missing, builds the door and runs it on the bundled
# example in a local logon.
set -e
cd "$(dirname "$0")/.."
sh tools/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$(nproc)" --target quillmarrowgate
cd examples && exec ../build/quillmarrowgate door.cfg /L
