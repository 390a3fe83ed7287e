// A group directory with every kind of entry that the walks must tell from an article.
#pragma once

#include <string>

#include "testing/temp_spool.h"

// Adds to the group directory spool/<rel>, beside its articles: a hidden article (its name
// begins with "."), a subdirectory "sub" holding an article, and where the host can make them, a
// symlink `link_name` whose target is `link_to` (a path to an article, which the link counts as),
// the dangling symlink "dangling", the symlink "zero" to a device and the FIFO "fifo". Returns
// how many links to an article it made: 1, or 0 on a host that makes no links.
int add_every_kind(temp_spool& spool, const std::string& rel, const std::string& link_name,
                   const std::string& link_to);

// The host's half: makes the links and the FIFO in directory `dir` where it can; returns
// whether it did.
bool add_host_kinds(const std::string& dir, const std::string& link_name,
                    const std::string& link_to);
