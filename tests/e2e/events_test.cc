// annfile dump and load --format=events end to end.
#include <string>

#include "field_support.h"

namespace {

using Events = ScratchDir;

}  // namespace
