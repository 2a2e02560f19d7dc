// A unit's volumes over a fresh state folder (B: on the NOR flash model), the boot loader's area
// in internal SRAM, and the console captured, for the boot-parameter tests.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "fat_test_support.h"

namespace bootparam_test {

// Writes the area ("name=value" texts) and hands it over as the boot loader does; an empty
// list with `present` false hands over none.
void set_area(const std::vector<std::string>& entries, bool present = true);

// What the firmware printed on its console since the last call.
std::string take_console();

class Unit : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    // A file of B: ("B:/name"), for the kit helpers of fat_test_support.h.
    static std::string b_file(const std::string& name) { return "B:/" + name; }

    fat_test::StateDir state;
};

}  // namespace bootparam_test
