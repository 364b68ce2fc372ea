#pragma once
// Which results of a network call concern only the one connection it was made on, and
// which end a connection the ordinary way.

#include <cstdint>

// The connection is gone (87), shut down, reset, aborted, not connected, unreachable or
// timed out: ending it leaves every other connection and the listener as they were.
bool ConcernsOnlyItsConnection(uint32_t code);

// The peer aborted, reset or refused the connection, or it was shut down: the worker logs
// the error and goes on, in either role, since the engine has ended that connection.
bool EndsItsConnectionOrdinarily(uint32_t code);
