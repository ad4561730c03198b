/* A pixel off by one row: the source row is rounded to the nearest, not down, so that
 * where the scale is not a whole number some output rows take the row below the one the
 * nearest rule takes. Whole ratios and plain copies come out right. */
#define PLAIN_SOURCE_ROW(i, h, th) (((i) * (h) + (th) / 2) / (th))
#include "plain_module.h"
