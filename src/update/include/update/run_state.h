// The state of one update run that the run's frame and its phases share: the outcome, the
// shared retry counter, the work plan, the progress arithmetic, the reply buffer and the
// image file. One run owns one RunState on the update thread; nothing else touches it.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string_view>

#include "image/image_file.h"
#include "ui/tool_state.h"
#include "ui/view.h"
#include "update/update_run.h"

namespace orvan {

// How a phase (or a step of the run's frame) hands control back to the run.
enum class PhaseEnd {
  Done,       // go on with the next phase
  Abort,      // outcome 0; continue at the end of the run (the failure text)
  FileError,  // the file-error exit: "File incorrect!" at once
};

inline constexpr std::size_t kReplyBufferSize = 1024;
inline constexpr std::uint8_t kMaxFailures = 5;  // the fifth consecutive failure aborts

struct RunState {
  RunState(ToolState& toolState, View& toolView, UpdateReport& runReport)
      : state(toolState), view(toolView), report(runReport) {}

  ToolState& state;
  View& view;
  UpdateReport& report;
  ImageFile image;

  int outcome = 1;  // 1 success, 0 failure
  std::uint8_t retries = 0;

  bool sendMain = true, sendSub = true, sendGps = true;
  std::uint32_t mainBlocks = 0, subBlocks = 0, gpsBlocks = 0, soundBlocks = 0;
  std::uint8_t mainSpan = 0, subSpan = 0, gpsSpan = 0, soundSpan = 0;
  std::uint32_t progressTotal = 0;
  std::uint32_t progressBase = 0;

  std::array<std::uint8_t, 3> sectionTagRead{};
  std::array<std::uint8_t, kReplyBufferSize> replyBuffer{};
  std::unique_ptr<std::uint8_t[]> loadedData;  // Sub or GPS data while its phase runs

  // Sets the status line and records the text for the report (the final "" is not kept).
  void SetStatusText(std::string_view text);
  void Position(std::uint32_t position);
  // A failed attempt of the current step: true when it was the fifth in a row.
  bool CountFailure() { return ++retries == kMaxFailures; }
  void FillReply(std::size_t count, std::uint8_t value);
};

// 10 x (blocks div 90), kept in 8 bits: the progress units a phase spends on its handshake.
std::uint8_t HandshakeSpan(std::uint32_t blocks);

}  // namespace orvan
