/*
 * Words each kind of flow::Error for display: catalogue, bundle and system errors pass through
 * their own message, a missing bootloader names its port, and cancellation is one fixed word.
 */
#include "flow/error.hpp"

#include <fmt/format.h>

namespace vexload::flow {

namespace {
// Joins several lambdas into one visitor, each lambda handling one alternative of the variant.
template <typename... F>
struct Overloaded : F... {
  using F::operator()...;
};
template <typename... F>
Overloaded(F...) -> Overloaded<F...>;
}  // namespace

std::string Error::message() const {
  return std::visit(Overloaded{
                        [](const Manifest& e) { return e.source.message(); },
                        [](const Io& e) { return e.source.message(); },
                        [](const NoBootloader& e) {
                          return fmt::format("the board on {} never appeared in its bootloader", e.port);
                        },
                        [](const Cancelled&) { return std::string("cancelled"); },
                    },
                    kind);
}

}  // namespace vexload::flow
