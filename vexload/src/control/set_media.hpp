#pragma once

// --set-media: choose the carriers of every running board, or read them back,
// one line per board.

#include <expected>
#include <string>
#include <string_view>

#include "bundle/catalogue.hpp"
#include "bus/usb.hpp"
#include "control/commands.hpp"
#include "control/exchange.hpp"
#include "control/wording.hpp"
#include "settings/media.hpp"
#include "ui/ui.hpp"

namespace vexload::control {

// What a board said about its carriers: its report, or why there is none.
using MediaOutcome = control::Structured<settings::media::MediaState>;

// What --set-media says; the lines of a board's report name {running},
// {configured} and {note}.
extern const Wording kMediaWording;

// Reads the board's carriers: probes, and asks when the board lists the media
// query.
[[nodiscard]] std::expected<MediaOutcome, sys::Error> query_media(control::Port& port,
                                                                  const control::Timings& timings = {});
// Stores `profile` on the board: probes, and sends it when the board lists the
// media profile frame. Only a report showing `profile` as configured answers.
[[nodiscard]] std::expected<MediaOutcome, sys::Error> send_configured(
    control::Port& port, const settings::media::MediaProfile& profile, const control::Timings& timings = {});

// The line a board's answer earns; `after_sending` tells a set from a read-back.
[[nodiscard]] std::string media_line(std::string_view label, const MediaOutcome& answer, bool after_sending);

// The whole exchange with one board: reads its carriers, and for a set request
// sends the profile built from the request and the board's configuration. A
// board that cannot be read is sent nothing.
[[nodiscard]] std::expected<MediaOutcome, sys::Error> exchange_media(
    control::Port& port, const settings::media::MediaRequest& request, const control::Timings& timings = {});

// Runs the request on every running board. True when every running board
// reported its carriers.
[[nodiscard]] std::expected<bool, sys::Error> set_media(const bundle::Catalogue& catalogue,
                                                        const bus::usb::Sysfs& sysfs, ui::Ui& ui,
                                                        const settings::media::MediaRequest& request,
                                                        const CommandOptions& options = {});

}  // namespace vexload::control
