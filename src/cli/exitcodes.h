#pragma once
// The command line's exit codes, and the text of a size that cannot be had, shared by its modes.

// Done; a failed evaluation, a refused size or a file that cannot be written; a value or option
// that cannot be used; interrupted.
inline constexpr int kDone = 0;
inline constexpr int kFailed = 1;
inline constexpr int kBadInput = 2;
inline constexpr int kInterrupted = 130;

inline constexpr const char* kSizeRefused = "Unable to create bitmap,try smaller size";
