// A stop requested of an update run (ToolState::RequestStop, what the command line does on
// Ctrl-C): the run ends at the next block or step, as interrupted, neither completed nor failed:
// no message, the controls back, the port closed, and the report names what the device got.
// The stop is requested from the view at a point of the run, so the point is exact.
#include <gtest/gtest.h>

#include <functional>
#include <optional>

#include "app/controls.h"
#include "protocol/texts.h"
#include "update_fixture.h"

namespace orvan::test {
namespace {

// Asks for the stop from the update thread when `when` says so.
class StoppingView : public RecordingView {
 public:
  StoppingView(ToolState& state, std::function<bool(const ViewCall&)> when)
      : state_(state), when_(std::move(when)) {}

  void SetControlText(int control, std::string_view text) override {
    RecordingView::SetControlText(control, text);
    Check({.kind = ViewCall::Kind::SetText, .control = control, .text = std::string(text)});
  }
  void SetProgressPos(std::int32_t position) override {
    RecordingView::SetProgressPos(position);
    Check({.kind = ViewCall::Kind::ProgressPos, .low = position});
  }

 private:
  void Check(const ViewCall& call) {
    if (when_ && when_(call)) {
      state_.RequestStop();
      when_ = nullptr;
    }
  }

  ToolState& state_;
  std::function<bool(const ViewCall&)> when_;
};

// True at the status text `phase`.
std::function<bool(const ViewCall&)> AtPhase(std::string_view phase) {
  return [phase](const ViewCall& call) {
    return call.kind == ViewCall::Kind::SetText && call.control == ctl::kStatusLine &&
           call.text == phase;
  };
}

// True once the phase's bar has moved one unit past where it began: its second block was
// acknowledged.
std::function<bool(const ViewCall&)> AfterSecondBlockOf(std::string_view phase) {
  return [phase, in = false, first = std::optional<std::int32_t>()](const ViewCall& call) mutable {
    if (call.kind == ViewCall::Kind::SetText && call.control == ctl::kStatusLine) {
      in = call.text == phase;
    }
    if (!in || call.kind != ViewCall::Kind::ProgressPos) {
      return false;
    }
    first = first.value_or(call.low);
    return call.low == *first + 1;
  };
}

using RunStopTest = UpdateTest;

TEST_F(RunStopTest, StopsAtTheNextSafePointAndReportsWhatWasSent) {
  ImageSpec spec;
  spec.main = PatternSection(1000, 105, 1);
  spec.sub = PatternSection(3000, 105, 2);  // six blocks
  spec.gps = PatternSection(300, 105, 3);
  spec.sound = MakeSoundData(2048, 105);
  UseImage(spec);

  const struct {
    const char* name;
    std::function<bool(const ViewCall&)> when;  // none: before the Start click
    std::vector<std::string> sent, sentWhole, notSent;
    std::string stoppedIn;
    std::vector<std::string> uploads;  // "KSU" taken whole, "KRU(2)" two blocks of it taken
  } cases[] = {
      {"before the start", nullptr, {}, {}, {"main", "sub", "gps", "sound"}, "", {}},
      {"as Sub begins",
       AtPhase(text::kStatusSub),
       {"main"},
       {"main"},
       {"sub", "gps", "sound"},
       "sub",
       {"KSU"}},
      {"after the second block of Sub",
       AfterSecondBlockOf(text::kStatusSub),
       {"main", "sub"},
       {"main"},
       {"gps", "sound"},
       "sub",
       {"KSU", "KRU(2)"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    state_ = std::make_unique<ToolState>();
    UseImage(spec);
    StartDevice(sim::SimConfig{});
    StoppingView view(*state_, c.when);
    if (!c.when) {
      state_->RequestStop();
    }
    UpdateRunner runner(*state_, view);
    ASSERT_TRUE(runner.OnStartFwUpdate());
    const UpdateReport report = runner.Wait().value_or(UpdateReport{});

    EXPECT_EQ(report.result, UpdateReport::Result::Interrupted);
    EXPECT_EQ(PartNames(report.sent), c.sent);
    EXPECT_EQ(PartNames(report.sentWhole), c.sentWhole);
    EXPECT_EQ(PartNames(report.notSent), c.notSent);
    EXPECT_EQ(report.stoppedIn ? std::string(PartName(*report.stoppedIn)) : "", c.stoppedIn);
    std::vector<std::string> uploads;
    for (const sim::ReceivedUpload& upload : device_->Uploads()) {
      uploads.push_back(upload.endAcknowledged && upload.matchesImage
                            ? upload.command
                            : upload.command + "(" + std::to_string(upload.data.size() / 512) +
                                  ")");
    }
    EXPECT_EQ(uploads, c.uploads);
    EXPECT_EQ(device_->Stats().tornBlocks, 0U);

    // An end as any other, without a message: the controls back, the port let go.
    EXPECT_TRUE(view.Messages().empty());
    EXPECT_TRUE(view.Enabled(ctl::kStart));
    EXPECT_TRUE(view.Enabled(ctl::kOpen));
    EXPECT_TRUE(view.CloseEnabled());
    EXPECT_FALSE(state_->port.IsOpen());
    EXPECT_FALSE(state_->port.HoldsPort());
    EXPECT_EQ(state_->updateRunning.load(), 0);
    device_->Stop();
  }
}

}  // namespace
}  // namespace orvan::test
