// Library start-up: called by the library's entry point on process attach
// and detach.
#pragma once

namespace quelto {

void ProcessAttach();
void ProcessDetach();

}  // namespace quelto
