// The PCX writer the fixtures use lives with the tools, so that benchmarks share it.
#pragma once

#include "pcx/pcx_writer.h"
