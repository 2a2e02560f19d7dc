// The V2X test application's WSM operations, over the WAVE stack's WME calls (the first one
// starts the stack):
//   v2x wsmcount PSID      a handle with a WSM service for PSID and a thread counting its WSMs
//   v2x wsmreport          the count and the first and last receive times (interface 1's TSF,
//                          microseconds), then starts again
//   v2x wsmsend PSID SIZE COUNT RATE   COUNT WSMs of SIZE bytes on radio 1, channel 178, 6 Mb/s,
//                          RATE per second (0: back to back, a refused send is tried again once
//                          a quarter of the frame pool is free)
#pragma once

// 1 for an operation it does not know (or bad words), else 0 after printing its result.
int v2x_test_wsm(char* argv[], int argc);
