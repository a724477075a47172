// Mappings between normalised and plain values, and the parameter store.
#include "framework/core/parameter.h"

#include "tests/framework/test_effect.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

namespace {

using tamber::ParameterDescriptor;
using tamber::ParameterKind;
using tamber_test::TestEffect;
using tamber_test::Variant;

// Fills in only the fields that decide the mapping. Id, name and default value stay as
// ParameterDescriptor sets them, so a test that depends on the default assigns it afterwards.
ParameterDescriptor make(ParameterKind kind, float minimum, float maximum, bool logarithmic = false,
                         float skew = 1.0f)
{
    ParameterDescriptor descriptor;
    descriptor.kind = kind;
    descriptor.minimum = minimum;
    descriptor.maximum = maximum;
    descriptor.logarithmic = logarithmic;
    descriptor.skew = skew;
    return descriptor;
}

// Builds a choice parameter with count generated texts and default index 0. A count of 0 is
// allowed and passes an empty list, which lets the tables cover the case where there is no index
// to pick.
ParameterDescriptor choice(int count)
{
    std::vector<std::string> texts;
    for (int i = 0; i < count; ++i)
        texts.push_back("choice " + std::to_string(i));
    return tamber::makeChoiceParameter("c", "C", texts, 0);
}

const float infinity = std::numeric_limits<float>::infinity();

// Stepped kinds scale first and round afterwards: three choices span indices 0 to 2, so 0.25 gives
// 0.5 and rounds to 1, while 0.24 gives 0.48 and rounds to 0. The logarithmic case multiplies the
// minimum by a power of the ratio of the bounds, 10 * 200^0.5 = 141.42; a minimum of 0 has no such
// ratio, so the linear curve is expected. Skew 2 takes the square root of the position, 0.25 to
// 0.5, hence 50 of 100.
TEST(ParameterMapping, ToPlainByKind)
{
    struct Case
    {
        const char* name;
        ParameterDescriptor descriptor;
        float normalised;
        float plain;
    };
    const Case cases[] = {
        {"choice of three, 0.25 rounds half away from zero", choice(3), 0.25f, 1.0f},
        {"choice of three, 0.24 rounds down", choice(3), 0.24f, 0.0f},
        {"choice of three, 1 is the last", choice(3), 1.0f, 2.0f},
        {"choice of one is always 0", choice(1), 0.9f, 0.0f},
        {"choice of none is always 0", choice(0), 0.9f, 0.0f},
        {"toggle at 0.5 is on", make(ParameterKind::Toggle, 0, 1), 0.5f, 1.0f},
        {"toggle at 0.49 is off", make(ParameterKind::Toggle, 0, 1), 0.49f, 0.0f},
        {"integer 0..10 at 0.25 rounds 2.5 up", make(ParameterKind::Integer, 0, 10), 0.25f, 3.0f},
        {"integer -10..0 at 0.75 rounds -2.5 down", make(ParameterKind::Integer, -10, 0), 0.75f,
         -3.0f},
        {"linear", make(ParameterKind::Continuous, -24, 0), 0.75f, -6.0f},
        {"logarithmic 10..2000", make(ParameterKind::Continuous, 10, 2000, true), 0.5f, 141.42136f},
        {"logarithmic with minimum 0 is linear", make(ParameterKind::Continuous, 0, 2000, true),
         0.5f, 1000.0f},
        {"skew 2", make(ParameterKind::Continuous, 0, 100, false, 2.0f), 0.25f, 50.0f},
        {"equal bounds give the minimum", make(ParameterKind::Continuous, 3, 3), 0.7f, 3.0f},
        {"above 1 is taken as 1", make(ParameterKind::Continuous, -24, 0), 1.5f, 0.0f},
        {"below 0 is taken as 0", make(ParameterKind::Continuous, -24, 0), -0.5f, -24.0f},
        {"descending range", make(ParameterKind::Continuous, 0, -24), 0.25f, -6.0f},
    };
    for (const Case& c : cases)
        EXPECT_NEAR(c.descriptor.toPlain(c.normalised), c.plain, 1e-4f) << c.name;
}

TEST(ParameterMapping, ToNormalisedByKind)
{
    struct Case
    {
        const char* name;
        ParameterDescriptor descriptor;
        float plain;
        float normalised;
    };
    // Two rows guard against NaN, which EXPECT_NEAR rejects: equal bounds would divide zero by
    // zero, and minus infinity has no real logarithm. The logarithmic row is ln(600 / 10) /
    // ln(2000 / 10), about 0.7728.
    const Case cases[] = {
        {"choice of three, index 1", choice(3), 1.0f, 0.5f},
        {"choice keeps a fractional index", choice(3), 0.6f, 0.3f},
        {"choice beyond the list", choice(3), 7.0f, 1.0f},
        {"choice of one", choice(1), 1.0f, 0.0f},
        {"toggle at 0.5 is on", make(ParameterKind::Toggle, 0, 1), 0.5f, 1.0f},
        {"toggle at 0.49 is off", make(ParameterKind::Toggle, 0, 1), 0.49f, 0.0f},
        {"integer is not rounded", make(ParameterKind::Integer, 0, 10), 2.5f, 0.25f},
        {"logarithmic 10..2000", make(ParameterKind::Continuous, 10, 2000, true), 600.0f, 0.77279f},
        {"logarithmic with minimum 0 is linear", make(ParameterKind::Continuous, 0, 2000, true),
         500.0f, 0.25f},
        {"skew 2", make(ParameterKind::Continuous, 0, 100, false, 2.0f), 50.0f, 0.25f},
        {"equal bounds give 0", make(ParameterKind::Continuous, 3, 3), 3.0f, 0.0f},
        {"below the range", make(ParameterKind::Continuous, -24, 0), -30.0f, 0.0f},
        {"descending range", make(ParameterKind::Continuous, 0, -24), -6.0f, 0.25f},
        {"descending range, outside", make(ParameterKind::Continuous, 0, -24), 5.0f, 0.0f},
        {"plus infinity clamps", make(ParameterKind::Continuous, -24, 0), infinity, 1.0f},
        {"minus infinity clamps", make(ParameterKind::Continuous, 10, 2000, true), -infinity, 0.0f},
    };
    for (const Case& c : cases)
        EXPECT_NEAR(c.descriptor.toNormalised(c.plain), c.normalised, 1e-4f) << c.name;
}

// The two mappings undo each other (up to float rounding) for every curve.
TEST(ParameterMapping, MappingsAreInverse)
{
    // One descriptor for each curve shape: linear, logarithmic, skewed with an exponent below 1,
    // and descending.
    const ParameterDescriptor descriptors[] = {
        make(ParameterKind::Continuous, -12, 0),
        make(ParameterKind::Continuous, 1, 250, true),
        make(ParameterKind::Continuous, 0, 100, false, 0.3f),
        make(ParameterKind::Continuous, 20, -20),
    };
    // The fixed seed makes the generator repeat its sequence, so a failing t can be reproduced.
    std::mt19937 random(20261215);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    for (const ParameterDescriptor& descriptor : descriptors) {
        for (int i = 0; i < 1000; ++i) {
            const float t = unit(random);
            EXPECT_NEAR(descriptor.toNormalised(descriptor.toPlain(t)), t, 1e-5f)
                << "minimum " << descriptor.minimum << " t " << t;
        }
    }
    // Integers are checked from the plain side, because toPlain rounds and an arbitrary t would
    // not come back. Whole values must return exactly: 3 in -5..5 becomes 0.8 and then 3 again,
    // with the rounding absorbing any float error.
    const ParameterDescriptor integer = make(ParameterKind::Integer, -5, 5);
    for (int v = -5; v <= 5; ++v)
        EXPECT_EQ(integer.toPlain(integer.toNormalised(static_cast<float>(v))), v);
}

// The bounds are derived from the list: three texts give 0..2, and the default is a plain index,
// not a normalised value. An empty list must give maximum 0, not -1.
TEST(ParameterMapping, ChoiceParameterIsBuiltWhole)
{
    const ParameterDescriptor descriptor = tamber::makeChoiceParameter(
        "gainmode", "Gain", {"No Gain", "Loudness Match", "Maximize"}, 2);
    EXPECT_EQ(descriptor.kind, ParameterKind::Choice);
    EXPECT_EQ(descriptor.id, "gainmode");
    EXPECT_EQ(descriptor.name, "Gain");
    EXPECT_EQ(descriptor.label, "");
    EXPECT_EQ(descriptor.minimum, 0.0f);
    EXPECT_EQ(descriptor.maximum, 2.0f);
    EXPECT_EQ(descriptor.defaultValue, 2.0f);
    EXPECT_EQ(descriptor.choices.size(), 3u);
    EXPECT_TRUE(descriptor.automatable);
    EXPECT_EQ(tamber::makeChoiceParameter("x", "X", {}, 0).maximum, 0.0f);
}

// Defaults are given as plain values but the store holds normalised ones, so 50 in 0..100 reads
// back as 0.5. addParameter returns the index of the new parameter, counting from 0.
TEST(ParameterStore, CellsStartAtDefaultsAndNeverMove)
{
    TestEffect effect(Variant::Bare);
    ParameterDescriptor percent = make(ParameterKind::Continuous, 0, 100);
    percent.defaultValue = 50;
    EXPECT_EQ(effect.addParameter(percent), 0);
    ParameterDescriptor log = make(ParameterKind::Continuous, 10, 2000, true);
    log.defaultValue = 600;
    EXPECT_EQ(effect.addParameter(log), 1);

    EXPECT_FLOAT_EQ(effect.getParameterValue(0), 0.5f);
    EXPECT_NEAR(effect.getParameterValue(1), 0.77279f, 1e-4f);

    // Growing the list keeps the values already stored.
    effect.setParameterValue(0, 0.25f);
    // Two parameters exist already, so the new indices run from 2 to 201. The 0.25 written
    // beforehand differs from the default 0.5, so a cell that was reset during growth would show.
    for (int i = 0; i < 200; ++i)
        EXPECT_EQ(effect.addParameter(percent), i + 2);
    EXPECT_EQ(effect.numParameters(), 202);
    EXPECT_EQ(effect.getParameterValue(0), 0.25f);
    EXPECT_EQ(effect.getParameterValue(201), 0.5f);
}

TEST(ParameterStore, SetParameterPlainClampsStoresAndAnnounces)
{
    TestEffect effect(Variant::Bare);
    effect.addParameter(make(ParameterKind::Continuous, -24, 0));

    struct Case
    {
        const char* name;
        float plain;
        float storedNormalised;
        float announcedPlain;
    };
    const Case cases[] = {
        {"inside the range", -6.0f, 0.75f, -6.0f},
        {"below the range", -100.0f, 0.0f, -24.0f},
        {"plus infinity", infinity, 1.0f, 0.0f},
    };
    for (const Case& c : cases) {
        effect.changes.clear();
        effect.setParameterPlain(0, c.plain);
        EXPECT_FLOAT_EQ(effect.getParameterValue(0), c.storedNormalised) << c.name;
        // Must be an ASSERT, since the next lines read changes[0] and would run past an empty
        // list.
        ASSERT_EQ(effect.changes.size(), 1u) << c.name;
        EXPECT_EQ(effect.changes[0].first, 0) << c.name;
        EXPECT_FLOAT_EQ(effect.changes[0].second, c.announcedPlain) << c.name;
    }
}

// A NaN stored in a cell would turn every gain derived from it into NaN.
TEST(ParameterStore, RefusedWritesChangeNothing)
{
    TestEffect effect(Variant::Bare);
    effect.addParameter(make(ParameterKind::Continuous, -24, 0));
    // Stores 0.75 first, so that a bad write which fell back to either end of the range would be
    // noticed. Clearing the list then drops the announcement of this valid write.
    effect.setParameterPlain(0, -6.0f);
    effect.changes.clear();

    // With one parameter, index 1 is the first one past the end.
    effect.setParameterPlain(1, -3.0f);
    effect.setParameterPlain(-1, -3.0f);
    // NaN compares false with both bounds, so clamping by comparison alone would let it through.
    // Both the plain and the normalised setter have to refuse it.
    effect.setParameterPlain(0, std::nanf(""));
    effect.setParameterValue(0, std::nanf(""));
    effect.setParameterValue(1, 0.5f);

    EXPECT_FLOAT_EQ(effect.getParameterValue(0), 0.75f);
    EXPECT_TRUE(effect.changes.empty());
}

} // namespace
