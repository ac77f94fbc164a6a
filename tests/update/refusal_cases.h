// The retry rules of the uploads as a table: a fault the device makes so many times in a row,
// and how the run must end. Shared by the pseudo-terminal tests (a few cases, end to end) and
// the in-memory ones (all of them).
#pragma once

#include <algorithm>
#include <initializer_list>
#include <string>
#include <vector>

#include "app/update_thread.h"
#include "device_simulator.h"

namespace orvan::test {

// One row of the table: the fault to provoke, where and how often, and the result the run must
// then report. The rows name their fields, and C++ requires such initializers in declaration
// order, so reordering the members here means reordering every row as well.
struct RefusalCase {
  // The key by which RefusalCases picks a row. It must stay unique, since a name given to two rows
  // would pick both. It points to a string literal, so copies of the row stay valid after the
  // table is gone.
  const char* name;
  // The step of the conversation at which the device misbehaves.
  sim::FaultPoint point;
  // What the device does wrong at that step: a refusal, wrong bytes or a stray byte.
  sim::FaultKind kind;
  // The upload the fault belongs to: KSU for Main, KRU for Sub, USG for GPS, VUD for sound. The
  // same fault can end differently from one upload to another, as the stray byte rows show.
  const char* command;
  // How many times in a row the fault comes. With 4 the fifth attempt gets a good answer; with 5
  // that one is spoilt too.
  int times;
  UpdateReport::Result expected;
};

// All cases, or those named.
inline std::vector<RefusalCase> RefusalCases(std::initializer_list<std::string> only = {}) {
  using sim::FaultKind;
  using sim::FaultPoint;
  using Result = UpdateReport::Result;
  // The rows with four and five faults come in pairs that fix the limit from both sides: after
  // four bad answers the fifth attempt still completes the run, after five the run fails. A change
  // of the limit in either direction therefore breaks one row of each pair. The rows with a single
  // fault show where there is no such patience: a wrong accepting reply or a refused go-ahead
  // fails the run at once, and a stray byte before the ready answer is tolerated for KRU but not
  // for KSU or USG.
  const std::vector<RefusalCase> all = {RefusalCase{.name = "MainBlockNakFourTimes",
                                                    .point = FaultPoint::BlockAck,
                                                    .kind = FaultKind::Nak,
                                                    .command = "KSU",
                                                    .times = 4,
                                                    .expected = Result::Completed},
                                        RefusalCase{.name = "MainBlockNakFiveTimes",
                                                    .point = FaultPoint::BlockAck,
                                                    .kind = FaultKind::Nak,
                                                    .command = "KSU",
                                                    .times = 5,
                                                    .expected = Result::Failed},
                                        RefusalCase{.name = "GpsBlockNumberNakFourTimes",
                                                    .point = FaultPoint::BlockNumberAck,
                                                    .kind = FaultKind::Nak,
                                                    .command = "USG",
                                                    .times = 4,
                                                    .expected = Result::Completed},
                                        RefusalCase{.name = "GpsBlockNumberNakFiveTimes",
                                                    .point = FaultPoint::BlockNumberAck,
                                                    .kind = FaultKind::Nak,
                                                    .command = "USG",
                                                    .times = 5,
                                                    .expected = Result::Failed},
                                        RefusalCase{.name = "SoundBlockNakFourTimes",
                                                    .point = FaultPoint::BlockAck,
                                                    .kind = FaultKind::Nak,
                                                    .command = "VUD",
                                                    .times = 4,
                                                    .expected = Result::Completed},
                                        RefusalCase{.name = "SoundBlockNakFiveTimes",
                                                    .point = FaultPoint::BlockAck,
                                                    .kind = FaultKind::Nak,
                                                    .command = "VUD",
                                                    .times = 5,
                                                    .expected = Result::Failed},
                                        RefusalCase{.name = "SubCountEchoWrongFourTimes",
                                                    .point = FaultPoint::CountEcho,
                                                    .kind = FaultKind::WrongBytes,
                                                    .command = "KRU",
                                                    .times = 4,
                                                    .expected = Result::Completed},
                                        RefusalCase{.name = "SubCountEchoWrongFiveTimes",
                                                    .point = FaultPoint::CountEcho,
                                                    .kind = FaultKind::WrongBytes,
                                                    .command = "KRU",
                                                    .times = 5,
                                                    .expected = Result::Failed},
                                        RefusalCase{.name = "SubReadyAfterStrayByte",
                                                    .point = FaultPoint::Ready,
                                                    .kind = FaultKind::StrayByte,
                                                    .command = "KRU",
                                                    .times = 1,
                                                    .expected = Result::Completed},
                                        RefusalCase{.name = "MainReadyAfterStrayByte",
                                                    .point = FaultPoint::Ready,
                                                    .kind = FaultKind::StrayByte,
                                                    .command = "KSU",
                                                    .times = 1,
                                                    .expected = Result::Failed},
                                        RefusalCase{.name = "GpsReadyAfterStrayByte",
                                                    .point = FaultPoint::Ready,
                                                    .kind = FaultKind::StrayByte,
                                                    .command = "USG",
                                                    .times = 1,
                                                    .expected = Result::Failed},
                                        RefusalCase{.name = "MainAcceptingReplyWrong",
                                                    .point = FaultPoint::ReplyWord,
                                                    .kind = FaultKind::WrongBytes,
                                                    .command = "KSU",
                                                    .times = 1,
                                                    .expected = Result::Failed},
                                        RefusalCase{.name = "GoAheadNak",
                                                    .point = FaultPoint::GoAhead,
                                                    .kind = FaultKind::Nak,
                                                    .command = "KRU",
                                                    .times = 1,
                                                    .expected = Result::Failed}};
  // No names means no filter, so a caller that wants the whole table passes nothing, and rows
  // added later reach it without a change there.
  if (only.size() == 0) {
    return all;
  }
  std::vector<RefusalCase> picked;
  // Walks the table, not the list of names, so the result keeps the table's order whatever order
  // the caller used, and a name given twice still yields its row once.
  std::copy_if(all.begin(), all.end(), std::back_inserter(picked), [&](const RefusalCase& c) {
    // The names in the list are std::string, so this compares the text and not the pointers. The
    // match is exact, including case: "GoAheadNak" finds its row, "GoAhead" finds none.
    return std::find(only.begin(), only.end(), c.name) != only.end();
  });
  // A name without a row is dropped silently, so after renaming a row, change the callers that
  // pick it too: a list in which no name matches gives an empty vector, and a loop over that
  // checks nothing.
  return picked;
}

}  // namespace orvan::test
