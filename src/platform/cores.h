// cores: how many processors this process may run on.
#pragma once

namespace platform {

// The processors of the process's affinity mask (what taskset, a container or a cluster's
// job allotment leaves it), else those of the machine; at least 1.
int UsableCores();

}  // namespace platform
