// The resources of the built orvan-fwupdate-gui.exe, read from the file as Windows reads
// them: template 102 control by control against the dialog's table (the one the Qt dialog
// is built from), icon 157, bitmap 162, the manifest and the version information.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
// after windows.h
#include <commctrl.h>
#include <gtest/gtest.h>
#include <winver.h>

#include <cstring>
#include <map>
#include <ostream>
#include <span>
#include <string>
#include <vector>

#include "app/controls.h"
#include "app/dialog_template.h"
#include "dialog_resource.h"

namespace orvan::win32 {
namespace {

using dialog::ControlKind;

std::u16string Utf16(std::string_view text) {
  return std::u16string(text.begin(), text.end());  // the template's texts are ASCII
}

}  // namespace

// Readable failures.
void PrintTo(const NameOrNumber& name, std::ostream* out) {
  // googletest finds PrintTo through the namespace of its argument's type, which is why it stands
  // outside the unnamed namespace. A number prints as #162, a name in quotes.
  if (name.number)
    *out << "#" << *name.number;
  else
    *out << '"' << std::string(name.text.begin(), name.text.end()) << '"';
}

namespace {

// A predefined class may be named or numbered; Windows reads names without regard to case.
bool SameClass(const NameOrNumber& got, const NameOrNumber& want) {
  // Folds only a to z, which is enough for class names in ASCII, and does not depend on the
  // locale.
  const auto upper = [](std::u16string text) {
    for (char16_t& c : text)
      c = (c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - u'a' + u'A') : c;
    return text;
  };
  static const std::map<std::u16string, std::uint16_t> numbers{
      {u"BUTTON", kButtonClass}, {u"EDIT", kEditClass}, {u"STATIC", kStaticClass}};
  // Brings both spellings to one form before they are compared: "Static" becomes the number
  // kStaticClass with an empty text. A name outside the map, such as "msctls_progress32", stays a
  // name in upper case.
  const auto numbered = [&](const NameOrNumber& name) -> NameOrNumber {
    if (name.number)
      return name;
    const auto found = numbers.find(upper(name.text));
    return found != numbers.end() ? NameOrNumber{u"", found->second}
                                  : NameOrNumber{upper(name.text), std::nullopt};
  };
  return numbered(got) == numbered(want);
}

std::wstring ProgramPath() {
  // Widens char by char, so the path that the build passes in has to be ASCII.
  const std::string path = ORVAN_GUI_EXE;
  return std::wstring(path.begin(), path.end());
}

// Opens the program anew for each test and hands out its resources as views into the loaded
// module.
class ProgramResources : public ::testing::Test {
 protected:
  void SetUp() override {
    // Loaded as data, the program does not run and its imports are not resolved; only its
    // resources can be read.
    module_ = LoadLibraryExW(ProgramPath().c_str(), nullptr,
                             LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    ASSERT_NE(module_, nullptr) << ORVAN_GUI_EXE << ": error " << GetLastError();
  }
  void TearDown() override {
    // googletest calls TearDown even when the assertion in SetUp has failed, so the handle may
    // still be null here.
    if (module_ != nullptr)
      FreeLibrary(module_);
  }

  // The span points into the module and is valid only until TearDown frees it. A resource that is
  // not found gives an empty span, which the callers turn into a failure by parsing it or checking
  // its size.
  std::span<const std::byte> Resource(LPCWSTR type, int number) const {
    HRSRC found = FindResourceW(module_, MAKEINTRESOURCEW(number), type);
    if (found == nullptr)
      return {};
    HGLOBAL loaded = LoadResource(module_, found);
    // LockResource only returns the address, so there is nothing to unlock.
    const auto* data = static_cast<const std::byte*>(LockResource(loaded));
    return {data, SizeofResource(module_, found)};
  }

  HMODULE module_ = nullptr;
};

// The window class and style that the resource must give a control of the table.
struct Expected {
  NameOrNumber windowClass;
  std::uint32_t style;
};

// Translates the table's own style flags into the Windows bits, kind by kind. A centred push
// button with a tab stop gives WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_CENTER | BS_VCENTER =
// 0x50010F00 when both centring flags are set.
Expected ExpectedFor(const dialog::ControlSpec& spec) {
  std::uint32_t style = WS_CHILD | WS_VISIBLE;
  if (spec.style & dialog::kTabStop)
    style |= WS_TABSTOP;
  if (spec.style & dialog::kBorder)
    style |= WS_BORDER;
  // Shared by the three alignments of a static text. It adds to the style captured by reference,
  // so the tab stop and border bits set above are kept.
  const auto text = [&](std::uint32_t alignment) {
    style |= alignment | WS_GROUP;  // static texts start a group, as LTEXT and friends do
    if (spec.style & dialog::kVCenter)
      style |= SS_CENTERIMAGE;
    return Expected{{u"", kStaticClass}, style};
  };
  switch (spec.kind) {
    case ControlKind::PushButton:
      if (spec.style & dialog::kAlignCenter)
        style |= BS_CENTER;
      if (spec.style & dialog::kVCenter)
        style |= BS_VCENTER;
      // BS_PUSHBUTTON is 0, as is ES_LEFT below: they name the variant but add no bit.
      return {{u"", kButtonClass}, style | BS_PUSHBUTTON};
    case ControlKind::CheckBox:
      return {{u"", kButtonClass}, style | BS_AUTOCHECKBOX};
    case ControlKind::GroupBox:
      return {{u"", kButtonClass}, style | BS_GROUPBOX};
    case ControlKind::Edit:
      if (spec.style & dialog::kReadOnly)
        style |= ES_READONLY;
      if (spec.style & dialog::kAutoHScroll)
        style |= ES_AUTOHSCROLL;
      return {{u"", kEditClass}, style | ES_LEFT};
    case ControlKind::ProgressBar:
      if (spec.style & dialog::kSmooth)
        style |= PBS_SMOOTH;
      return {{u"msctls_progress32", std::nullopt}, style};
    // The picture is a static control too, but it gets neither WS_GROUP nor the text alignment
    // bits.
    case ControlKind::Picture:
      style |= SS_BITMAP;
      if (spec.style & dialog::kRealSizeImage)
        style |= SS_REALSIZEIMAGE;
      return {{u"Static", std::nullopt}, style};
    case ControlKind::StaticText:
      // Right alignment is looked at first and wins if both flags are set; with neither, the text
      // is left-aligned.
      if (spec.style & dialog::kAlignRight)
        return text(SS_RIGHT);
      return text((spec.style & dialog::kAlignCenter) ? SS_CENTER : SS_LEFT);
  }
  // Every case above returns, so only a kind that the switch does not list gets here.
  return {};
}

TEST_F(ProgramResources, Template102IsTheDialogsTable) {
  const auto dialog = ParseDialogTemplateEx(Resource(RT_DIALOG, 102));
  ASSERT_TRUE(dialog.has_value());
  const dialog::DialogTemplate& table = dialog::MainDialogTemplate();
  EXPECT_EQ(dialog->style,
            static_cast<std::uint32_t>(DS_SETFONT | DS_MODALFRAME | WS_POPUP | WS_VISIBLE |
                                       WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX));
  EXPECT_EQ(dialog->exStyle, static_cast<std::uint32_t>(WS_EX_APPWINDOW));
  EXPECT_EQ(dialog->cx, table.w);
  EXPECT_EQ(dialog->cy, table.h);
  EXPECT_EQ(dialog->title, Utf16(table.caption));
  EXPECT_EQ(dialog->typeface, Utf16(table.fontFace));
  EXPECT_EQ(dialog->pointSize, table.fontPoints);
  EXPECT_EQ(dialog->weight, FW_NORMAL);
  EXPECT_EQ(dialog->italic, 0);
  // A default NameOrNumber has neither text nor number, which means no menu.
  EXPECT_EQ(dialog->menu, NameOrNumber{});

  // The loop below indexes both lists with one counter, so unequal lengths must end the test here.
  ASSERT_EQ(dialog->items.size(), table.controls.size());
  for (std::size_t i = 0; i < table.controls.size(); ++i) {
    const dialog::ControlSpec& want = table.controls[i];
    // Controls are paired by position and not looked up by id, because their order in the template
    // is also the order in which Tab moves through them.
    const DialogItem& got = dialog->items[i];
    SCOPED_TRACE("control " + std::to_string(want.id) + " at position " + std::to_string(i));
    EXPECT_EQ(got.id, want.id);
    const Expected expected = ExpectedFor(want);
    // On failure this form prints both classes through PrintTo.
    EXPECT_PRED2(SameClass, got.windowClass, expected.windowClass);
    // The exclusive or leaves just the bits that differ, printed in hex.
    EXPECT_EQ(got.style, expected.style) << std::hex << (got.style ^ expected.style);
    EXPECT_EQ(got.exStyle, 0u);
    if (want.kind == ControlKind::Picture) {
      // The picture's text is the number of the bitmap it shows, the one that
      // Bitmap162Is302By85With24Bits checks.
      EXPECT_EQ(got.text, (NameOrNumber{u"", 162}));
    } else {
      EXPECT_EQ(got.text, (NameOrNumber{Utf16(want.text), std::nullopt}));
    }
    EXPECT_EQ((std::vector<int>{got.x, got.y, got.cx, got.cy}),
              (std::vector<int>{want.x, want.y, want.w, want.h}));
  }
}

TEST_F(ProgramResources, Icon157IsOne48PixelImageWith32Bits) {
  const auto group = Resource(RT_GROUP_ICON, 157);
  // A group is a header of three 16-bit values, 6 bytes, followed by 14 bytes for each image.
  ASSERT_GE(group.size(), 6u + 14u);
  std::uint16_t header[3];
  std::memcpy(header, group.data(), sizeof header);
  EXPECT_EQ(header[1], 1);  // icons
  ASSERT_EQ(header[2], 1);  // one image
  const auto* entry = group.data() + 6;
  EXPECT_EQ(static_cast<int>(entry[0]), 48);
  EXPECT_EQ(static_cast<int>(entry[1]), 48);
  std::uint16_t bitCount = 0, iconId = 0;
  // Within an entry the bit count is at offset 6 and the number of the RT_ICON resource at offset
  // 12. That number is assigned when the resources are built, so it is read here and not fixed in
  // the test.
  std::memcpy(&bitCount, entry + 6, 2);
  std::memcpy(&iconId, entry + 12, 2);
  EXPECT_EQ(bitCount, 32);

  const auto image = Resource(RT_ICON, iconId);
  ASSERT_GE(image.size(), sizeof(BITMAPINFOHEADER));
  BITMAPINFOHEADER info;
  std::memcpy(&info, image.data(), sizeof info);
  EXPECT_EQ(info.biWidth, 48);
  EXPECT_EQ(info.biHeight, 96);  // the colour and the mask rows
  EXPECT_EQ(info.biBitCount, 32);
}

TEST_F(ProgramResources, Bitmap162Is302By85With24Bits) {
  const auto bitmap = Resource(RT_BITMAP, 162);
  ASSERT_GE(bitmap.size(), sizeof(BITMAPINFOHEADER));
  BITMAPINFOHEADER info;
  std::memcpy(&info, bitmap.data(), sizeof info);
  EXPECT_EQ(info.biWidth, 302);
  EXPECT_EQ(info.biHeight, 85);
  EXPECT_EQ(info.biBitCount, 24);
  // Rows of a bitmap are padded to a multiple of four bytes: 302 * 3 = 906 becomes 909 / 4 * 4 =
  // 908. With 24 bits there is no colour table, so 85 such rows, 77180 bytes, follow the header.
  const std::size_t rowBytes = (302 * 3 + 3) / 4 * 4;
  EXPECT_GE(bitmap.size(), sizeof info + rowBytes * 85);
}

TEST_F(ProgramResources, ManifestAsksForCommonControls6TheUsersLevelAndDpiAwareness) {
  const auto manifest = Resource(RT_MANIFEST, 1);
  // The resource has no closing zero, so the string takes its length from the span.
  const std::string text(reinterpret_cast<const char*>(manifest.data()), manifest.size());
  for (const char* part :
       {"name=\"Microsoft.Windows.Common-Controls\" version=\"6.0.0.0\"", "level=\"asInvoker\"",
        ">true/pm</dpiAware>", ">PerMonitorV2, PerMonitor</dpiAwareness>"}) {
    EXPECT_NE(text.find(part), std::string::npos) << part;
  }
}

TEST_F(ProgramResources, FileAndProductVersionAre102) {
  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeW(ProgramPath().c_str(), &ignored);
  // A size of 0 means that the version information could not be found or read.
  ASSERT_GT(size, 0u);
  std::vector<std::byte> info(size);
  ASSERT_TRUE(GetFileVersionInfoW(ProgramPath().c_str(), 0, size, info.data()));
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  // The path "\" asks for the fixed block. The pointer returned leads into info, which must
  // outlive its use.
  ASSERT_TRUE(VerQueryValueW(info.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
  // The major number is in the high word and MAKELONG takes the low word first, so 1.2 is
  // MAKELONG(2, 1) = 0x00010002.
  EXPECT_EQ(fixed->dwFileVersionMS, MAKELONG(2, 1));
  EXPECT_EQ(fixed->dwProductVersionMS, MAKELONG(2, 1));
  // 040904b0 names the string table: language 0409, US English, and code page 04b0, which is 1200,
  // Unicode.
  for (const wchar_t* key : {L"\\StringFileInfo\\040904b0\\FileVersion",
                             L"\\StringFileInfo\\040904b0\\ProductVersion"}) {
    wchar_t* value = nullptr;
    ASSERT_TRUE(VerQueryValueW(info.data(), key, reinterpret_cast<void**>(&value), &length));
    // The wstring makes this compare characters and not two pointers.
    EXPECT_EQ(std::wstring(value), L"1.02");
  }
}

}  // namespace
}  // namespace orvan::win32
