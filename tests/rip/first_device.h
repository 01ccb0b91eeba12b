// Opens what a rip opens: the first device of the CD-access library's list.
#pragma once

#include "platform/cdrom/cdrom.h"

// The handle of the first listed device, or 0 when the list is empty or the
// device cannot be opened.
HCDROM openFirstListedDevice();
