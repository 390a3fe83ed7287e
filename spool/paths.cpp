/*
 * Defines the one shared path set, initialised from the struct's member defaults.
 */
#include "spool/paths.h"

fixed_paths paths;
