#pragma once

// What the flash session did on each board, kept as values for a program to
// read (--json): everything its transcript says in words.

#include <optional>
#include <string>
#include <vector>

#include "bundle/catalogue.hpp"
#include "drive/drive.hpp"
#include "flash/error.hpp"
#include "flash/prepare.hpp"
#include "flash/verify.hpp"

namespace vexload::flash {

// What a post-flash step did on one board.
enum class StepStatus {
  NotRun,  // the board never got that far, or the step is not wired in
  Ran,     // the step ran; what it achieved is in its own transcript lines
};

// How a board's session ended.
enum class BoardEnd {
  PassedOver,  // the catalogue does not let it be written, or a dry run stopped before changing it
  DryRun,      // a dry run read its bootloader and said the plan
  Declined,    // the person declined the overwrite
  Failed,      // an error ended it (its `error`)
  Completed,   // written; the verdict says what it runs
};

struct WriteRecord {
  std::string file;  // the name written on the drive: "SD.UF2", "APP.UF2"
  drive::Written written;
};

struct BoardJournal {
  std::string label;                  // its USB device name
  std::optional<std::string> serial;  // as the device reported it when the run began
  std::string board;                  // the catalogue board: by USB ID, then as its bootloader confirmed
  bool in_bootloader = false;         // where it was when the run began
  // How it entered its bootloader; absent when it was already there or never got there.
  std::optional<bundle::BootEntry> entry;
  std::optional<std::string> board_id;    // INFO_UF2.TXT's Board-ID, trimmed
  std::optional<std::string> bootloader;  // INFO_UF2.TXT's title line
  std::optional<Installed> softdevice_before;
  std::optional<Installed> softdevice_after;  // after a remedy was written
  std::vector<std::string> plan;              // the plan's lines as the transcript shows them
  std::vector<WriteRecord> writes;
  std::optional<Verdict> verdict;
  StepStatus radio = StepStatus::NotRun;
  StepStatus telemetry = StepStatus::NotRun;
  StepStatus management = StepStatus::NotRun;
  BoardEnd end = BoardEnd::Failed;
  std::optional<Error> error;
};

}  // namespace vexload::flash
