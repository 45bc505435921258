// Library start-up and the handle's lifecycle.
#pragma once

namespace quelto {

// Called by the library's entry point on process attach and detach.
void ProcessAttach();
void ProcessDetach();

}  // namespace quelto
