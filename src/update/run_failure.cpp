#include "update/run_failure.h"

#include "serial/protocol.h"

namespace orvan {

namespace {

PhaseEnd Record(RunState& run, FailedStep step, std::optional<DeviceDid> device,
                std::optional<std::uint32_t> block) {
  // A run gives up in a phase, the one that began last; before the first there is no place.
  if (!run.lastPhase) {
    return PhaseEnd::Abort;
  }
  run.report.failure =
      RunFailure{.phase = *run.lastPhase, .step = step, .block = block, .device = device};
  return PhaseEnd::Abort;
}

}  // namespace

PhaseEnd GiveUp(RunState& run, FailedStep step, std::optional<std::uint32_t> block) {
  const CSerialPort& port = run.port;
  DeviceDid did = DeviceDid::WrongAnswer;
  if (port.ReceivedCount() == run.heardMark) {
    did = DeviceDid::NoAnswer;
  } else if (port.LastReceived() == wire::kNak) {
    did = DeviceDid::Nak;
  }
  return Record(run, step, did, block);
}

PhaseEnd GiveUpOwn(RunState& run, FailedStep step) {
  return Record(run, step, std::nullopt, std::nullopt);
}

PhaseEnd GiveUpOpening(RunState& run, std::optional<OpeningStep> reached) {
  const CSerialPort& port = run.port;
  if (!reached) {
    return Record(run, FailedStep::Search,
                  port.LastSearch().OnlyPortsInUse() ? DeviceDid::PortInUse : DeviceDid::NotFound,
                  std::nullopt);
  }
  // The open is not checked on the wire; a port that went away is not open after it.
  if (!port.IsOpen()) {
    return Record(run, FailedStep::Open, DeviceDid::PortLost, std::nullopt);
  }
  return GiveUp(run, FailedStep::SynEcho);
}

}  // namespace orvan
