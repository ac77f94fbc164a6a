// Reading an extended dialog template and giving it another face, on a small template built
// here byte by byte (the resource test reads the real template 102 under Windows).
#include "dialog_resource.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace orvan::win32 {
namespace {

// The DS_SETFONT bit of a dialog style. A template that has it carries a point size, weight,
// italic flag, charset and face name after its title, as SmallTemplate writes them.
constexpr std::uint32_t kSetFont = 0x40;

// Writes a template as the resource compiler lays it out.
class TemplateBytes {
 public:
  // Appends the value's bytes as they lie in memory, so the width of T is the width of the field.
  // SmallTemplate names T for its plain literals, since a bare 0 would go out as a four-byte int.
  template <typename T>
  TemplateBytes& Put(T value) {
    const auto* raw = reinterpret_cast<const std::byte*>(&value);
    bytes_.insert(bytes_.end(), raw, raw + sizeof value);
    return *this;
  }
  // The closing zero is written even for an empty text, which then takes two bytes.
  TemplateBytes& Text(std::u16string_view text) {
    for (const char16_t c : text)
      Put(c);
    return Put(char16_t{0});
  }
  // A number in place of a text: the marker 0xFFFF and then the value, four bytes with no closing
  // zero.
  TemplateBytes& Number(std::uint16_t number) { return Put(char16_t{0xFFFF}).Put(number); }
  TemplateBytes& Align() {
    // Rounds the size up to a multiple of four and leaves one that fits already: 74 bytes become
    // (74 + 3) & ~3 = 76, while 116 stay 116. Each control has to start on such a boundary,
    // counted from the start of the template.
    bytes_.resize((bytes_.size() + 3) & ~std::size_t{3}, std::byte{0});
    return *this;
  }
  std::vector<std::byte> bytes() const { return bytes_; }

