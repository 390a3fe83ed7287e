// How many files the walk may hold open: what the host still allows the process.
#pragma once

// How many more files and directories this process may hold open at once: the open-file limit
// less the ones open now. Counts at most a few thousand: above that, the walk has all it wants.
int budget_open_files();
