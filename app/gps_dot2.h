// The 1609.2 library's position: the newest record of the GPS cache, installed as the library's
// position reader once the cache runs.
#pragma once

void gps_dot2_position_install();
