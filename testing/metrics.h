// Documents in the text exposition format, read by the format's own parsers: the Python client's
// (for Debian's /usr/bin/python3) and promtool's linter. POSIX only: both run as programs.
#pragma once

#include <string>

// Whether both parsers are installed (tools/deps installs them; a machine without them skips).
bool metrics_parsers_ready();

// What the Python client's parser made of `text`: one line per sample, in the document's order,
// "NAME GROUP LABELS VALUE", GROUP the hexadecimal of the group label's bytes (from group_hex
// where the document gives it, "-" for a sample without a group), LABELS the other labels as
// key=value joined by ",", or "-". Each family must be a gauge with help text and the prefix
// spindrel_, every name the group label shows must be valid UTF-8, and no two samples may share a
// name and labels. On any failure: "error: " and the parser's words.
std::string parse_metrics(const std::string& text);

// What `promtool check metrics` says of `text`: empty when it finds nothing wrong.
std::string promtool_check(const std::string& text);

// What `promtool check rules` says of the rule file `text`: empty when it takes it.
std::string promtool_check_rules(const std::string& text);
