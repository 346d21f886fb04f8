/*
 * Defines the codec instantiations that records_json.h declares extern; the empty macro argument
 * leaves plain `template` lines.
 */
#include "core/records_json.h"

namespace tovik::core {

TOVIK_CORE_ALL_RECORD_CODECS()

}  // namespace tovik::core
