#pragma once
// The program's name and version, as its window title and --version show them.

inline constexpr const char* ProgramTitle = "Varnholt TCP Socket 1.5";
