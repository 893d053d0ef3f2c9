#pragma once
// The caption of a drawing, which the main window shows and the deep zoom extends.

#include <string>

#include "viewstate.h"

// The region's centre and extents.
std::string RegionCaption(const ViewState& view);
