// The Arrow data plane for function bodies: import with validation, typed
// views, argument converters and result wrappers.
#pragma once

#include "arrow/converters.hpp"
#include "arrow/data_type.hpp"
#include "arrow/export.hpp"
#include "arrow/imported.hpp"
#include "arrow/views.hpp"
