#pragma once
// The probe of "COM's scannen": which port numbers lead to a port that
// opens. Shared by the window and anything else that lists ports; no
// window, no Qt.
#include <cstdint>
#include <vector>

class TComPort;

// Probes the ports first..last in ascending order and returns those that
// opened. `port` is closed first (the program's own port is then found like
// any other) and each probe opens and closes its port exactly once. A port
// that another process holds open is left out without being opened, so its
// settings stay as that process set them. Afterwards `port` is closed and
// holds the number `last`.
std::vector<int32_t> ScanPorts(TComPort& port, int32_t first, int32_t last);
