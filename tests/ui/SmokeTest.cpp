/*
 * Checks that numbers become text with the given decimal separator and no trailing zeros, and that
 * a day number with a fraction prints with a point.
 */
#include <gtest/gtest.h>

#include "bus/MinMod.h"
#include "form/convert.h"
#include "ui/FMain.h"

using namespace kelvix;

TEST(Convert, GeneralNumberText) {
  EXPECT_EQ(GeneralNumberText(21.5625, 15, ','), "21,5625");
  EXPECT_EQ(GeneralNumberText(-10.125, 15, '.'), "-10.125");
  EXPECT_EQ(GeneralNumberText(85, 15, '.'), "85");
  EXPECT_EQ(GeneralNumberText(0.0625, 15, '.'), "0.0625");
  EXPECT_EQ(GeneralNumberText(4.98, 15, '.'), "4.98");
  EXPECT_EQ(DayNumberText(46000.5), "46000.5");
}
