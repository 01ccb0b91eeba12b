// Opening whatever a listed device path names: a sheet image with our own
// reader, anything else (drives, NRG images) with libcdio.
#pragma once

#include <memory>
#include <string>

#include "cd_device.h"

// Routes libcdio's log to nowhere, once per process: its warnings would
// otherwise land on the terminal.
void quietLibcdio();

// The open device, or null with `*error` saying why, naming the file.
std::unique_ptr<CdDevice> openCdDevice(const std::string& path, std::string* error);
