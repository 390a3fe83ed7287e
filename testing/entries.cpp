/*
 * Adds a hidden file, a subdirectory holding an article and the host's own kinds; the result, 1 or
 * 0, lets callers adjust their expected counts.
 */
#include "testing/entries.h"

int add_every_kind(temp_spool& spool, const std::string& rel, const std::string& link_name,
                   const std::string& link_to)
{
    spool.add_article(rel, ".hidden", "Message-ID: <hidden>\n");
    spool.add_article(rel + "/sub", "1", "Message-ID: <sub>\n");
    return add_host_kinds(spool.host(rel), link_name, link_to) ? 1 : 0;
}
