// A unit's volumes over a fresh state folder, the boot loader's area in internal SRAM, and the
// console captured, for the boot-parameter tests.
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

// Runs body while the host refuses to grow any file past `bytes`, as a full medium would.
void with_file_size_limit(size_t bytes, const std::function<void()>& body);

class Unit : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    std::string b_file(const std::string& name) const { return state.volume('B') + "/" + name; }

    fat_test::StateDir state;
};

}  // namespace bootparam_test
