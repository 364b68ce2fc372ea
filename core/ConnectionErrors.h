#pragma once
// Which results of a network call concern only the one connection it was made on.

#include <cstdint>

// The connection is gone (87), shut down, reset, aborted, not connected, unreachable or
// timed out: ending it leaves every other connection and the listener as they were.
bool ConcernsOnlyItsConnection(uint32_t code);
