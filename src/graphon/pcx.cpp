#include "graphon/graphon.h"
