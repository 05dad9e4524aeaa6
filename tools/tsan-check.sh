#!/bin/sh
# Runs the serial driver's and host lines' tests under ThreadSanitizer: the
# receive ring, the UART's transmit buffer and the register state a sender
# polls are shared without a lock between the line thread and the door.
set -e
cd "$(dirname "$0")/.."
build=build-tsan
cmake -S . -B "$build" -DQMG_SANITIZE=thread -DQMG_BENCH=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQMG_WERROR=ON >/dev/null
targets="com_test com_send_test com_shell_test line_test telnet_test uart_test utf8_auto_test"
cmake --build "$build" -j"$(nproc)" --target $targets
for t in $targets; do
  TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 "$build/$t" --gtest_brief=1
done
