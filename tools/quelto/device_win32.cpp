// Windows names its ports itself: there is nothing to point.
#include "tool.h"

namespace quelto_tool {

bool PointComAt(unsigned, std::string const &, std::string &why) {
    why = "not on Windows; name the port with --com (under Wine, link $WINEPREFIX/dosdevices/comN to the device)";
    return false;
}

void UnpointCom() {}

}  // namespace quelto_tool
