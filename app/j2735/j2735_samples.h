// The TIM, SRM and SSM members' own routines of the J2735 demonstration commands: the sample
// records they fill, the print-out of each record type and the release of a record the command
// built. Records and arrays come zeroed from each member's allocation routine.
#pragma once

#include <cstddef>
#include <cstdint>

#include "j2735/srm.h"
#include "j2735/ssm.h"
#include "j2735/tim.h"

namespace j2735_demo {

// count x size zeroed bytes from the tracked allocator, tagged with the member's unit; null
// when the allocator fails.
void* j2735_tim_calloc(size_t count, size_t size);
void* j2735_srm_calloc(size_t count, size_t size);
void* j2735_ssm_calloc(size_t count, size_t size);

// Fill a zeroed record with the member's sample: 0, or -9 after a failed allocation with
// "[TIM] Error: MEMORY_ALLOCATE_FAIL" (the record then holds what was filled so far and is
// released with the member's release routine). The SRM's transmit sample has transitStatus 16,
// its loopback sample 255.
int _fill_tim_standard_item(tim_standard_item* record);
int _fill_srm_standard_item(srm_standard_item* record, uint8_t transit_status);
int _fill_ssm_standard_item(ssm_standard_item* record);

// Print a record on the console, one line per present field between the header and the
// closing line.
void _show_tim_standard_item(const tim_standard_item* record);
void _show_srm_standard_item(const srm_standard_item* record);
void _show_ssm_standard_item(const ssm_standard_item* record);

// Release a record the command built, with every array it allocated for it.
void _cmd_tim_free_struct(tim_standard_item* record);
void _cmd_srm_free_struct(srm_standard_item* record);
void _cmd_ssm_free_struct(ssm_standard_item* record);

}  // namespace j2735_demo
