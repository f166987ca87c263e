#include "fonts/fonts.h"
