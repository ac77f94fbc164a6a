/*
 * Decodes an extended dialog template from raw bytes and can splice another font face into a copy
 * of it. Both public functions go through the same internal Read, which walks the bytes once with
 * a Reader and returns the decoded dialog together with the offsets of the face text and the first
 * control. Parsing hands out the dialog alone; replacing the face uses the offsets to copy the
 * bytes around the old text unchanged. Truncated input is noticed by the Reader and turned into an
 * empty result at the end.
 */
#include "dialog_resource.h"

#include <algorithm>
#include <cstring>

namespace orvan::win32 {
namespace {

constexpr std::uint32_t kSetFontStyle = 0x40;  // DS_SETFONT (DS_SHELLFONT includes it)
constexpr std::uint16_t kExtendedSignature = 0xFFFF;

// Reads the template front to back; any read past the end marks it failed.
class Reader {
 public:
  explicit Reader(std::span<const std::byte> bytes) : bytes_(bytes) {}

  // Failure is permanent: once a read has run past the end, later ones return zeros or nothing and
  // do not move. Callers can therefore read many fields and check once.
  bool ok() const { return ok_; }
  std::size_t offset() const { return offset_; }

  template <typename T>
  T Read() {
    T value{};
    if (!Has(sizeof(T)))
      return value;
    std::memcpy(&value, bytes_.data() + offset_, sizeof(T));  // little-endian, as on Windows
    offset_ += sizeof(T);
    return value;
  }

  std::u16string ReadText() {
    std::u16string text;
    // The terminator is consumed but not stored. A failed read also yields 0 and clears ok_, so
    // text without a terminator cannot loop forever.
    for (char16_t c = Read<char16_t>(); ok_ && c != 0; c = Read<char16_t>())
      text.push_back(c);
    return text;
  }

  // 0x0000: empty; 0xFFFF: a number follows; anything else starts a text.
  NameOrNumber ReadNameOrNumber() {
    NameOrNumber name;
    const auto first = Read<char16_t>();
    if (!ok_ || first == 0)
      return name;
    if (first == 0xFFFF) {
      name.number = Read<std::uint16_t>();
      return name;
    }
    // The first unit has already been consumed to tell the cases apart, so it is put back in
    // front: for "OK", first holds the O and ReadText returns the K.
    name.text.push_back(first);
    name.text += ReadText();
    return name;
  }

  std::vector<std::byte> ReadBytes(std::size_t count) {
    // The length is checked before anything is copied, so a count larger than the rest of the
    // template gives an empty result and marks the failure.
    if (!Has(count))
      return {};
    std::vector<std::byte> out(bytes_.begin() + static_cast<std::ptrdiff_t>(offset_),
                               bytes_.begin() + static_cast<std::ptrdiff_t>(offset_ + count));
    offset_ += count;
    return out;
  }

  // Controls start on a DWORD boundary; padding at the very end may be missing.
  void AlignToDword() { offset_ = std::min(bytes_.size(), (offset_ + 3) & ~std::size_t{3}); }

 private:
  bool Has(std::size_t count) {
    if (offset_ + count > bytes_.size())
      ok_ = false;
    return ok_;
  }

  std::span<const std::byte> bytes_;
  std::size_t offset_ = 0;
  bool ok_ = true;
};

// The typeface offsets stay 0 in a template without a font, so they may be used only when hasFont
// is set.
struct Layout {
  DialogTemplateEx dialog;
  std::size_t typefaceStart = 0;  // offset of the face text
  std::size_t typefaceEnd = 0;    // offset after its terminator
  std::size_t itemsStart = 0;     // offset of the first control
};

std::optional<Layout> Read(std::span<const std::byte> bytes) {
  Reader in(bytes);
  Layout layout;
  DialogTemplateEx& d = layout.dialog;
  const auto version = in.Read<std::uint16_t>();
  const auto signature = in.Read<std::uint16_t>();
  if (!in.ok() || version != 1 || signature != kExtendedSignature)
    return std::nullopt;
  d.helpId = in.Read<std::uint32_t>();
  d.exStyle = in.Read<std::uint32_t>();
  d.style = in.Read<std::uint32_t>();
  const auto count = in.Read<std::uint16_t>();
  d.x = in.Read<std::int16_t>();
  d.y = in.Read<std::int16_t>();
  d.cx = in.Read<std::int16_t>();
  d.cy = in.Read<std::int16_t>();
  d.menu = in.ReadNameOrNumber();
  d.windowClass = in.ReadNameOrNumber();
  d.title = in.ReadText();
  // The font fields are present in the bytes only with this style bit; reading them without it
  // would take control data for a font.
  d.hasFont = (d.style & kSetFontStyle) != 0;
  if (d.hasFont) {
    d.pointSize = in.Read<std::uint16_t>();
    d.weight = in.Read<std::uint16_t>();
    d.italic = in.Read<std::uint8_t>();
    d.charset = in.Read<std::uint8_t>();
    layout.typefaceStart = in.offset();
    d.typeface = in.ReadText();
    layout.typefaceEnd = in.offset();
  }
  in.AlignToDword();
  layout.itemsStart = in.offset();
  // Checking ok here stops a truncated template with a large count at its first incomplete
  // control. That control is still appended, but the check after the loop discards the whole
  // layout.
  for (std::uint16_t i = 0; i < count && in.ok(); ++i) {
    // Extra data may have any length, so each control is aligned anew, counted from the start of
    // the template.
    in.AlignToDword();
    DialogItem item;
    item.helpId = in.Read<std::uint32_t>();
    item.exStyle = in.Read<std::uint32_t>();
    item.style = in.Read<std::uint32_t>();
    item.x = in.Read<std::int16_t>();
    item.y = in.Read<std::int16_t>();
    item.cx = in.Read<std::int16_t>();
    item.cy = in.Read<std::int16_t>();
    item.id = in.Read<std::int32_t>();
    item.windowClass = in.ReadNameOrNumber();
    item.text = in.ReadNameOrNumber();
    item.extra = in.ReadBytes(in.Read<std::uint16_t>());
    d.items.push_back(std::move(item));
  }
  if (!in.ok())
    return std::nullopt;
  return layout;
}

}  // namespace

std::optional<DialogTemplateEx> ParseDialogTemplateEx(std::span<const std::byte> bytes) {
  auto layout = Read(bytes);
  if (!layout)
    return std::nullopt;
  return std::move(layout->dialog);
}

std::optional<std::vector<std::byte>> WithTypeface(std::span<const std::byte> bytes,
                                                   std::u16string_view typeface) {
  const auto layout = Read(bytes);
  if (!layout || !layout->dialog.hasFont)
    return std::nullopt;
  std::vector<std::byte> out(bytes.begin(),
                             bytes.begin() + static_cast<std::ptrdiff_t>(layout->typefaceStart));
  // The added zero is the terminator that ReadText expects; the string_view itself need not have
  // one.
  for (const char16_t c : std::u16string(typeface) + u'\0') {
    const auto* raw = reinterpret_cast<const std::byte*>(&c);
    out.insert(out.end(), raw, raw + sizeof c);
  }
  // The controls keep their offsets modulo 4, so their DWORD alignment holds.
  out.resize((out.size() + 3) & ~std::size_t{3}, std::byte{0});
  // The old face and its padding are dropped. If the face text starts at 38, "MS Shell Dlg" takes
  // 26 bytes and the controls start at 64; "Arial" takes 12, ends at 50 and is padded to 52.
  out.insert(out.end(), bytes.begin() + static_cast<std::ptrdiff_t>(layout->itemsStart),
             bytes.end());
  return out;
}

}  // namespace orvan::win32
