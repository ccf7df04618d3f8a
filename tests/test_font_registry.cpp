/* Font slots, the font table and the font queries. */
#include <gtest/gtest.h>

#include "internal.h"
#include "test_support.h"

namespace {

TEST(FontRegistry, Placeholder)
{
    KQFontRenderHandle *pHandle = kqtest::openHandle();
    EXPECT_EQ(KQFontRenderClose(pHandle), KQStatusOk);
}

} // namespace
