/*
 * Pins the two number forms: version digits padded to at least three and split before the last two
 * ("42" gives 0.42), and a plain decimal.
 */
#include "ui/version_text.h"

#include <gtest/gtest.h>

namespace orvan {
namespace {

TEST(VersionText, ShowsTwoDecimals) {
  struct Case {
    const char* digits;
    const char* shown;
  };
  for (const Case c :
       {Case{"1", "0.01"}, Case{"7", "0.07"}, Case{"9", "0.09"}, Case{"10", "0.10"},
        Case{"42", "0.42"}, Case{"99", "0.99"}, Case{"100", "1.00"}, Case{"123", "1.23"},
        Case{"999", "9.99"}, Case{"1000", "10.00"}, Case{"1023", "10.23"}}) {
    EXPECT_EQ(VersionText(c.digits), c.shown) << c.digits;
  }
}

TEST(VersionText, GivesNoTextOutsideOneToFourCharacters) {
  // Zero and five characters lie just outside the accepted lengths at either end.
  EXPECT_EQ(VersionText(""), std::nullopt);
  EXPECT_EQ(VersionText("12345"), std::nullopt);
}

TEST(DecimalText, IsThePlainDecimalForm) {
  EXPECT_EQ(DecimalText(105), "105");
  EXPECT_EQ(DecimalText(0), "0");
}

}  // namespace
}  // namespace orvan
