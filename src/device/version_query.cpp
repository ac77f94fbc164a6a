#include "device/version_query.h"

#include <string>

#include "image/image_format.h"
#include "protocol/version_text.h"
#include "serial/link.h"

namespace orvan {

namespace {

constexpr int kSearchTries = 1;
constexpr std::uint32_t kEchoTimeoutMs = 100;
constexpr ValueQueryTimeouts kVersionTimeouts{100, 100, 100};

struct Item {
  Section section;
  std::string_view command;
};

constexpr Item kItems[] = {
    {Section::Main, wire::kMainVersionQuery},
    {Section::Sub, wire::kSubVersionQuery},
    {Section::Gps, wire::kGpsVersionQuery},
};

void StoreNotRead(DeviceVersions& device, EngineEvents& events, const Item& item) {
  device.Version(item.section).Set(kVersionNotRead);
  events.OnVersionRead({item.section, std::string(kVersionNotRead), std::nullopt});
}

}  // namespace

VersionQueryResult QueryDeviceVersions(CSerialPort& port, DeviceVersions& device,
                                       EngineEvents& events) {
  // Each item is a conversation of its own, with the port closed in between: no other program
  // gets the port between them.
  PortHold hold(port);
  device.deviceModel.store(0);
  device.deviceMainModelCode.store(-1);
  bool retryUnspent = true;
  bool mainRead = false;
  // One reply and one value buffer for the whole query: a short value keeps the byte that an
  // earlier exchange left, as the device conversation expects.
  ReplyBuffer reply{};
  ValueBuffer value{};

  for (const Item& item : kItems) {
    for (;;) {
      const bool answered = BeginExchange(port, kSearchTries, kEchoTimeoutMs, reply) &&
                            QueryValue(port, item.command, kVersionTimeouts, reply, value);
      if (port.Cancelled()) {
        // The owner is ending (the dialog closes): leave the state and the view alone.
        port.Close();
        events.OnVersionQueryEnded(VersionQueryResult::Cancelled);
        return VersionQueryResult::Cancelled;
      }
      if (!answered) {
        if (retryUnspent) {
          retryUnspent = false;
          port.Close();
          continue;
        }
        StoreNotRead(device, events, item);
        port.Close();
        break;
      }
      const VersionWord word = VersionWord::Decode(value[0], value[1]);
      if (word.version == 0) {
        // A device without a valid version is not asked again for anything in this query.
        retryUnspent = false;
        StoreNotRead(device, events, item);
        port.Close();
        break;
      }
      const std::string digits = DecimalText(word.version);
      device.Version(item.section).Set(digits);
      std::optional<std::uint8_t> modelCode;
      if (item.section == Section::Main) {
        // Only the Main word names the model; the top bits of Sub and GPS are ignored.
        modelCode = word.modelCode;
        device.deviceMainModelCode.store(static_cast<std::int8_t>(word.modelCode));
        if (word.modelCode == kAuloModelCode) {
          device.deviceModel.store(kAuloModelCode);
        }
        mainRead = true;
      }
      events.OnVersionRead({item.section, digits, modelCode});
      port.Close();
      break;
    }
  }

  const VersionQueryResult result =
      mainRead ? VersionQueryResult::MainRead : VersionQueryResult::MainNotRead;
  events.OnVersionQueryEnded(result);
  return result;
}

}  // namespace orvan
