#include "caption.h"

#include "numformat.h"

std::string RegionCaption(const ViewState& view) {
    return "centrum is (" + FormatFixed(view.centrumX, 9) + " , " + FormatFixed(view.centrumY, 9) +
           "i)   size is (" + FormatScientific(view.widthX) + "  ,  " +
           FormatScientific(view.heightY) + "i)";
}
