#pragma once

// --set-media: choose the carriers of every running board, or read them back,
// one line per board.

#include <expected>
#include <string>
#include <string_view>

#include "bundle/catalogue.hpp"
#include "control/commands.hpp"
#include "bus/flow_error.hpp"
#include "settings/media.hpp"
#include "app/ui.hpp"
#include "bus/usb.hpp"

namespace vexload::flow {

// The line a board's answer earns; `after_sending` tells a set from a read-back.
[[nodiscard]] std::string media_line(std::string_view label, const media::Answer& answer, bool after_sending);

// The whole exchange with one board: reads its carriers, and for a set request
// sends the profile built from the request and the board's configuration. A
// board that cannot be read is sent nothing.
[[nodiscard]] std::expected<media::Answer, sys::Error> exchange_media(envelope::Port& port,
                                                                      const media::MediaRequest& request,
                                                                      const envelope::Timings& timings = {});

// Runs the request on every running board. True when every running board
// reported its carriers.
[[nodiscard]] std::expected<bool, Error> set_media(const Catalogue& catalogue, const usb::Sysfs& sysfs,
                                                   ui::Ui& ui, const media::MediaRequest& request,
                                                   const CommandOptions& options = {});

}  // namespace vexload::flow
