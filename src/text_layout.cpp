/* Text layout: character decoding, glyph chains and measuring. */
#include "internal.h"
