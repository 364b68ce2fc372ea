#pragma once
// The program on a terminal (--no-window): no display is needed.

#include "core/CommandLine.h"

// Runs the terminal front end as the options ask; the program's exit status.
int RunWithoutWindow(int& argc, char** argv, const StartRequest& request);
