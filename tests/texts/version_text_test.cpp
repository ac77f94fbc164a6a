/*
 * Checks that one to four version digits are shown with the point two places from the right, zeros
 * filling the gap ("7" gives 0.07, "1023" gives 10.23), while DecimalText adds neither.
 */
#include "protocol/version_text.h"

#include <gtest/gtest.h>

namespace orvan {
namespace {

TEST(VersionText, ShowsTwoDecimals) {
  struct Case {
    const char* digits;
    const char* shown;
  };
  for (const Case c :
       {Case{.digits = "1", .shown = "0.01"}, Case{.digits = "7", .shown = "0.07"},
        Case{.digits = "9", .shown = "0.09"}, Case{.digits = "10", .shown = "0.10"},
        Case{.digits = "42", .shown = "0.42"}, Case{.digits = "99", .shown = "0.99"},
        Case{.digits = "100", .shown = "1.00"}, Case{.digits = "123", .shown = "1.23"},
        Case{.digits = "999", .shown = "9.99"}, Case{.digits = "1000", .shown = "10.00"},
        Case{.digits = "1023", .shown = "10.23"}}) {
    // The optional compares equal only when it holds a text, so a nullopt fails the row; the
    // streamed digits name it.
    EXPECT_EQ(VersionText(c.digits), c.shown) << c.digits;
  }
}

TEST(VersionText, GivesNoTextOutsideOneToFourCharacters) {
  EXPECT_EQ(VersionText(""), std::nullopt);
  EXPECT_EQ(VersionText("12345"), std::nullopt);
}

TEST(DecimalText, IsThePlainDecimalForm) {
  EXPECT_EQ(DecimalText(105), "105");
  EXPECT_EQ(DecimalText(0), "0");
}

}  // namespace
}  // namespace orvan
