#include <gtest/gtest.h>

#include "internal.h"
#include "test_support.h"
