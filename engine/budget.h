// How many files the walk may hold open: what the host still allows the process.
#pragma once

// How many more files and directories this process may hold open at once: the open-file limit
// less the ones open now. Counts at most a few thousand: above that, the walk has all it wants.
int budget_open_files();

// Makes room in the process's table of open files for `files` more than are open now, before the
// walk's threads start: a table that grows while several threads run makes the open that grows it
// wait for every CPU to pass a quiescent point, and in a virtual machine that takes long. Best
// effort: nothing is reported.
void budget_prepare(int files);
