#include "spool/tally.h"

#include "spool/walk.h"

void count_article(const art_entry& entry, group_rec& rec)
{
    std::uint32_t n = article_number(entry.name);
    if (n > rec.last)
        rec.last = n;
    // The first file sets the lowest number whatever it is, so no starting value can hide a
    // real lowest number.
    if (rec.arts == 0 || n < rec.first)
        rec.first = n;
    rec.size += entry.size;
    rec.arts += 1;
}

void tally_group(group_rec& rec, article_visitor visit)
{
    rec.size = 0;
    rec.arts = 0;
    rec.first = 0;
    rec.last = 0;
    walk_articles(rec, visit);
    if (rec.arts == 0)
        rec.first = 1;
}
