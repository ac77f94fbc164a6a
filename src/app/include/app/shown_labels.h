// What the dialog's labels would show, for front-ends that print it beside their own words
// (`detect --json` and `info --json` key them by the dialog's control numbers): the device's
// labels as a detection's events leave them, and the file's as the "Open" check leaves them.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/file_check.h"
#include "protocol/engine_events.h"

namespace orvan {

struct ShownLabel {
  int control;  // the dialog's control number
  std::string text;
};

// An observer of detection cycles and version queries that keeps what the dialog's device
// status, model and version labels show ("" until an event sets them, as the dialog starts).
// Threading: one thread at a time, as the events of one detection come.
class DeviceLabels : public EngineEvents {
 public:
  DeviceLabels();
  ~DeviceLabels() override;

  void OnDeviceAbsent() override;
  void OnDevicePresent() override;
  void OnVersionQueryStarting() override;
  void OnVersionRead(const VersionReading& reading) override;
  void OnVersionQueryEnded(VersionQueryResult result) override;

  std::string Status() const;
  std::string Model() const;
  std::string Main() const;
  std::string Sub() const;
  std::string Gps() const;
  // Status, model, Main, Sub, GPS, with their control numbers.
  std::vector<ShownLabel> All() const;

 private:
  struct Shown;
  std::unique_ptr<Shown> shown_;
};

// The file's model, Main, Sub and GPS labels at the end of the check; a label the check left
// unchanged has no text.
struct FileLabels {
  std::optional<std::string> model, main, sub, gps;

  static FileLabels Of(const FileCheckResult& result);
  // The labels that have a text, in that order, with their control numbers.
  std::vector<ShownLabel> Set() const;
};

}  // namespace orvan
