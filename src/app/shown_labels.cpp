/*
 * Gives the texts of the device and file labels without drawing anything itself. Device events
 * pass through ViewEvents into a MemoryView, and the getters read the texts back from that view by
 * control id, so the wording rules stay in ViewEvents alone. File labels take a shorter path: they
 * are copied out of a check's result, and a label there may have no text.
 */
#include "app/shown_labels.h"

#include "app/controls.h"
#include "app/memory_view.h"
#include "app/view_events.h"

namespace orvan {

// Members are constructed in the order declared: view has to come before events, which is built on
// a reference to it.
struct DeviceLabels::Shown {
  MemoryView view;
  ViewEvents events{view};
};

DeviceLabels::DeviceLabels() : shown_(std::make_unique<Shown>()) {}
// Defined here because unique_ptr can delete Shown only where the type is complete.
DeviceLabels::~DeviceLabels() = default;

void DeviceLabels::OnDeviceAbsent() {
  shown_->events.OnDeviceAbsent();
}
void DeviceLabels::OnDevicePresent() {
  shown_->events.OnDevicePresent();
}
void DeviceLabels::OnVersionQueryStarting() {
  shown_->events.OnVersionQueryStarting();
}
void DeviceLabels::OnVersionRead(const VersionReading& reading) {
  shown_->events.OnVersionRead(reading);
}
void DeviceLabels::OnVersionQueryEnded(VersionQueryResult result) {
  shown_->events.OnVersionQueryEnded(result);
}

std::string DeviceLabels::Status() const {
  return shown_->view.Text(ctl::kDeviceStatus);
}
std::string DeviceLabels::Model() const {
  return shown_->view.Text(ctl::kDeviceModel);
}
std::string DeviceLabels::Main() const {
  return shown_->view.Text(ctl::kDeviceMain);
}
std::string DeviceLabels::Sub() const {
  return shown_->view.Text(ctl::kDeviceSub);
}
std::string DeviceLabels::Gps() const {
  return shown_->view.Text(ctl::kDeviceGps);
}

std::vector<ShownLabel> DeviceLabels::All() const {
  return {{ctl::kDeviceStatus, Status()},
          {ctl::kDeviceModel, Model()},
          {ctl::kDeviceMain, Main()},
          {ctl::kDeviceSub, Sub()},
          {ctl::kDeviceGps, Gps()}};
}

FileLabels FileLabels::Of(const FileCheckResult& result) {
  return {result.FinalLabel(ctl::kFileModel), result.FinalLabel(ctl::kFileMain),
          result.FinalLabel(ctl::kFileSub), result.FinalLabel(ctl::kFileGps)};
}

// Labels without a text are left out, so the result can be empty; with only main and gps set it
// holds those two, in that order.
std::vector<ShownLabel> FileLabels::Set() const {
  std::vector<ShownLabel> labels;
  const std::pair<int, const std::optional<std::string>*> all[] = {{ctl::kFileModel, &model},
                                                                   {ctl::kFileMain, &main},
                                                                   {ctl::kFileSub, &sub},
                                                                   {ctl::kFileGps, &gps}};
  for (const auto& [control, text] : all) {
    // The first * reaches the optional and asks whether it has a value; the second * below takes
    // its string.
    if (*text) {
      labels.push_back({control, **text});
    }
  }
  return labels;
}

}  // namespace orvan
