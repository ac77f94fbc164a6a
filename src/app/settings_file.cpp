#include "app/settings_file.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <optional>
#include <system_error>
#include <vector>

#include "settings_read.h"
#include "settings_replace.h"

namespace orvan {
namespace {

namespace fs = std::filesystem;

// The line end of a file read without any line break. A write keeps CRLF where the file has it
// and otherwise takes the platform's (SettingsLineEnd).
constexpr std::string_view kNewFileLineEnd = "\n";

// The most of the file that is read. Settings are a few short lines; a larger file is no
// settings file of ours, and a key beyond the limit (or cut by it) reads as absent.
constexpr std::size_t kReadLimit = 64 * 1024;

// A UTF-8 byte-order mark that an editor put at the start: no part of the first line.
constexpr std::string_view kUtf8ByteOrderMark = "\xEF\xBB\xBF";

struct Document {
  std::vector<std::string> lines;
  std::string newline{kNewFileLineEnd};
  bool endsWithNewline = true;
  bool byteOrderMark = false;  // written back as it was found
};

bool EqualsNoCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

std::string_view Trim(std::string_view s) {
  const auto blank = [](char c) { return c == ' ' || c == '\t'; };
  while (!s.empty() && blank(s.front()))
    s.remove_prefix(1);
  while (!s.empty() && blank(s.back()))
    s.remove_suffix(1);
  return s;
}

// "[name]" (blanks around allowed) -> name.
std::optional<std::string_view> SectionName(std::string_view line) {
  line = Trim(line);
  if (line.size() < 2 || line.front() != '[')
    return std::nullopt;
  const auto close = line.find(']');
  if (close == std::string_view::npos)
    return std::nullopt;
  return Trim(line.substr(1, close - 1));
}

struct KeyValue {
  std::string_view key;
  std::string_view value;
};

std::optional<KeyValue> SplitKeyValue(std::string_view line) {
  const auto eq = line.find('=');
  if (eq == std::string_view::npos)
    return std::nullopt;
  return KeyValue{Trim(line.substr(0, eq)), Trim(line.substr(eq + 1))};
}

// A value written with blanks at its ends, or already wrapped in quotes, is quoted so that
// the reader (which trims blanks and strips one pair of quotes) gives it back unchanged.
std::string_view Unquote(std::string_view value) {
  if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
      value.back() == value.front()) {
    value = value.substr(1, value.size() - 2);
  }
  return value;
}

std::string QuoteIfNeeded(std::string_view value) {
  const bool blankEnds = !value.empty() && (Trim(value).size() != value.size());
  const bool quoted = value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
                      value.back() == value.front();
  if (!blankEnds && !quoted)
    return std::string(value);
  // Built by appending rather than with operator+ on a literal, which g++ 12 at -O3 takes for
  // an overlapping copy (a false -Wrestrict).
  std::string result;
  result.reserve(value.size() + 2);
  result += '"';
  result += value;
  result += '"';
  return result;
}

// A line break in a value would start a new key or section: the value ends at the first one.
std::string_view CutAtLineBreak(std::string_view value) {
  return value.substr(0, value.find_first_of("\r\n"));
}

// The file's text for reading: its first kReadLimit bytes, without a line cut by the limit.
// Nothing for a missing file and for what is no regular file (a FIFO, a device, a folder).
std::optional<std::string> ReadForLookup(const std::string& path) {
  auto text = ReadSettingsText(path, kReadLimit);
  if (!text)
    return std::nullopt;
  if (!text->whole) {
    const auto lastBreak = text->bytes.find_last_of('\n');
    text->bytes.resize(lastBreak == std::string::npos ? 0 : lastBreak + 1);
  }
  return std::move(text->bytes);
}

Document Parse(std::string_view content) {
  Document doc;
  if (content.starts_with(kUtf8ByteOrderMark)) {
    doc.byteOrderMark = true;
    content.remove_prefix(kUtf8ByteOrderMark.size());
  }
  if (content.find('\n') != std::string_view::npos)
    doc.newline = content.find("\r\n") != std::string_view::npos ? "\r\n" : "\n";
  std::size_t start = 0;
  while (start < content.size()) {
    auto end = content.find('\n', start);
    if (end == std::string::npos)
      end = content.size();
    std::string line(content.substr(start, end - start));
    if (!line.empty() && line.back() == '\r')
      line.pop_back();
    doc.lines.push_back(std::move(line));
    start = end + 1;
  }
  doc.endsWithNewline = content.empty() || content.back() == '\n';
  return doc;
}

std::string Serialise(const Document& doc) {
  std::string out(doc.byteOrderMark ? kUtf8ByteOrderMark : std::string_view());
  for (std::size_t i = 0; i < doc.lines.size(); ++i) {
    out += doc.lines[i];
    if (i + 1 < doc.lines.size() || doc.endsWithNewline)
      out += doc.newline;
  }
  return out;
}

// Index range [begin, end) of the lines that belong to a section, after its header line.
struct SectionRange {
  std::size_t header = 0;
  std::size_t end = 0;
};

std::optional<SectionRange> FindSection(const Document& doc, std::string_view section) {
  for (std::size_t i = 0; i < doc.lines.size(); ++i) {
    const auto name = SectionName(doc.lines[i]);
    if (!name || !EqualsNoCase(*name, section))
      continue;
    std::size_t end = i + 1;
    while (end < doc.lines.size() && !SectionName(doc.lines[end]))
      ++end;
    return SectionRange{i, end};
  }
  return std::nullopt;
}

std::optional<std::size_t> FindKey(const Document& doc, const SectionRange& range,
                                   std::string_view key) {
  for (std::size_t i = range.header + 1; i < range.end; ++i) {
    const auto kv = SplitKeyValue(doc.lines[i]);
    if (kv && EqualsNoCase(kv->key, key))
      return i;
  }
  return std::nullopt;
}

std::optional<std::string> Lookup(const std::string& path, std::string_view section,
                                  std::string_view key) {
  const auto content = ReadForLookup(path);
  if (!content)
    return std::nullopt;
  const Document doc = Parse(*content);
  const auto range = FindSection(doc, section);
  if (!range)
    return std::nullopt;
  const auto line = FindKey(doc, *range, key);
  if (!line)
    return std::nullopt;
  return std::string(Unquote(SplitKeyValue(doc.lines[*line])->value));
}

// The file a path names, through any symbolic links (a link to a file that does not exist
// yet names that file); nothing for a loop of links.
std::optional<fs::path> ResolveLinks(fs::path path) {
  constexpr int kMaxLinks = 40;
  for (int i = 0; i < kMaxLinks; ++i) {
    std::error_code error;
    if (!fs::is_symlink(path, error)) {
      return path;
    }
    const fs::path target = fs::read_symlink(path, error);
    if (error) {
      return std::nullopt;
    }
    path = target.is_absolute() ? target : path.parent_path() / target;
  }
  return std::nullopt;
}

// "<file>.tmp<process id>-<count>": the temporary file of a write in progress.
constexpr std::string_view kTemporaryMark = ".tmp";

std::string TemporaryName(const std::string& file) {
  static std::atomic<unsigned> counter{0};
  return file + std::string(kTemporaryMark) + std::to_string(CurrentProcessId()) + "-" +
         std::to_string(counter.fetch_add(1));
}

// The process id in a temporary file's name, when `name` is one of `fileName`'s; 0 for an id
// too large for a process.
std::optional<long> TemporaryOwner(std::string_view name, std::string_view fileName) {
  if (name.size() <= fileName.size() + kTemporaryMark.size() || !name.starts_with(fileName) ||
      name.substr(fileName.size(), kTemporaryMark.size()) != kTemporaryMark) {
    return std::nullopt;
  }
  name.remove_prefix(fileName.size() + kTemporaryMark.size());
  const auto dash = name.find('-');
  const auto digits = [](std::string_view text) {
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
  };
  if (dash == std::string_view::npos || !digits(name.substr(0, dash)) ||
      !digits(name.substr(dash + 1))) {
    return std::nullopt;
  }
  long id = 0;
  for (const char c : name.substr(0, dash)) {
    if (id > std::numeric_limits<std::int32_t>::max() / 10) {
      return 0;
    }
    id = id * 10 + (c - '0');
  }
  return id;
}

void RemoveDeadTemporaries(const fs::path& file) {
  const std::string fileName = file.filename().string();
  const fs::path folder = file.has_parent_path() ? file.parent_path() : fs::path(".");
  std::error_code error;
  for (fs::directory_iterator entry(folder, error), end; !error && entry != end;
       entry.increment(error)) {
    const auto owner = TemporaryOwner(entry->path().filename().string(), fileName);
    if (owner && !ProcessIsRunning(*owner)) {
      std::error_code ignored;
      fs::remove(entry->path(), ignored);
    }
  }
}

// Replaces the file (through links, the file they name) with the content, atomically.
bool ReplaceAtomically(const std::string& path, const std::string& content) {
  const auto target = ResolveLinks(path);
  if (!target) {
    return false;
  }
  const std::string file = target->string();
  return ReplaceWithContent(file, TemporaryName(file), content);
}

// The document with each key set in the section (added at its end, or in a new section).
void SetKeys(Document& doc, std::string_view section,
             std::initializer_list<SettingsFile::KeyValue> values) {
  for (const auto& [key, value] : values) {
    const std::string line = std::string(key) + "=" + QuoteIfNeeded(CutAtLineBreak(value));
    if (const auto range = FindSection(doc, section)) {
      if (const auto existing = FindKey(doc, *range, key)) {
        doc.lines[*existing] = line;
      } else {
        // After the section's last non-blank line, so a blank separator line stays below it.
        std::size_t at = range->end;
        while (at > range->header + 1 && Trim(doc.lines[at - 1]).empty())
          --at;
        doc.lines.insert(doc.lines.begin() + static_cast<std::ptrdiff_t>(at), line);
      }
    } else {
      std::string header(1, '[');
      header += section;
      header += ']';
      doc.lines.push_back(std::move(header));
      doc.lines.push_back(line);
    }
  }
  doc.endsWithNewline = true;
}

}  // namespace

