/* Rendering: surfaces, pixel writing, boxes and glyph chain drawing. */
#include "internal.h"
