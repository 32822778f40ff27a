// Version numbers and build text of the stand-in library.
#pragma once

namespace dorvanelight {

constexpr int kVersionMajor = 2;
constexpr int kVersionMinor = 4;
constexpr int kVersionRelease = 1;
constexpr char kBuildText[] = "standin-9f3c2a1";

}  // namespace dorvanelight
