// The group tally: size, count and lowest and highest article numbers of one group.
#pragma once

#include "spool/records.h"

// The tally's article visitor: folds one file's number and size into rec.
void count_article(const art_entry& entry, group_rec& rec);

// Sets rec.size, rec.arts, rec.first and rec.last from the files in rec.path. A group with no
// article files gets size 0, arts 0, first 1 and last 0. A command that does more with each file
// gives its own visitor, which folds the file in with count_article.
void tally_group(group_rec& rec, article_visitor visit = count_article);
