// qmvstab's exit statuses, the same in both modes.
#pragma once

inline constexpr int kExitSuccess = 0;
inline constexpr int kExitFailure = 1;
inline constexpr int kExitUsage = 2;      // a bad command line
inline constexpr int kExitSignalBase = 128;  // + the signal that stopped the run, as shells report it
