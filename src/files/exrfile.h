#pragma once
// Raw data for colouring elsewhere: an OpenEXR file (through the OpenEXR library) with the
// channels N (UINT: the escape step, 0 at the cap), NF (FLOAT: the smooth fraction) and DE
// (FLOAT: the distance estimate in pixels) of every pixel, and the view's location text as the
// string attribute kExrLocationKey, as pixelvalues.h defines them. Scan lines are ZIP compressed.

#include <string>

#include "colouring.h"

inline constexpr const char* kExrLocationKey = "Fravelo location";

// True when the name ends in ".exr", in any case.
bool IsExrName(const std::string& path);

// Writes the raw picture to path through a SafeFileWriter; the file is complete or not there.
// Throws FileWriteError when it cannot be written, std::bad_alloc when memory runs out, and
// std::invalid_argument for an empty picture.
void SaveExrFile(const RawPicture& raw, const std::string& path, const std::string& locationText);
