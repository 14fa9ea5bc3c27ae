#include "tovari/HIDKeyMap.h"

#include "Printers.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <set>
#include <thread>
#include <vector>

namespace tovari {
namespace {

// The table by groups: first usage of a run and the virtual key codes of its usages in order.
const struct {
    std::int64_t firstUsage;
    std::vector<std::uint16_t> keyCodes;
} kGroups[] = {
    {4, {0, 11, 8, 2, 14, 3, 5, 4, 34, 38, 40, 37, 46, 45, 31, 35, 12, 15, 1, 17, 32, 9, 13, 7, 16, 6}},
    {30, {18, 19, 20, 21, 23, 22, 26, 28, 25, 29}},
    {40, {36, 53, 51, 48, 49}},
    {45, {27, 24, 33, 30}},
    {49, {42, 42}},
    {51, {41, 39, 50, 43, 47, 44, 57}},
    {58, {122, 120, 99, 118, 96, 97, 98, 100, 101, 109, 103, 111}},
    {70, {105, 107, 113}},
    {73, {114, 115, 116, 117, 119, 121}},
    {79, {124, 123, 125, 126}},
    {83, {71, 75, 67, 78, 69, 76}},
    {89, {83, 84, 85, 86, 87, 88, 89, 91, 92, 82, 65}},
    {100, {10}},
    {103, {81}},
    {135, {94}},
    {137, {93}},
    {144, {104, 102}},
    {224, {59, 56, 58, 55, 62, 60, 61, 54}},
};

TEST(HIDKeyMap, HoldsExactlyTheTable)
{
    std::set<std::int64_t> listed;
    for (const auto& group : kGroups) {
        for (std::size_t i = 0; i < group.keyCodes.size(); ++i) {
            const std::int64_t usage = group.firstUsage + static_cast<std::int64_t>(i);
            EXPECT_EQ(HIDKeyMap::macVirtualKey(usage), group.keyCodes[i]) << "usage " << usage;
            listed.insert(usage);
        }
    }
    // Everything else is absent: 0…3, 101, 102, 104…134, 136, 138…143, 146…223, above 231, negatives.
    for (std::int64_t usage = -300; usage <= 1000; ++usage) {
        if (!listed.contains(usage)) {
            EXPECT_EQ(HIDKeyMap::macVirtualKey(usage), std::nullopt) << "usage " << usage;
        }
    }
    for (const std::int64_t extreme : {std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max(),
                                       std::int64_t{4} + (std::int64_t{1} << 32)})
        EXPECT_EQ(HIDKeyMap::macVirtualKey(extreme), std::nullopt) << extreme;
}

TEST(HIDKeyMap, ModifierUsages)
{
    const struct {
        std::int64_t usage;
        std::optional<QString> name;
    } cases[] = {
        {223, std::nullopt},
        {224, QStringLiteral("ctrl")}, {225, QStringLiteral("shift")}, {226, QStringLiteral("alt")}, {227, QStringLiteral("cmd")},
        {228, QStringLiteral("ctrl")}, {229, QStringLiteral("shift")}, {230, QStringLiteral("alt")}, {231, QStringLiteral("cmd")},
        {232, std::nullopt},
        {4, std::nullopt},
        {-224, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(HIDKeyMap::isModifier(c.usage), c.name.has_value()) << c.usage;
        EXPECT_EQ(HIDKeyMap::modifierName(c.usage), c.name) << c.usage;
    }
}

TEST(HIDKeyMap, FirstUseFromTwoThreadsAnswersAlike)
{
    // Nothing in this process has asked the map yet: both threads race to build it.
    const auto readAll = [](std::vector<std::optional<std::uint16_t>>& out) {
        for (std::int64_t usage = 0; usage < 256; ++usage)
            out.push_back(HIDKeyMap::macVirtualKey(usage));
    };
    std::vector<std::optional<std::uint16_t>> first, second;
    std::thread a(readAll, std::ref(first));
    std::thread b(readAll, std::ref(second));
    a.join();
    b.join();
    EXPECT_EQ(first, second);
    EXPECT_EQ(first[4], 0);
    EXPECT_EQ(first[39], 29);
}

}  // namespace
}  // namespace tovari
