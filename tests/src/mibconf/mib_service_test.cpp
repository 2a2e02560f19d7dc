// The MIB service handle: one, always the same, never released.

#include <gtest/gtest.h>

#include "log_capture.h"
#include "mibconf/mib_service.h"

namespace {

TEST(MibService, OneHandleForEveryCaller) {
    mib_service_t* first = nullptr;
    mib_service_t* second = nullptr;
    ASSERT_EQ(mib_default_service_get(&first), VLTR_OK);
    ASSERT_EQ(mib_default_service_get(&second), VLTR_OK);
    EXPECT_NE(first, nullptr);
    // Both calls start from null pointers, so the two checks together show that one real handle
    // was handed out twice.
    EXPECT_EQ(first, second);
    EXPECT_EQ(mib_service_delete(first), VLTR_OK);
    // Deletion reports success, yet the next request still returns the earlier handle.
    ASSERT_EQ(mib_default_service_get(&second), VLTR_OK);
    EXPECT_EQ(first, second);

    // Cleared first so that the count of one below covers the null call alone.
    log_capture::lines.clear();
    EXPECT_EQ(mib_default_service_get(nullptr), VLTR_ERR_INVALID_ARG);
    ASSERT_EQ(log_capture::lines.size(), 1u);
    EXPECT_EQ(log_capture::lines[0], "3 (mib_service.cpp) mib_default_service_get: MIB service pointer is NULL");
}

}  // namespace
