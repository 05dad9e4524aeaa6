// Everything the door holds, back to its state when the program is loaded.
#pragma once

// For a process that runs the door more than once (the in-process tests and
// the fuzz targets); the door itself never calls it. The hooks a host
// installs (clock device, terminator) are left as they are.
void DoorReset();