 private:
  std::vector<std::byte> bytes_;
};

// A dialog with a font and two controls: a button of a predefined class, and a picture
// whose class is named and whose text is a resource number, with two extra bytes.
std::vector<std::byte> SmallTemplate(std::u16string_view face) {
  TemplateBytes t;
  // The signature 0xFFFF in bytes 2 and 3 marks the extended form.
  t.Put<std::uint16_t>(1).Put<std::uint16_t>(0xFFFF).Put<std::uint32_t>(0);
  t.Put<std::uint32_t>(0x40000).Put<std::uint32_t>(0x90C800C0 | kSetFont);
  // The first value is the number of controls and must agree with the control blocks written
  // below.
  t.Put<std::uint16_t>(2).Put<std::int16_t>(0).Put<std::int16_t>(0);
  t.Put<std::int16_t>(381).Put<std::int16_t>(218);
  // A single zero character each says that the dialog has no menu and no window class of its own.
  t.Put(char16_t{0}).Put(char16_t{0}).Text(u"Caption");
  t.Put<std::uint16_t>(9).Put<std::uint16_t>(400).Put<std::uint8_t>(0).Put<std::uint8_t>(1);
  // The face is the only part of varying length. "Myriad Pro" ends at byte 74, so two bytes of
  // padding put the first control at 76.
  t.Text(face).Align();
  // "Open"
  t.Put<std::uint32_t>(0).Put<std::uint32_t>(0).Put<std::uint32_t>(0x50010F00);
  t.Put<std::int16_t>(182).Put<std::int16_t>(24).Put<std::int16_t>(59).Put<std::int16_t>(15);
  // The zero after the text is the count of extra bytes.
  t.Put<std::int32_t>(1000).Number(kButtonClass).Text(u"Open").Put<std::uint16_t>(0).Align();
  // The picture, id -1
  t.Put<std::uint32_t>(7).Put<std::uint32_t>(0).Put<std::uint32_t>(0x5000020E);
  t.Put<std::int16_t>(11).Put<std::int16_t>(154).Put<std::int16_t>(27).Put<std::int16_t>(32);
  t.Put<std::int32_t>(-1).Text(u"Static").Number(162);
  // The count 2 announces the two extra bytes. Nothing pads the end, so with "Myriad Pro" the
  // template is 162 bytes long.
  t.Put<std::uint16_t>(2).Put<std::uint8_t>(0xAB).Put<std::uint8_t>(0xCD);
  return t.bytes();
}

TEST(DialogResource, ReadsTheDialogItsFontAndEveryControl) {
  const auto dialog = ParseDialogTemplateEx(SmallTemplate(u"Myriad Pro"));
  ASSERT_TRUE(dialog.has_value());
  EXPECT_EQ(dialog->exStyle, 0x40000u);
  EXPECT_EQ(dialog->style, 0x90C800C0u | kSetFont);
  EXPECT_EQ(dialog->cx, 381);
  EXPECT_EQ(dialog->cy, 218);
  EXPECT_EQ(dialog->title, u"Caption");
  EXPECT_TRUE(dialog->hasFont);
  EXPECT_EQ(dialog->pointSize, 9);
  EXPECT_EQ(dialog->weight, 400);
  EXPECT_EQ(dialog->charset, 1);
  EXPECT_EQ(dialog->typeface, u"Myriad Pro");
  ASSERT_EQ(dialog->items.size(), 2u);

  const DialogItem& open = dialog->items[0];
  EXPECT_EQ(open.id, 1000);
  EXPECT_EQ(open.style, 0x50010F00u);
  // A number is expected with an empty text, and a name without a number. The outer parentheses
  // keep the commas in the braces from splitting the macro's arguments.
  EXPECT_EQ(open.windowClass, (NameOrNumber{u"", kButtonClass}));
  EXPECT_EQ(open.text, (NameOrNumber{u"Open", std::nullopt}));
  EXPECT_EQ((std::vector<std::int16_t>{open.x, open.y, open.cx, open.cy}),
            (std::vector<std::int16_t>{182, 24, 59, 15}));

  const DialogItem& picture = dialog->items[1];
  EXPECT_EQ(picture.id, -1);
  EXPECT_EQ(picture.helpId, 7u);
  EXPECT_EQ(picture.windowClass, (NameOrNumber{u"Static", std::nullopt}));
  EXPECT_EQ(picture.text, (NameOrNumber{u"", 162}));
  EXPECT_EQ(picture.extra, (std::vector<std::byte>{std::byte{0xAB}, std::byte{0xCD}}));
}

TEST(DialogResource, RefusesCutAndForeignTemplates) {
  const std::vector<std::byte> whole = SmallTemplate(u"Myriad Pro");
  // Tries every length from 0 to one byte short of the whole. Even the last cut must be refused,
  // because it takes a byte of the picture's announced extra data.
  for (std::size_t size = 0; size < whole.size(); ++size) {
    EXPECT_FALSE(ParseDialogTemplateEx(std::span(whole).first(size)).has_value()) << size;
  }
  std::vector<std::byte> classic = whole;
  classic[2] = std::byte{0};  // not the extended signature
  EXPECT_FALSE(ParseDialogTemplateEx(classic).has_value());
  EXPECT_FALSE(WithTypeface(classic, u"Arial").has_value());
}

TEST(DialogResource, AnotherFaceKeepsEveryOtherValue) {
  const std::vector<std::byte> original = SmallTemplate(u"Myriad Pro");
  auto expected = ParseDialogTemplateEx(original);
  ASSERT_TRUE(expected.has_value());
  // Faces that make the text before the controls longer or shorter, by odd and even steps.
  for (const std::u16string face :
       {u"Arial", u"A", u"Ab", u"Myriad Pro", u"Liberation Sans Narrow"}) {
    const auto patched = WithTypeface(original, face);
    ASSERT_TRUE(patched.has_value());
    const auto dialog = ParseDialogTemplateEx(*patched);
    ASSERT_TRUE(dialog.has_value());
    EXPECT_EQ(dialog->typeface, face);
    EXPECT_EQ(dialog->title, expected->title);
    EXPECT_EQ(dialog->pointSize, expected->pointSize);
    ASSERT_EQ(dialog->items.size(), expected->items.size());
    for (std::size_t i = 0; i < dialog->items.size(); ++i) {
      const DialogItem& got = dialog->items[i];
      const DialogItem& want = expected->items[i];
      EXPECT_EQ(got.id, want.id);
      EXPECT_EQ(got.style, want.style);
      EXPECT_EQ(got.windowClass, want.windowClass);
      EXPECT_EQ(got.text, want.text);
      EXPECT_EQ(got.extra, want.extra);
      EXPECT_EQ((std::vector<std::int16_t>{got.x, got.y, got.cx, got.cy}),
                (std::vector<std::int16_t>{want.x, want.y, want.cx, want.cy}));
    }
    // Only the stretch before the first control changes length, and its padding ends on a multiple
    // of four. The total therefore moves in steps of four: "Arial" starts the controls at 64
    // instead of 76, giving 150 bytes for 162, both 2 past a multiple.
    EXPECT_EQ(patched->size() % 4, original.size() % 4);
  }
  // Putting the same face back must give the same bytes, padding included.
  EXPECT_EQ(*WithTypeface(original, u"Myriad Pro"), original);
}

}  // namespace
}  // namespace orvan::win32
