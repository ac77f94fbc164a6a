#include "device/version_query.h"

#include <string>

#include "image/image_format.h"
#include "serial/link.h"
#include "ui/controls.h"
#include "ui/texts.h"
#include "ui/version_text.h"

namespace orvan {

namespace {

constexpr int kSearchTries = 1;
constexpr std::uint32_t kEchoTimeoutMs = 100;
constexpr ValueQueryTimeouts kVersionTimeouts{100, 100, 100};

using LabelSetter = void (*)(View&, const std::string&);

struct Item {
  std::string_view command;
  GuardedText ToolState::*text;
  LabelSetter show;
  bool isMain;
};

constexpr Item kItems[] = {
    {wire::kMainVersionQuery, &ToolState::deviceMainVersion, &ShowDeviceMainVersion, true},
    {wire::kSubVersionQuery, &ToolState::deviceSubVersion, &ShowDeviceSubVersion, false},
    {wire::kGpsVersionQuery, &ToolState::deviceGpsVersion, &ShowDeviceGpsVersion, false},
};

void ShowVersionOrPlaceholder(View& view, int control, const std::string& text) {
  if (text == kVersionNotRead) {
    view.SetControlText(control, text::kNoVersion);
    return;
  }
  // A text that has no display form leaves the label as it is.
  if (auto shown = VersionText(text)) {
    view.SetControlText(control, *shown);
  }
}

void StoreNotRead(ToolState& state, View& view, const Item& item) {
  (state.*item.text).Set(kVersionNotRead);
  item.show(view, std::string(kVersionNotRead));
}

}  // namespace

void ShowDeviceMainVersion(View& view, const std::string& text) {
  ShowVersionOrPlaceholder(view, ctl::kDeviceMain, text);
  if (text == kVersionNotRead) {
    view.SetControlText(ctl::kDeviceModel, text::kNoModel);
  }
}

void ShowDeviceSubVersion(View& view, const std::string& text) {
  ShowVersionOrPlaceholder(view, ctl::kDeviceSub, text);
}

void ShowDeviceGpsVersion(View& view, const std::string& text) {
  ShowVersionOrPlaceholder(view, ctl::kDeviceGps, text);
}

int QueryDeviceVersions(ToolState& state, View& view) {
  CSerialPort& port = state.port;
  // Each item is a conversation of its own, with the port closed in between: no other program
  // gets the port between them.
  PortHold hold(port);
  state.deviceModel.store(0);
  state.deviceMainModelCode.store(-1);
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
        return 0;
      }
      if (!answered) {
        if (retryUnspent) {
          retryUnspent = false;
          port.Close();
          continue;
        }
        StoreNotRead(state, view, item);
        port.Close();
        break;
      }
      const VersionWord word = VersionWord::Decode(value[0], value[1]);
      if (word.version == 0) {
        // A device without a valid version is not asked again for anything in this query.
        retryUnspent = false;
        StoreNotRead(state, view, item);
        port.Close();
        break;
      }
      const std::string digits = DecimalText(word.version);
      (state.*item.text).Set(digits);
      item.show(view, digits);
      if (item.isMain) {
        // Only the Main word names the model; the top bits of Sub and GPS are ignored.
        state.deviceMainModelCode.store(static_cast<std::int8_t>(word.modelCode));
        if (word.modelCode == kAuloModelCode) {
          view.SetControlText(ctl::kDeviceModel, text::kAuloModel);
          state.deviceModel.store(kAuloModelCode);
        } else {
          view.SetControlText(ctl::kDeviceModel, text::kUnknownModel);
        }
        mainRead = true;
      }
      port.Close();
      break;
    }
  }

  view.EnableControl(ctl::kOpen, true);
  view.EnableControl(ctl::kStart, true);
  view.EnableCloseCommand(true);
  view.SetControlText(ctl::kDeviceStatus, mainRead ? text::kDetected : text::kNotDetected);
  return mainRead ? 1 : 0;
}

}  // namespace orvan
