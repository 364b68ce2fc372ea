#pragma once
// What the process needs before the toolkit or any thread opens anything. Call first in
// main, on the only thread there is.

// Opens descriptors 0 to 2 on /dev/null where they are closed, so that no later descriptor
// (the toolkit's own, a socket) is taken for standard input, output or error; ignores
// SIGPIPE and SIGXFSZ, so that a reader that goes away or a file-size limit fails the write
// (EPIPE, EFBIG) instead of killing the program; raises the soft descriptor limit to the
// hard one, so that the engine's reserve below it leaves the toolkit room.
void PrepareProcess();
