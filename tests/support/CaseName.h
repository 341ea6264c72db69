#pragma once

#include <gtest/gtest.h>

#include <string>

namespace TslTest {

// Names the cases of a parameterised test after their `name` field.
struct CaseName {
    template <typename T> std::string operator()(const ::testing::TestParamInfo<T>& info) const
    {
        return info.param.name;
    }
};

}  // namespace TslTest
