/*
 * How much of a library's g_maxon the host reads before it refuses the library as
 * malformed: the record is the library's to fill, and the host follows nothing of it
 * without a bound. Plain C, so that the crafted modules of the tests are built to them.
 */
#ifndef MIRELDA_MODULE_INFO_BOUNDS_H
#define MIRELDA_MODULE_INFO_BOUNDS_H

/* Records in g_maxon's list; a list that comes back on itself is refused as it loops. */
#define MIRELDA_MODULE_RECORDS_MAX 64
/* Dependencies of one record. */
#define MIRELDA_MODULE_DEPENDENCIES_MAX 64
/* Bytes of an identifier or a dependency, its NUL included. */
#define MIRELDA_MODULE_TEXT_BYTES_MAX 256

#endif /* MIRELDA_MODULE_INFO_BOUNDS_H */
