#include "disc_lookup.h"
