#pragma once

#include <expected>
#include <utility>

// GCC 12's std::expected has no and_then/transform. VEXLOAD_TRY(var, expr)
// evaluates `expr` (an expected), returns its error from the enclosing
// function when it holds one, and otherwise binds the value to `var`.
// The macros name a declaration (`var`) and a fresh variable (`tmp`), which
// cannot be parenthesised; `expr` is.
// NOLINTBEGIN(bugprone-macro-parentheses)
#define VEXLOAD_TRY_CONCAT_INNER(a, b) a##b
#define VEXLOAD_TRY_CONCAT(a, b) VEXLOAD_TRY_CONCAT_INNER(a, b)
#define VEXLOAD_TRY(var, expr) VEXLOAD_TRY_IMPL(var, expr, VEXLOAD_TRY_CONCAT(vexload_try_, __LINE__))
#define VEXLOAD_TRY_IMPL(var, expr, tmp)                                \
  auto tmp = (expr);                                                    \
  if (!tmp.has_value()) return std::unexpected(std::move(tmp).error()); \
  var = std::move(tmp).value()

// VEXLOAD_TRY_VOID(expr) for an expected<void, E>.
#define VEXLOAD_TRY_VOID(expr) VEXLOAD_TRY_VOID_IMPL(expr, VEXLOAD_TRY_CONCAT(vexload_try_, __LINE__))
#define VEXLOAD_TRY_VOID_IMPL(expr, tmp) \
  auto tmp = (expr);                     \
  if (!tmp.has_value()) return std::unexpected(std::move(tmp).error())
// NOLINTEND(bugprone-macro-parentheses)
