/* SPDX-License-Identifier: MIT */
/* Compiled as C11: the public header must stay plain C. */
#include "kqfontrender.h"

KQStatus headerCompilesAsC(void);
KQStatus headerCompilesAsC(void)
{
    KQFontRenderProfile profile;
    return KQFontRenderInitProfile(&profile);
}
