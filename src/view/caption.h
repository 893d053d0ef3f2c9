#pragma once
// The caption of a drawing, which the main window shows and the deep zoom extends.

#include <string>

#include "viewstate.h"

// An extent in the caption's scientific pattern (FormatScientific): the extended value, or for a
// view narrower than extended's range its exact text, with as many exponent digits as it needs
// ("1.00E-10000").
std::string FormatExtent(Extended value, const std::string& exact);

// The region's centre and extents.
std::string RegionCaption(const ViewState& view);
