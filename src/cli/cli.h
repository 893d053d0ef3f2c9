#pragma once
// The command line: formula evaluation and batch export without any window.

// True when the arguments ask for a command-line mode rather than the desktop.
bool WantsCommandLine(int argc, char** argv);

// Runs the command line; returns the process's exit code (0 done, 1 failed, 2 bad input).
int RunCommandLine(int argc, char** argv);
