// Test support: reading what a peer sent on a descriptor, bounded in time.
#pragma once
#include <cstddef>
#include <string>

// Reads until want bytes have come (never more), the peer closes, or ms
// milliseconds pass; returns what came.
std::string ReadFd(int fd, size_t want, int ms = 3000);
