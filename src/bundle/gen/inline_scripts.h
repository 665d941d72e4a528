// Finding the inline scripts of an HTML document, whose hashes the security
// policy must list for the browser to run them. A script element counts when
// it has no src attribute; its text is what the browser hashes: the raw bytes
// between the start and end tag, with line breaks normalised to "\n" and NUL
// replaced by U+FFFD as the HTML parser does before a script sees its text.
//
// The scanner follows the tokenizer where it matters for our documents:
// comments hide tags, attribute values may be quoted and contain ">", tag and
// attribute names ignore letter case, a script ends at the first "</script"
// followed by white space, "/" or ">", and a script cut off by the end of the
// file never runs. The rarely used escaped form ("<!--" inside a script that
// holds another "<script") is not modelled.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace trellik::bundle::gen {

// The texts of the document's inline scripts, in document order.
std::vector<std::string> inline_scripts(std::string_view html);

}  // namespace trellik::bundle::gen