bool SettingsFile::EnsureExists() const {
  std::error_code error;
  if (std::filesystem::exists(path_, error))
    return true;
  // Append mode creates a missing file and never truncates one that appeared meanwhile.
  std::FILE* file = std::fopen(path_.c_str(), "ab");
  if (file == nullptr)
    return false;
  std::fclose(file);
  return true;
}

std::string SettingsFile::GetString(std::string_view section, std::string_view key,
                                    std::string_view defaultValue, std::size_t maxChars) const {
  const auto found = Lookup(path_, section, key);
  std::string value = found ? *found : std::string(defaultValue);
  if (value.size() > maxChars)
    value.resize(maxChars);
  return value;
}

std::int32_t SettingsFile::GetInt(std::string_view section, std::string_view key,
                                  std::int32_t defaultValue) const {
  const auto found = Lookup(path_, section, key);
  if (!found)
    return defaultValue;
  // Leading sign and decimal digits; anything else ends the number ("12abc" -> 12, "x" -> 0).
  std::string_view text = *found;
  bool negative = false;
  if (!text.empty() && (text.front() == '-' || text.front() == '+')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  constexpr std::int64_t kMax = std::numeric_limits<std::int32_t>::max();
  std::int64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9')
      break;
    value = value * 10 + (c - '0');
    if (value > kMax)
      break;
  }
  value = std::min(value, kMax);
  return static_cast<std::int32_t>(negative ? -value : value);
}

