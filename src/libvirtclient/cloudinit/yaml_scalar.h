#pragma once

// Values written into the cloud-init YAML documents.

#include <string>
#include <string_view>

namespace tovik::libvirtclient {

// The text unchanged when YAML reads it back as exactly that text (a plain
// scalar of a block mapping or sequence); otherwise a double-quoted scalar
// with JSON-style escapes. Values read as numbers, booleans, null or dates,
// with indicators, ": ", " #", surrounding spaces or control characters are
// quoted.
std::string yamlScalar(std::string_view text);

// True when a plain scalar of the text would not read back as the same text.
bool yamlNeedsQuotes(std::string_view text);

// yamlScalar for an entry of a flow sequence ("[a, b]"): plain only for
// letters, digits and ". : / _ -" (addresses), else double-quoted.
std::string yamlFlowScalar(std::string_view text);

// True when the text stands as one line of a literal block ("|") and reads
// back as itself: no line breaks or other unsafe bytes, no leading white space.
bool yamlLiteralLineSafe(std::string_view text);

}  // namespace tovik::libvirtclient
