// Converters of the BSM's special and supplemental vehicle extensions (part II content).
#pragma once

#include "j2735/bsm.h"

// Declares what the part II table in bsm.cpp calls for extension ids 1 and 2. The converters
// return 0 or an error code, and the free functions release just the arrays inside a record,
// leaving the record itself to the caller.
typedef struct SpecialVehicleExtensions SpecialVehicleExtensions_t;
typedef struct SupplementalVehicleExtensions SupplementalVehicleExtensions_t;

int bsm_special_extensions_encode(SpecialVehicleExtensions_t* out, special_vehicle_extensions_item* in);
int bsm_special_extensions_decode(special_vehicle_extensions_item* out, SpecialVehicleExtensions_t* in);
void bsm_special_extensions_free(special_vehicle_extensions_item* item);

int bsm_supplemental_extensions_encode(SupplementalVehicleExtensions_t* out, supplemental_vehicle_extensions_item* in);
int bsm_supplemental_extensions_decode(supplemental_vehicle_extensions_item* out, SupplementalVehicleExtensions_t* in);
void bsm_supplemental_extensions_free(supplemental_vehicle_extensions_item* item);
