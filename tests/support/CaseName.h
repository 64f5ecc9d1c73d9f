#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <string_view>

namespace kp::test {

// A text as a test name: letters, digits and underscores only, since ctest and --gtest_filter
// take the name apart on anything else. Runs of other bytes become one underscore; an empty text
// (or one printed as "") is "Empty", and one with nothing left is named by its place in the table.
inline std::string caseName(std::string_view text, std::size_t index) {
    std::string name;
    bool gap = false;
    for (const char c : text) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
            if (gap && !name.empty()) {
                name.push_back('_');
            }
            name.push_back(c);
            gap = false;
        } else {
            gap = true;
        }
    }
    if (!name.empty()) {
        return name;
    }
    return text.empty() || text == "\"\"" ? "Empty" : "Case" + std::to_string(index);
}

// Names each case of a table, so that ctest lists "Table/DecodeTest.CleansReadsPriority/ConsoleTestDatagram"
// instead of the case's index or a dump of its bytes: by the case's `name` where it has one, else by
// what gtest prints of it (its PrintTo, or the text or number itself):
//   INSTANTIATE_TEST_SUITE_P(Table, DecodeTest, ::testing::Values(...), test::NameOf{});
struct NameOf {
    template <typename Case> std::string operator()(const ::testing::TestParamInfo<Case>& info) const {
        if constexpr (requires { std::string_view(info.param.name); }) {
            return caseName(info.param.name, info.index);
        } else {
            return caseName(::testing::PrintToString(info.param), info.index);
        }
    }
};

} // namespace kp::test
