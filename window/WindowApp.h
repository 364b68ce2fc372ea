#pragma once
// The program with its window: one modal dialog that lives from start to end.

#include "core/CommandLine.h"

// Runs the dialog with the options applied once it shows; the program's exit status. Without
// a display it says so on one line and returns 2.
int RunWindow(int& argc, char** argv, const CommandLine& commandLine);
