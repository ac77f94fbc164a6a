// Simulated devices for the tests that run many of them through the command line: one started
// for an image (with faults, if any), and what it took of each upload.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "device_simulator.h"

namespace orvan::test {

// A simulator that expects `image` and injects `faults`, started (a failure to start fails the
// test that asked for it).
inline std::unique_ptr<sim::DeviceSimulator> StartDevice(const std::string& image,
                                                         std::vector<sim::Fault> faults = {}) {
  sim::SimConfig config;
  config.expectedImagePath = image;
  config.faults = std::move(faults);
  auto device = std::make_unique<sim::DeviceSimulator>(config);
  std::string error;
  EXPECT_TRUE(device->Start(&error)) << error;
  return device;
}

// The uploads a device took whole ("KSU", ...), and "KRU(cut)" for one it did not see end.
inline std::vector<std::string> Uploads(const sim::DeviceSimulator& device) {
  std::vector<std::string> uploads;
  for (const sim::ReceivedUpload& upload : device.Uploads()) {
    const bool whole = upload.endAcknowledged && upload.checkedAgainstImage && upload.matchesImage;
    uploads.push_back(upload.command + (whole ? "" : "(cut)"));
  }
  return uploads;
}

}  // namespace orvan::test
