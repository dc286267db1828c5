#pragma once
// The program's name and version: passed to the update gate and shown in the window title.

inline constexpr char _VERSION[] = "1.0.2.2";
inline constexpr char _NAME[] = "Sonvire";