bool SettingsFile::WriteString(std::string_view section, std::string_view key,
                               std::string_view value) const {
  return WriteStrings(section, {{key, value}});
}

bool SettingsFile::WriteStrings(std::string_view section,
                                std::initializer_list<KeyValue> values) const {
  // Names come from the program; one with a line break, '=' or ']' could not be read back.
  const auto badKey = [](const KeyValue& entry) {
    return entry.first.empty() || entry.first.find_first_of("\r\n=") != std::string_view::npos;
  };
  if (section.empty() || section.find_first_of("\r\n]") != std::string_view::npos ||
      std::any_of(values.begin(), values.end(), badKey)) {
    return false;
  }
  // The whole file is kept on write, so one larger than the reader's limit is left as it is
  // (the write fails); what is no regular file reads as missing and its replace fails.
  const auto content = ReadSettingsText(path_, kReadLimit);
  if (content && !content->whole)
    return false;
  Document doc = Parse(content ? content->bytes : std::string());
  // A file that has CRLF keeps them; any other takes the platform's line end, so a file
  // with LF line ends becomes CRLF on its first write on Windows.
  if (doc.newline != "\r\n")
    doc.newline = std::string(SettingsLineEnd());
  SetKeys(doc, section, values);
  return ReplaceAtomically(path_, Serialise(doc));
}

void SettingsFile::RemoveLeftoverTemporaries() const {
  // Beside the file, and beside a linked file (where writes put them).
  RemoveDeadTemporaries(path_);
  const auto target = ResolveLinks(path_);
  if (target && *target != fs::path(path_)) {
    RemoveDeadTemporaries(*target);
  }
}

}  // namespace orvan
