/*
 * Checks the trailers and tags of the parts to be sent before the first block goes out, so that a
 * damaged image is found while the device is still untouched. CheckTrailersBeforeSending moves the
 * image's read position from part to part and stops at the first fault; the tag of each trailer it
 * reads passes through run.tagRead to ExpectTag. WholeImageFault puts a file through the same
 * steps without a device, on a RunState of its own.
 */
#include "update/whole_image_check.h"

#include "image/image_format.h"
#include "update/header_reread.h"

namespace orvan {

namespace {

// The tag as text, bytes that are not printable ASCII as \xHH.
std::string TagText(const TrailerTag& tag) {
  std::string text;
  for (const char c : tag) {
    // Plain char may be signed: 0xE9 would turn negative and byte >> 4 would no longer be a valid
    // index. As unsigned it gives the digits 14 and 9, "E9".
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte < 0x7F) {
      text += c;
    } else {
      static constexpr char kDigits[] = "0123456789ABCDEF";
      text += "\\x";
      text += kDigits[byte >> 4];
      text += kDigits[byte & 0x0F];
    }
  }
  return text;
}

// A wrong tag is a FileError, and the sentence left in report.fileFault is what WholeImageFault
// hands back.
PhaseEnd ExpectTag(RunState& run, const TrailerTag& tag, std::string_view expected,
                   std::string_view trailer) {
  if (TagIs(tag, expected)) {
    return PhaseEnd::Done;
  }
  run.report.fileFault = std::string(trailer) + " has the tag \"" + TagText(tag) + "\", not \"" +
                         std::string(expected) + "\"";
  return PhaseEnd::FileError;
}

}  // namespace

// Sections with no extent or not marked to be sent are passed over, so the send flags must be set
// before the call.
PhaseEnd CheckTrailersBeforeSending(RunState& run) {
  const TrailerTag mainTag = run.tagRead;  // read with the header, for the Main phase
  const SectionRun& main = run.Of(Section::Main);
  if (main.extent != 0 && main.send) {
    const PhaseEnd end =
        ExpectTag(run, mainTag, SectionTag(Section::Main), TrailerName(Section::Main));
    if (end != PhaseEnd::Done) {
      return end;
    }
  }
  for (const Section section : {Section::Sub, Section::Gps}) {
    const SectionRun& planned = run.Of(section);
    if (planned.extent == 0 || !planned.send) {
      continue;
    }
    // Where the phase reads it: the last 7 bytes of the section's extent.
    run.image.SeekFromStart(run.DataOffset(section) + planned.extent - kTrailerCheckBytes);
    PhaseEnd end = CheckTrailerAtPosition(run, TrailerName(section));
    if (end == PhaseEnd::Done) {
      end = ExpectTag(run, run.tagRead, SectionTag(section), TrailerName(section));
    }
    if (end != PhaseEnd::Done) {
      return end;
    }
  }
  if (run.soundSize != 0) {
    // Here soundSize still lacks the trailer: RunPhases adds kSoundTrailerSize just before the
    // sound phase. The sum is passed on without being stored, or the trailer would be counted
    // twice later.
    run.image.SeekFromStart(
        run.SoundTrailerOffset(run.soundSize + static_cast<std::uint32_t>(kSoundTrailerSize)));
    PhaseEnd end = CheckTrailerAtPosition(run, kSoundTrailerName);
    if (end == PhaseEnd::Done) {
      end = ExpectTag(run, run.tagRead, kSoundTag, kSoundTrailerName);
    }
    if (end != PhaseEnd::Done) {
      return end;
    }
  }
  // The checks above left the tag of the last trailer in tagRead. Only the good end puts the tag
  // and the read position back; a caller that gets another result must not go on to the phases.
  run.tagRead = mainTag;
  run.image.SeekFromStart(run.layout.sectionBase);
  return PhaseEnd::Done;
}

std::optional<std::string> WholeImageFault(const std::string& path) {
  // The run's state without a run: no port is opened, no event goes anywhere.
  const RunInputs inputs;
  CSerialPort port(DefaultSerialSystem(), SystemClock());
  EngineEvents events;
  const StopRequest stop;
  UpdateReport report;
  RunState run(inputs, port, events, stop, report);
  std::string reason;
  if (!run.image.Open(path, &reason)) {
    return "cannot open the file: " + reason;
  }
  PhaseEnd end = RereadImageHeader(run);
  if (end == PhaseEnd::Done) {
    // PlanWork, which sets send from the versions, is not called here, so each section is marked
    // by hand; one left unmarked would go unchecked.
    for (SectionRun& section : run.sections) {
      section.send = true;
    }
    end = CheckTrailersBeforeSending(run);
  }
  switch (end) {
    case PhaseEnd::Done:
      return std::nullopt;
    case PhaseEnd::FileError:
      return report.fileFault;
    case PhaseEnd::Abort:
      break;
  }
  return "error while reading the file";
}

}  // namespace orvan
