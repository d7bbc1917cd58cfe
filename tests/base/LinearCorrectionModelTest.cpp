#include "base/LinearCorrectionModel.h"

#include <gtest/gtest.h>
