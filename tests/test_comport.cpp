#include <gtest/gtest.h>

#include "core/ComPort.h"

TEST(ComPortNames, Placeholder) { EXPECT_EQ(TComPort::DeviceName(9), "COM9"); }
