#pragma once
// Early return of a failed Result, for code that chains many store calls.

#include "common/result.hpp"

// Declares `name` as the value of a successful Result, or returns its error.
#define LAB_TRY(name, expression)                                \
  auto name##Result = (expression);                              \
  if (!name##Result) return ::velmo::fail(name##Result.error()); \
  auto& name = *name##Result

// Returns the error of a failed Result<void>.
#define LAB_CHECK(expression) \
  if (auto labChecked = (expression); !labChecked) return ::velmo::fail(labChecked.error())
